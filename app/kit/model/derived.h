#pragma once
// Values the model derives from its observable values (the transfer lists and rows, the
// history), made again only when one of the values they come from changed: a window that
// reads them on every redraw pays a comparison, not the derivation. Main thread only.
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

namespace marn::kit::model {

// The versions of the observable values a derivation is made from. Each is read, so that a
// window tracking its reads still redraws when one of them changes, whether or not the
// derivation is made again.
template <typename... Values>
std::array<std::uint64_t, sizeof...(Values)> readVersions(const Values&... values) {
  return {(static_cast<void>(values.get()), values.version())...};
}

template <typename T, typename Key>
class Derived {
public:
  // The value for `key`, made by `make` when the key differs from the last one.
  template <typename Make>
  const T& get(const Key& key, Make&& make) const {
    if (!key_ || !(*key_ == key)) {
      key_.reset();
      value_ = std::forward<Make>(make)();
      key_ = key;
      ++made_;
    }
    return value_;
  }
  // How many times the value was made; another derivation keys on it.
  std::uint64_t made() const { return made_; }

private:
  mutable std::optional<Key> key_;
  mutable T value_{};
  mutable std::uint64_t made_ = 0;
};

}  // namespace marn::kit::model
