#pragma once
// What the model asks the shell to show as a user notification, and the sink that shows it.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "app/kit/protocol/raw_values.h"

namespace marn::kit::model {

struct MarnNotification {
  enum class Kind { pairingRequest, receiveRequest, received, delivered, attention, textReceived, guestRequest };

  Kind kind = Kind::attention;
  std::string text{};
  std::optional<std::string> detail{};
  // With the kind, names the notification at the sink (a transfer id, a pairing id).
  std::string subject{};

  bool operator==(const MarnNotification&) const = default;
};

}  // namespace marn::kit::model

// The texts of its enumerations, where the protocol folder's rule looks for them.
namespace marn::kit::protocol {

template <>
struct RawValues<model::MarnNotification::Kind> {
  static constexpr std::array<std::string_view, 7> texts{"pairingRequest", "receiveRequest", "received",    "delivered",
                                                         "attention",      "textReceived",   "guestRequest"};
};

}  // namespace marn::kit::protocol

namespace marn::kit::model {

// The shell's notifier. The model holds it weakly and posts on the main thread.
class MarnNotifying {
public:
  virtual ~MarnNotifying() = default;
  virtual void post(const MarnNotification& notification) = 0;
};

}  // namespace marn::kit::model
