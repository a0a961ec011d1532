#pragma once
// A value or a MarnError; the daemon's return type for fallible work (no std::expected in C++20).
#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

#include "daemon/core/error.h"

namespace marn {

template <typename T>
class [[nodiscard]] Result {
public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(MarnError error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const MarnError& error() const& { assert(!ok()); return std::get<1>(v_); }
  MarnError&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

private:
  std::variant<T, MarnError> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
  Result() = default;
  Result(MarnError error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const MarnError& error() const& { assert(failed_); return error_; }
  MarnError&& error() && { assert(failed_); return std::move(error_); }

private:
  MarnError error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace marn
