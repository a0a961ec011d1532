#pragma once
// How a pairing was entered; carried by the pairing request, the trust store and events.
#include <array>
#include <cstdint>
#include <string_view>

namespace marn::identity {

enum class EntryPath : std::uint8_t { lan, invitation, code };
inline constexpr std::array<std::string_view, 3> kEntryPathNames = {"lan", "invitation", "code"};

}  // namespace marn::identity
