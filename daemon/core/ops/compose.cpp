#include "daemon/core/ops/compose.h"

#include <stdexcept>

#include "daemon/core/guest/guest_table.h"
#include "daemon/core/guest_link/open.h"
#include "daemon/core/history/history_entries.h"
#include "daemon/core/net/accept.h"
#include "daemon/core/net/connection_counts.h"
#include "daemon/core/pairing/status.h"
#include "daemon/core/queue/history_links.h"
#include "daemon/core/queue/job_queue.h"
#include "daemon/core/queue/queue.h"
#include "daemon/core/reach/nearby.h"
#include "daemon/core/session/session.h"
#include "daemon/core/text/kept.h"
#include "daemon/core/text/kept_texts.h"
#include "daemon/core/transfer/activity.h"
#include "daemon/core/transfer/transfer_list.h"
#include "daemon/core/trust/trust.h"

namespace marn::ops {
namespace {

// Every step between concerns is there, or the node is not built: a missing one would be
// passed over silently wherever it is set off.
Links& required(Links& links) {
  const bool complete = links.reach.kick && links.reach.serve_link && links.reach.status_changed &&
                        links.pairing.paired && links.pairing.replaced && links.pairing.slots_changed &&
                        links.guests.established && links.history.find_job && links.history.kept_text &&
                        links.history.enqueue;
  if (!complete) throw std::invalid_argument("the node is built with every link between its concerns");
  return links;
}

// The concerns' parts first and the node-level state last, so that tear-down, in reverse
// order, starts with the node's task group. No part holds a reference into another; a
// concern's object holds references to the members of the node-level state it uses, bound
// before that state is built (the clock is made before the block) and used only once the block
// is.
struct NodeBlock final : node::Block {
  explicit NodeBlock(NodeParts parts)
      : pairing(std::move(required(parts.links).pairing)),
        transfers(parts.core.config.data_dir),
        queue(std::move(parts.core.config.retry_steps), parts.core.config.retry_cap),
        history(history::HistoryStore::load(parts.core.config.data_dir), std::move(parts.links.history)),
        sessions(node_core.settings, node_core.overrides, *parts.core.clock),
        reach(std::move(parts.links.reach)),
        trust(node_core.trust, node_core.identity, node_core.settings, node_core.events, *parts.core.clock,
              node_core.runtime, node_core.tasks, node_core.port_map, node_core.local_addr, self,
              trust::Service(std::move(parts.pair_secrets), std::move(parts.pairing_service)),
              {.devices_changed = [this] { reach::remark_nearby(node()); }}),
        guests(std::move(parts.links.guests)),
        node_core(std::move(parts.core)) {}

  node::Core& core() override { return node_core; }
  // The node for a step set off in a concern that still takes one; made as the step is taken,
  // so that the block never holds itself.
  node::Node node() const { return node::Node(self.lock()); }

  // Set once the block is built.
  std::weak_ptr<node::Block> self;
  pairing::Pairings pairing;
  transfer::TransferList transfers;
  queue::JobQueue queue;
  history::HistoryEntries history;
  net::ConnectionCounts net;
  session::Sessions sessions;
  reach::Reach reach;
  trust::Trust trust;
  text::KeptTexts texts;
  guest::GuestTable guests;
  node::Core node_core;
};

NodeBlock& block_of(const node::Node& node) { return static_cast<NodeBlock&>(node.block()); }

}  // namespace

Links concern_links() {
  return Links{
      .reach = {.kick = queue::queue_kick, .serve_link = net::serve_dialed_link, .status_changed = pairing::emit_status},
      .pairing = {.paired = queue::queue_kick,
                  .replaced =
                      [](const node::Node& node, const DeviceId& old_id, const DeviceId& new_id, const std::string& name) {
                        (void)queue::queue_retarget(node, old_id, new_id, name);
                      },
                  .slots_changed = transfer::refresh_activity},
      .guests = {.established = guest_link::guest_established},
      .history = {.find_job = queue::job_for_history,
                  .kept_text = text::kept_text,
                  .enqueue = queue::enqueue_for_history},
  };
}

node::Node build_node(NodeParts parts) {
  // Made here rather than by the node-level state, so that the concerns' objects can hold it.
  if (!parts.core.clock) parts.core.clock = std::make_shared<async::SystemClock>();
  auto block = std::make_shared<NodeBlock>(std::move(parts));
  block->self = block;
  return node::Node(std::move(block));
}

}  // namespace marn::ops

// Each concern declares the accessor of its part in its own folder; only this file knows the
// block, so only it defines them.
namespace marn::trust {
Trust& trust(const node::Node& node) { return ops::block_of(node).trust; }
}  // namespace marn::trust
namespace marn::session {
Sessions& sessions(const node::Node& node) { return ops::block_of(node).sessions; }
}  // namespace marn::session
namespace marn::pairing {
Pairings& pairings(const node::Node& node) { return ops::block_of(node).pairing; }
}  // namespace marn::pairing
namespace marn::transfer {
TransferList& transfer_list(const node::Node& node) { return ops::block_of(node).transfers; }
}  // namespace marn::transfer
namespace marn::queue {
JobQueue& job_queue(const node::Node& node) { return ops::block_of(node).queue; }
}  // namespace marn::queue
namespace marn::history {
HistoryEntries& history_entries(const node::Node& node) { return ops::block_of(node).history; }
}  // namespace marn::history
namespace marn::net {
ConnectionCounts& connection_counts(const node::Node& node) { return ops::block_of(node).net; }
}  // namespace marn::net
namespace marn::reach {
Reach& reach(const node::Node& node) { return ops::block_of(node).reach; }
}  // namespace marn::reach
namespace marn::text {
KeptTexts& kept_texts(const node::Node& node) { return ops::block_of(node).texts; }
}  // namespace marn::text
namespace marn::guest {
GuestTable& guest_table(const node::Node& node) { return ops::block_of(node).guests; }
}  // namespace marn::guest
