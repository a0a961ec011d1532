#pragma once
// A record of one required member, for results and payloads that wrap their content:
// {"devices": [...]}, {"pairing_id": "..."}. Named by the member's lowerCamelCase name.
#include <algorithm>
#include <cstddef>
#include <string_view>
#include <tuple>

#include "app/kit/protocol/record_fields.h"

namespace marn::kit::client {

template <std::size_t N>
struct MemberName {
  constexpr MemberName(const char (&text)[N]) { std::copy_n(text, N, chars); }
  constexpr std::string_view view() const { return {chars, N - 1}; }
  char chars[N]{};
};

template <MemberName Name, typename M>
struct OneMember {
  M value{};

  static constexpr auto fields() { return std::tuple{protocol::field(Name.view(), &OneMember::value)}; }
};

}  // namespace marn::kit::client
