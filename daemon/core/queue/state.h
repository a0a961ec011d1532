#pragma once
// The node's queue block: the stored send queue, with locks of its own.
namespace marn::queue {

struct QueueState {};

}  // namespace marn::queue
