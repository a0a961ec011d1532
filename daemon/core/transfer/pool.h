#pragma once
// File work of a transfer runs on the daemon's blocking pool (daemon/core/node/pool.h).
#include "daemon/core/node/pool.h"

namespace marn::transfer {

using node::on_pool;

}  // namespace marn::transfer
