#pragma once
// The node's composition root: the one place that builds the node's state block, knows what
// each concern's part of it is, and knows which concern answers each step a lower concern
// sets off. The daemon and every node built in a test are built and wired from here.
#include <memory>
#include <optional>

#include "daemon/core/history/links.h"
#include "daemon/core/node/core.h"
#include "daemon/core/node/node.h"
#include "daemon/core/trust/pair_secrets.h"
#include "daemon/rendezvous/client.h"

namespace marn::ops {

// What the start-up hands over to build the block.
struct NodeParts {
  node::CoreParts core;
  trust::PairSecrets pair_secrets;
  // The client of the pairing service; none: code pairing and the internet path are off.
  std::shared_ptr<const rendezvous::SignalService> pairing_service;
  // What the history asks of the queue and the kept texts, where a test stands in for them;
  // none: bound to the queue and the kept texts.
  std::optional<history::Links> history_links;
};

// The node's state block, the node-level state and each concern's part.
node::Node build_node(NodeParts parts);

}  // namespace marn::ops
