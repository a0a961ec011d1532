#include "daemon/core/ops/compose.h"

#include <memory>
#include <optional>
#include <stdexcept>

#include "daemon/core/guest/guests.h"
#include "daemon/core/guest_link/open.h"
#include "daemon/core/history/history.h"
#include "daemon/core/net/accept.h"
#include "daemon/core/net/connection_counts.h"
#include "daemon/core/pairing/status.h"
#include "daemon/core/queue/history_links.h"
#include "daemon/core/queue/job_queue.h"
#include "daemon/core/queue/queue.h"
#include "daemon/core/reach/nearby.h"
#include "daemon/core/text/kept.h"
#include "daemon/core/text/kept_texts.h"
#include "daemon/core/transfer/activity.h"
#include "daemon/core/transfer/transfer_list.h"
#include "daemon/core/trust/service.h"

namespace marn::ops {
namespace {

// Every step between concerns is there, or the node is not built: a missing one would be
// passed over silently wherever it is set off.
Links& required(Links& links) {
  const bool complete = links.reach.kick && links.reach.serve_link && links.reach.status_changed &&
                        links.pairing.paired && links.pairing.replaced && links.pairing.slots_changed &&
                        links.trust.devices_changed;
  if (!complete) throw std::invalid_argument("the node is built with every link between its concerns");
  return links;
}

// The concerns' parts first and the node-level state last, so that tear-down, in reverse
// order, starts with the node's task group. The concern objects that hold references into the
// node-level state or into each other are built once it is, in layer order.
struct NodeBlock final : node::Block, std::enable_shared_from_this<NodeBlock> {
  explicit NodeBlock(NodeParts parts)
      : trust_links(std::move(required(parts.links).trust)),
        pairing(std::move(parts.links.pairing)),
        transfers(parts.core.config.data_dir),
        queue(std::move(parts.core.config.retry_steps), parts.core.config.retry_cap),
        reach(std::move(parts.links.reach)),
        service(std::move(parts.pair_secrets), std::move(parts.pairing_service)),
        node_core(std::move(parts.core)) {
    node::Core& c = node_core;
    guests.emplace(c.settings, guest::GuestLinks{.established = [this](guest::PairingOutcome outcome) {
                     return guest_link::guest_established(node(), std::move(outcome));
                   }});
    history.emplace(history::HistoryStore::load(c.data_dir),
                    parts.history_links ? std::move(*parts.history_links) : history_links(), c.settings, c.trust,
                    c.events, c.clock, c.runtime, c.tasks,
                    [this] { return std::weak_ptr<const void>(weak_from_this()); });
  }

  node::Core& core() override { return node_core; }

  // For a step bound here into a concern not yet built on objects: the block is alive while one
  // of its concerns runs, so the handle holds it for the step's length only.
  node::Node node() { return node::Node(shared_from_this()); }

  // What the history asks of the queue and the kept texts, while those still take a node.
  history::Links history_links() {
    return {.find_job = [this](const std::string& transfer_id) { return queue::job_for_history(node(), transfer_id); },
            .kept_text = [this](const std::string& transfer_id) { return text::kept_text(node(), transfer_id); },
            .enqueue = [this](const DeviceId& device, const std::vector<std::filesystem::path>& paths) {
              return queue::enqueue_for_history(node(), device, paths);
            }};
  }

  const trust::TrustLinks trust_links;
  pairing::Pairings pairing;
  transfer::TransferList transfers;
  queue::JobQueue queue;
  std::optional<history::History> history;
  net::ConnectionCounts net;
  reach::Reach reach;
  trust::Service service;
  text::KeptTexts texts;
  std::optional<guest::Guests> guests;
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
      .trust = {.devices_changed = reach::remark_nearby},
  };
}

node::Node build_node(NodeParts parts) { return node::Node(std::make_shared<NodeBlock>(std::move(parts))); }

}  // namespace marn::ops

// Each concern declares the accessor of its part in its own folder; only this file knows the
// block, so only it defines them.
namespace marn::trust {
const TrustLinks& trust_links(const node::Node& node) { return ops::block_of(node).trust_links; }
Service& service(const node::Node& node) { return ops::block_of(node).service; }
}  // namespace marn::trust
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
History& history(const node::Node& node) { return *ops::block_of(node).history; }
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
Guests& guests(const node::Node& node) { return *ops::block_of(node).guests; }
GuestTable& guest_table(const node::Node& node) { return guests(node).table(); }
}  // namespace marn::guest
