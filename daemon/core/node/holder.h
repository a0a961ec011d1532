#pragma once
// How a concern object built into the node's state block keeps that block alive, or learns
// that it is gone, for work that may outlive a call (a daily task, a key handed to a client):
// a weak handle on the block, asked for when the work starts, since the block is not yet owned
// while it builds the object.
#include <functional>
#include <memory>

namespace marn::node {

using Holder = std::function<std::weak_ptr<const void>()>;

}  // namespace marn::node
