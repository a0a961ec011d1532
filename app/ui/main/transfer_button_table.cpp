/*
 * Maps a transfer and the model's facts about it to an ordered list of actions, and each action to
 * its button text. Nothing is stored, so equal input gives an equal list, which a caller can
 * compare with the last one.
 */
#include "app/ui/main/transfer_button_table.h"

#include "app/kit/strings/l10n.h"

namespace marn::ui::main {

using kit::strings::L10n;
using kit::protocol::TransferList;
using kit::protocol::TransferState;

std::vector<TransferAction> transferActions(const kit::protocol::TransferInfo& t, const TransferFacts& facts) {
  std::vector<TransferAction> out;
  switch (t.list()) {
    case TransferList::active:
    case TransferList::queued:
      if (facts.canTryNow) out.push_back(TransferAction::tryNow);
      // A paused send offers resume whatever canPause says; a paused receive is left to canPause.
      // A paused send that can be tried now gives tryNow, resume, cancel.
      if (t.kind() == TransferState::paused && t.isSend()) {
        out.push_back(TransferAction::resume);
      } else if (facts.canPause) {
        out.push_back(TransferAction::pause);
      }
      out.push_back(TransferAction::cancel);
      break;
    case TransferList::completed: out.push_back(TransferAction::remove); break;
    case TransferList::attention: {
      if (facts.deviceIdentityChanged) out.push_back(TransferAction::showDevice);
      // This state ends with its own cancel and skips retry and remove. With a changed identity
      // and a changed source it gives showDevice, sendCurrentVersion, cancelAtOnce.
      if (t.kind() == TransferState::needsAttention) {
        if (t.error && t.error->code == "source_changed") out.push_back(TransferAction::sendCurrentVersion);
        out.push_back(TransferAction::cancelAtOnce);
        break;
      }
      if (facts.canRetry) out.push_back(TransferAction::retry);
      // Only a transfer marked resumable is cancelled here; otherwise it is removed.
      out.push_back(t.resumable == true ? TransferAction::cancelAtOnce : TransferAction::remove);
      break;
    }
  }
  return out;
}

bool cancelNeedsConfirmation(const kit::protocol::TransferInfo& t) { return t.isSend() && t.bytesDone > 0; }

std::string actionTitle(TransferAction action) {
  switch (action) {
    case TransferAction::tryNow: return L10n::transferTryNow();
    case TransferAction::resume: return L10n::transferResume();
    case TransferAction::pause: return L10n::transferPause();
    case TransferAction::cancel:
    // Both cancels read the same on the button; whether a question follows shows only after the
    // press.
    case TransferAction::cancelAtOnce: return L10n::transferCancel();
    case TransferAction::remove: return L10n::transferRemove();
    case TransferAction::showDevice: return L10n::attentionOpenDevice();
    case TransferAction::sendCurrentVersion: return L10n::attentionSendCurrent();
    case TransferAction::retry: return L10n::transferRetry();
  }
  return {};
}

}  // namespace marn::ui::main
