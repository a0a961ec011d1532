#pragma once
// The kind and detail lines of a transfer, shared by the transfer cards and the history:
// "PNG image · 2.1 MB · ~/Downloads".
#include <string>
#include <vector>

#include "app/kit/protocol/transfers.h"

namespace marn::ui::widgets {

// `names` are the transfer's item names as the model gives them.
std::string kindText(const kit::protocol::TransferInfo& transfer, const std::vector<std::string>& names);
std::string detailText(const kit::protocol::TransferInfo& transfer, const std::vector<std::string>& names);

}  // namespace marn::ui::widgets
