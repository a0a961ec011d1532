#pragma once
// The node's state block. Each concern keeps its members in a block of its own, declared in
// its folder; members without a lock are set once, while the block is built, or are touched
// only on the node's event loop (its tasks, the control requests, the endpoint's admission
// check). Members are torn down in reverse declaration order.
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "daemon/async/channel.h"
#include "daemon/async/clock.h"
#include "daemon/async/task.h"
#include "daemon/core/common/addr_port.h"
#include "daemon/core/guest/guest_table.h"
#include "daemon/core/history/history_entries.h"
#include "daemon/core/identity/identity.h"
#include "daemon/core/net/connection_counts.h"
#include "daemon/core/node/config.h"
#include "daemon/core/node/current_settings.h"
#include "daemon/core/node/limiter.h"
#include "daemon/core/node/port_map.h"
#include "daemon/core/node/reflector_answer.h"
#include "daemon/core/pairing/pairings.h"
#include "daemon/core/queue/job_queue.h"
#include "daemon/core/reach/reach.h"
#include "daemon/core/intake/ratelimit.h"
#include "daemon/core/intake/throttle.h"
#include "daemon/core/records/events.h"
#include "daemon/core/text/kept_texts.h"
#include "daemon/core/transfer/transfer_list.h"
#include "daemon/core/trust/service.h"
#include "daemon/core/trust/trusted_list.h"
#include "daemon/quic/endpoint.h"

namespace marn::node {

// Standard error, since the output channel carries only the control protocol's lines.
void report_task_failure(const std::string& failure);

// What lower concerns set off in higher ones. Every node is built with all of them, by the
// composition root (ops/compose.h), the daemon's and a test's alike.
struct Links {
  reach::ReachLinks reach;
  pairing::PairingLinks pairing;
  guest::GuestLinks guests;
  history::Links history;
};

// What the start-up hands over to build the block.
struct InnerParts {
  identity::Identity identity;
  std::string key_store;  // backend name of the store holding the device key
  NodeConfig config;
  store::Settings settings;
  identity::TrustStore trust;
  trust::PairSecrets pair_secrets;
  quic::Endpoint endpoint;  // may be invalid where no network is wanted
  AddrPort local_addr;
  // "Ondrix Marn" in the downloads folder, when there is one.
  std::optional<std::filesystem::path> default_download_dir;
  async::Channel<records::Event> events;
  // Every wait of the node takes its time from here; none: the system clock.
  std::shared_ptr<async::Clock> clock;
  // Required: a node missing one is not built (std::invalid_argument).
  Links links;
  // The client of the pairing service; none: code pairing and the internet path are off.
  std::shared_ptr<const rendezvous::SignalService> pairing_service;
};

struct Inner {
  explicit Inner(InnerParts parts);

  const std::shared_ptr<async::Clock> clock;
  const identity::Identity identity;
  const std::string key_store;
  const std::filesystem::path data_dir;
  quic::Endpoint endpoint;
  CurrentSettings settings;
  trust::TrustedList trust;
  async::Channel<records::Event> events;
  pairing::Pairings pairing;
  transfer::TransferList transfers;
  intake::Throttle receive_throttle{intake::Instant{}};  // shared by every reception
  const Overrides overrides;
  queue::JobQueue queue;
  history::HistoryEntries history;
  Limiter<intake::IpKey> accept_limit;
  Limiter<intake::IpKey> connection_limit;
  Limiter<intake::IpKey> pairing_limit;
  net::ConnectionCounts net;
  reach::Reach reach;
  trust::Service service;
  Limiter<DeviceId> text_limit;
  text::KeptTexts texts;
  guest::GuestTable guests;
  const std::size_t parallel_cap;
  const AddrPort local_addr;
  PortMap port_map;
  ReflectorAnswer reflector;
  // The node's tasks that no caller joins; a failure is written to standard error.
  async::TaskGroup tasks{report_task_failure};
};

}  // namespace marn::node
