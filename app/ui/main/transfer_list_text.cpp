#include "app/ui/main/transfer_list_text.h"

#include "app/kit/strings/l10n.h"

namespace marn::ui {

std::string listTitle(kit::TransferList list) {
  using kit::L10n;
  switch (list) {
    case kit::TransferList::active:
      return L10n::transfersActive();
    case kit::TransferList::queued:
      return L10n::transfersQueued();
    case kit::TransferList::completed:
      return L10n::transfersCompleted();
    case kit::TransferList::attention:
      break;
  }
  return L10n::transfersAttention();
}

std::string listEmpty(kit::TransferList list) {
  using kit::L10n;
  switch (list) {
    case kit::TransferList::active:
      return L10n::emptyActive();
    case kit::TransferList::queued:
      return L10n::emptyQueued();
    case kit::TransferList::completed:
      return L10n::emptyCompleted();
    case kit::TransferList::attention:
      break;
  }
  return L10n::emptyAttention();
}

}  // namespace marn::ui
