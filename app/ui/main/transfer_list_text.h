#pragma once
// The title and the empty-list text of each transfer list, for the sidebar and the
// transfers view.
#include <array>
#include <string>

#include "app/kit/protocol/transfers.h"

namespace marn::ui {

inline constexpr std::array<kit::TransferList, 4> allTransferLists{
    kit::TransferList::active, kit::TransferList::queued, kit::TransferList::completed, kit::TransferList::attention};

std::string listTitle(kit::TransferList list);
std::string listEmpty(kit::TransferList list);

}  // namespace marn::ui
