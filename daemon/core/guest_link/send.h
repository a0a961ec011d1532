#pragma once
// Guest transfers: only the host sends, one transfer of a session at a time, over the
// session's link. A transfer waits for a link as long as the session lasts and, when the link
// breaks in the middle, sends again on the next one (GuestLink, guest_link.h).
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "daemon/common/error.h"

namespace marn::guest_link {

struct SendPaths {
  std::vector<std::string> paths;  // absolute
};
struct SendText {
  std::string text;
  std::optional<std::string> hint;  // "link" or "text" are taken; anything else is found out
  bool clipboard = false;
};
using GuestContent = std::variant<SendPaths, SendText>;

// Whether a send's failure only says that the link broke under it, so that the transfer
// waits for the next link: a lost connection, a timeout other than an unanswered offer, or a
// cancel nobody asked for.
bool link_broke(ErrorCode code, bool offer_unanswered, bool stop_raised);

}  // namespace marn::guest_link
