#pragma once
// The first two groups of a fingerprint, for rows too narrow for all of it.
#include <string>
#include <string_view>

namespace marn::ui::widgets {

// Empty groups (leading, trailing or doubled "-") are passed over.
std::string shortFingerprint(std::string_view fingerprint);

}  // namespace marn::ui::widgets
