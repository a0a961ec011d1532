#pragma once
// The title and the empty-list text of each transfer list, for the sidebar and the
// transfers view.
#include <array>
#include <string>

#include "app/kit/protocol/transfers.h"

namespace marn::ui::main {

inline constexpr std::array<kit::protocol::TransferList, 4> allTransferLists{
    kit::protocol::TransferList::active, kit::protocol::TransferList::queued, kit::protocol::TransferList::completed, kit::protocol::TransferList::attention};

std::string listTitle(kit::protocol::TransferList list);
std::string listEmpty(kit::protocol::TransferList list);

}  // namespace marn::ui::main
