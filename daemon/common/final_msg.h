#pragma once
// The last messages of a pairing, whatever carries them: the stream of a pairing over the
// network (as peer messages) or the pairing service's relay (sealed).
#include <variant>

namespace marn {

namespace final_msg {
struct Decision {
  bool approved = false;
  bool operator==(const Decision&) const = default;
};
struct Confirm {
  bool matches = false;
  bool operator==(const Confirm&) const = default;
};
struct Cancel {
  bool operator==(const Cancel&) const = default;
};
struct Guest {
  bool operator==(const Guest&) const = default;
};
}  // namespace final_msg

using FinalMsg = std::variant<final_msg::Decision, final_msg::Confirm, final_msg::Cancel, final_msg::Guest>;

}  // namespace marn
