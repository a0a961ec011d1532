#include "daemon/core/ops/compose.h"

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "daemon/core/guest/guests.h"
#include "daemon/core/guest_link/guest_link.h"
#include "daemon/core/history/history.h"
#include "daemon/core/net/accept.h"
#include "daemon/core/net/connection_counts.h"
#include "daemon/core/node/port_mapping.h"
#include "daemon/core/node/reflector.h"
#include "daemon/core/pairing/pairing.h"
#include "daemon/core/queue/job_queue.h"
#include "daemon/core/queue/queue.h"
#include "daemon/core/reach/reach.h"
#include "daemon/core/reception/reception.h"
#include "daemon/core/sending/sending.h"
#include "daemon/core/session/session.h"
#include "daemon/core/text/kept_texts.h"
#include "daemon/core/text/texts.h"
#include "daemon/core/transfer/transfer_list.h"
#include "daemon/core/trust/trust.h"

namespace marn::ops {

// The concerns' parts first and the node-level state last, so that tear-down, in reverse
// order, starts with the node's task group. The concern objects that hold references into the
// node-level state or into each other are built once it is, in layer order.
struct NodeBlock final : node::Block {
  NodeBlock(NodeParts parts, std::vector<std::chrono::seconds> retry_steps,
            std::optional<std::chrono::seconds> retry_cap, node::PortMapConfig port_map)
      : node_core(std::move(parts.core)) {
    node::Core& c = node_core;
    port_mapping.emplace(std::move(port_map), c.data_dir(), c.local_addr().port, c.settings(), c.endpoint(), c.events_,
                         *c.clock(), c.runtime(), c.tasks(), holder());
    reflector.emplace(c.settings(), c.endpoint(), c.local_addr(), *c.clock(), c.runtime());
    guests.emplace(c.settings(), guest::GuestLinks{.established = [this](guest::PairingOutcome outcome) {
                     return guest_link->established(std::move(outcome));
                   }});
    history.emplace(history::HistoryStore::load(c.data_dir()),
                    parts.history_links ? std::move(*parts.history_links) : history_links(), c.settings(), c.trust(),
                    c.events_, c.clock(), c.runtime(), c.tasks(), holder());
    sessions.emplace(c.settings(), c.overrides_, *c.clock());
    trust.emplace(c.trust(), c.identity(), c.settings(), c.events_, *c.clock(), c.runtime(), c.tasks(), port_mapping->map(), c.local_addr(),
                  holder(), trust::Service(std::move(parts.pair_secrets), std::move(parts.pairing_service)),
                  trust::TrustLinks{.devices_changed = [this] { reach->remark_nearby(); }});
    reach.emplace(c.identity(), c.settings(), c.trust(), c.endpoint(), c.local_addr(), c.overrides_, c.events_, *c.clock(),
                  c.runtime(), c.tasks(), *trust, *sessions, holder(),
                  reach::ReachLinks{.kick = [this](const DeviceId& id) { queue->kick(id); },
                                    .serve_link =
                                        [this](const DeviceId& id, const quic::Connection& link) {
                                          net::serve_dialed_link(node(), id, link);
                                        },
                                    .status_changed = [this] { pairing->emit_status(); }});
    pairing.emplace(c.identity(), c.key_store_, c.settings(), c.trust(), c.endpoint(), c.local_addr(), c.data_dir(), c.events_,
                    *c.clock(), c.runtime(), *trust, *reach, *guests, *sessions, holder(),
                    pairing::PairingLinks{
                        .paired = [this](const DeviceId& id) { queue->kick(id); },
                        .replaced =
                            [this](const DeviceId& old_id, const DeviceId& new_id, const std::string& name) {
                              (void)queue->retarget(old_id, new_id, name);
                            },
                        .slots_changed = [this] { transfers->refresh_activity(); }});
    transfers.emplace(c.data_dir(), c.settings(), c.parallel_cap_, *c.clock(), c.events_, pairing->pairings(), *guests, *history,
                      *trust, holder());
    sending.emplace(c.trust(), c.settings(), *c.clock(), c.endpoint(), c.runtime(), c.tasks(), *transfers, *reach, holder());
    queue.emplace(std::move(retry_steps), retry_cap, c.data_dir(), c.settings(), c.trust(), c.overrides_, c.events_, *c.clock(),
                  c.endpoint(), c.runtime(), c.tasks(), *transfers, *trust, *reach, *sessions, *history, *sending, holder());
    texts.emplace(c.data_dir(), c.settings(), c.runtime(), *transfers, *trust, *history, *queue);
    reception.emplace(c.data_dir(), c.settings(), *c.clock(), c.events_, c.runtime(), c.tasks(), c.receive_throttle_, c.text_limit(),
                      *transfers, *trust, *guests, *history, *texts, holder());
    guest_link.emplace(c.identity(), c.settings(), c.overrides_, c.data_dir(), c.endpoint(), c.events_, c.clock(), c.runtime(),
                       c.tasks(), *guests, *sessions, *reach, *pairing, *transfers, *sending, *reception, holder());
  }

  node::Core& core() override { return node_core; }

  // For a step bound here into a concern not yet built on objects: the block is alive while one
  // of its concerns runs, so the handle holds it for the step's length only.
  node::Node node() const { return node::Node(self.lock()); }
  // For an object's work that may outlive a call.
  node::Holder holder() const {
    return [this] { return std::weak_ptr<const void>(self); };
  }

  // What the history asks of the queue and the texts.
  history::Links history_links() {
    return {.find_job = [this](const std::string& transfer_id) { return queue->job_for_history(transfer_id); },
            .kept_text = [this](const std::string& transfer_id) { return texts->kept_text(transfer_id); },
            .enqueue = [this](const DeviceId& device, const std::vector<std::filesystem::path>& paths) {
              return queue->enqueue_for_history(device, paths);
            }};
  }

  // The block itself, set by build_node once it is built; never an owning handle, so that the
  // block does not hold itself.
  std::weak_ptr<node::Block> self;
  std::optional<queue::Queue> queue;
  std::optional<history::History> history;
  net::ConnectionCounts net;
  std::optional<session::Sessions> sessions;
  std::optional<trust::Trust> trust;
  std::optional<reach::Reach> reach;
  std::optional<pairing::Pairing> pairing;
  std::optional<transfer::TransferList> transfers;
  std::optional<sending::Sending> sending;
  std::optional<text::Texts> texts;
  std::optional<guest::Guests> guests;
  std::optional<reception::Reception> reception;
  std::optional<guest_link::GuestLink> guest_link;
  std::optional<node::PortMapping> port_mapping;
  std::optional<node::Reflector> reflector;
  node::Core node_core;
};

namespace {

NodeBlock& block_of(const node::Node& node) { return static_cast<NodeBlock&>(node.block()); }

}  // namespace

node::Node build_node(NodeParts parts) {
  // Taken before the node-level state takes the configuration over.
  std::vector<std::chrono::seconds> retry_steps = parts.core.config.retry_steps;
  const std::optional<std::chrono::seconds> retry_cap = parts.core.config.retry_cap;
  node::PortMapConfig port_map = parts.core.config.port_map;
  auto block = std::make_shared<NodeBlock>(std::move(parts), std::move(retry_steps), retry_cap, std::move(port_map));
  block->self = block;
  return node::Node(std::move(block));
}

}  // namespace marn::ops

// Each concern declares the accessor of its part in its own folder; only this file knows the
// block, so only it defines them.
namespace marn::node {
PortMapping& port_mapping(const Node& node) { return *ops::block_of(node).port_mapping; }
Reflector& reflector(const Node& node) { return *ops::block_of(node).reflector; }
}  // namespace marn::node
namespace marn::trust {
Trust& trust(const node::Node& node) { return *ops::block_of(node).trust; }
}  // namespace marn::trust
namespace marn::session {
Sessions& sessions(const node::Node& node) { return *ops::block_of(node).sessions; }
}  // namespace marn::session
namespace marn::pairing {
Pairing& pairing(const node::Node& node) { return *ops::block_of(node).pairing; }
Pairings& pairings(const node::Node& node) { return pairing(node).pairings(); }
}  // namespace marn::pairing
namespace marn::transfer {
TransferList& transfer_list(const node::Node& node) { return *ops::block_of(node).transfers; }
}  // namespace marn::transfer
namespace marn::sending {
Sending& sending(const node::Node& node) { return *ops::block_of(node).sending; }
}  // namespace marn::sending
namespace marn::queue {
Queue& queue(const node::Node& node) { return *ops::block_of(node).queue; }
JobQueue& job_queue(const node::Node& node) { return queue(node).state(); }
}  // namespace marn::queue
namespace marn::history {
History& history(const node::Node& node) { return *ops::block_of(node).history; }
}  // namespace marn::history
namespace marn::net {
ConnectionCounts& connection_counts(const node::Node& node) { return ops::block_of(node).net; }
}  // namespace marn::net
namespace marn::reach {
Reach& reach(const node::Node& node) { return *ops::block_of(node).reach; }
}  // namespace marn::reach
namespace marn::text {
Texts& texts(const node::Node& node) { return *ops::block_of(node).texts; }
KeptTexts& kept_texts(const node::Node& node) { return texts(node).kept(); }
}  // namespace marn::text
namespace marn::reception {
Reception& reception(const node::Node& node) { return *ops::block_of(node).reception; }
}  // namespace marn::reception
namespace marn::guest {
Guests& guests(const node::Node& node) { return *ops::block_of(node).guests; }
GuestTable& guest_table(const node::Node& node) { return guests(node).table(); }
}  // namespace marn::guest
namespace marn::guest_link {
GuestLink& guest_link(const node::Node& node) { return *ops::block_of(node).guest_link; }
}  // namespace marn::guest_link
