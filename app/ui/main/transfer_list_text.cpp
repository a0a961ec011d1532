/*
 * Picks the localized title and empty-list text for a transfer list, through two switches of the
 * same shape.
 */
#include "app/ui/main/transfer_list_text.h"

#include "app/kit/strings/l10n.h"

namespace marn::ui::main {

std::string listTitle(kit::protocol::TransferList list) {
  using kit::strings::L10n;
  switch (list) {
    case kit::protocol::TransferList::active:
      return L10n::transfersActive();
    case kit::protocol::TransferList::queued:
      return L10n::transfersQueued();
    case kit::protocol::TransferList::completed:
      return L10n::transfersCompleted();
    // Attention leaves the switch for the return below it, so the function returns a title on
    // every path, even for a value outside the enum.
    case kit::protocol::TransferList::attention:
      break;
  }
  return L10n::transfersAttention();
}

std::string listEmpty(kit::protocol::TransferList list) {
  using kit::strings::L10n;
  switch (list) {
    case kit::protocol::TransferList::active:
      return L10n::emptyActive();
    case kit::protocol::TransferList::queued:
      return L10n::emptyQueued();
    case kit::protocol::TransferList::completed:
      return L10n::emptyCompleted();
    case kit::protocol::TransferList::attention:
      // Falls to the final return, as in listTitle.
      break;
  }
  return L10n::emptyAttention();
}

}  // namespace marn::ui::main
