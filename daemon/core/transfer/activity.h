#pragma once
// The node-wide activity summary, derived from the transfer list.
#include "daemon/core/node/node.h"

namespace marn::transfer {

records::Activity activity(const node::Node& node);
// Emits "activity_changed" when the summary differs from the one last emitted; the first
// call always emits.
void refresh_activity(const node::Node& node);

}  // namespace marn::transfer
