#pragma once
// The node's composition root: the one place that knows which concern answers each step a
// lower concern sets off. The daemon and every node built in a test are wired from here.
#include "daemon/core/node/inner.h"

namespace marn::ops {

// Every step wired to the concern that takes it.
node::Links concern_links();

}  // namespace marn::ops
