#pragma once
// The node's queue block: the stored send queue and the history, each with locks of its own.
namespace marn::queue {

struct QueueState {};

}  // namespace marn::queue
