/*
 * Holds either a value or an error in a variant, and ok() tells which by its index. The void form
 * stores just an optional error, where none means success. Both convert implicitly from what they
 * hold, so a function can return a value or an error directly. Callers test ok() before they reach
 * for either side.
 */
#pragma once
// A value or an error: the return type of fallible work across the daemon's libraries
// (GCC 12 has no std::expected in C++20 mode).
#include <cassert>
#include <optional>
#include <utility>
#include <variant>

namespace marn {

template <typename T, typename E>
class [[nodiscard]] Expected {
public:
  // T and E must differ, or these two constructors would have the same signature.
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Expected(E error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  // Without the std::move, `*this` is an lvalue and the `&` overload would be chosen.
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & {
    assert(!ok());
    return std::get<1>(v_);
  }
  const E& error() const& {
    assert(!ok());
    return std::get<1>(v_);
  }
  E&& error() && {
    assert(!ok());
    return std::get<1>(std::move(v_));
  }

private:
  std::variant<T, E> v_;
};

template <typename E>
class [[nodiscard]] Expected<void, E> {
public:
  // Success: `return {};` ends up here.
  Expected() = default;
  Expected(E error) : error_(std::move(error)) {}

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }

  E& error() & {
    assert(error_);
    return *error_;
  }
  const E& error() const& {
    assert(error_);
    return *error_;
  }
  E&& error() && {
    assert(error_);
    return std::move(*error_);
  }

private:
  std::optional<E> error_;
};

}  // namespace marn
