#pragma once
// Enumerations whose values have texts of their own. Specialise RawValues<E> with the texts
// in declaration order:
//   template <> struct RawValues<TransferList> { static constexpr std::array<std::string_view, 4> texts{...}; };
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace marn::kit::protocol {

template <typename E>
struct RawValues;

template <typename E>
constexpr std::string_view rawValue(E value) {
  return RawValues<E>::texts[static_cast<std::size_t>(value)];
}

// The value whose text is exactly text (no case folding, no trimming); nothing otherwise.
template <typename E>
constexpr std::optional<E> fromRawValue(std::string_view text) {
  for (std::size_t i = 0; i < RawValues<E>::texts.size(); ++i) {
    if (RawValues<E>::texts[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

// Every value, in declaration order.
template <typename E>
constexpr auto allCases() {
  std::array<E, RawValues<E>::texts.size()> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<E>(i);
  return out;
}

}  // namespace marn::kit::protocol
