#pragma once
// The pairing sheet's table: which step each case of the pairing flow shows, and the values
// of the waiting and message steps. Each case is its own position in the sheet: a step keeps
// its typed text and busy flags while the flow stays in its case, and starts afresh when the
// flow comes from another case, even one drawn by the same kind of step.
#include <cstddef>
#include <optional>
#include <string>

#include "app/kit/model/flows.h"

namespace marn::ui::sheets {

enum class PairingStep {
  choose,
  invitation,
  paste,
  serviceInfo,
  code,
  codeExpired,
  enterCode,
  resetIdentity,
  request,
  verify,
  waiting,
  message,
};

PairingStep pairingStep(const kit::model::PairingFlow& flow);

// The case of the flow; a step lives while this stays the same.
inline std::size_t pairingCase(const kit::model::PairingFlow& flow) { return flow.value.index(); }

struct PairingMessage {
  enum class Tint { secondary, success };
  std::string symbol{};
  Tint tint = Tint::secondary;
  std::string title{};
  std::string text{};
  std::string button{};
  bool back = false;
  bool settings = false;
  bool operator==(const PairingMessage&) const = default;
};

// The message of a closing case (done, failed, service off or unavailable), else none.
std::optional<PairingMessage> pairingMessage(const kit::model::PairingFlow& flow);

// The text of a waiting case (connecting, awaiting approval), else none.
std::optional<std::string> waitingText(const kit::model::PairingFlow& flow, const std::optional<kit::protocol::PairingPeer>& peer);

}  // namespace marn::ui::sheets
