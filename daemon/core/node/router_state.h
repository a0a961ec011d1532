#pragma once
// The node's view of the way out through the router: the port mapping it holds there (with
// the note in "port-mapping.json" that outlives a crash) and the reflector's last answer.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "daemon/async/async_mutex.h"
#include "daemon/async/task.h"
#include "daemon/core/common/addr_port.h"
#include "daemon/core/common/error.h"
#include "daemon/core/node/config.h"
#include "daemon/core/portmap/wire.h"
#include "daemon/core/records/port_mapping.h"

namespace marn::node {

// A grant held at the router, as "port-mapping.json" records it.
struct Standing {
  std::string gateway;  // IPv4 socket address
  std::string client;   // dotted IPv4 address
  records::PortMapProtocol protocol = records::PortMapProtocol::pcp;
  std::uint16_t port = 0;
  std::string nonce;     // 24 lower-case hexadecimal digits
  std::string external;  // IPv4 socket address
  std::uint64_t granted_at = 0;
  std::uint32_t lifetime_secs = 0;

  // The 12 nonce bytes, or nothing when the text is not exactly that in lower-case hex.
  std::optional<portmap::Nonce> nonce_bytes() const;
  bool operator==(const Standing&) const = default;
};

struct PortMapState {
  PortMapState(PortMapConfig config, const std::filesystem::path& data_dir, std::uint16_t internal_port);

  // The grant in the note, or nothing when it is missing or unreadable in any way.
  std::optional<Standing> read_note() const;
  // Writes the grant, or deletes the note; failures are ignored (the grant stays in memory).
  void write_note(const std::optional<Standing>& note) const;

  const PortMapConfig config;
  const std::filesystem::path note_path;
  const std::uint16_t internal_port;
  // One reconcile or stop at a time, held across its network waits.
  async::AsyncMutex reconcile;
  mutable std::mutex status_mu;
  records::PortMappingStatus status;
  std::mutex standing_mu;
  std::optional<Standing> standing;
  std::mutex worker_mu;
  async::TaskHandle worker;
  // The external address of the latest grant of this run; never cleared.
  std::mutex last_external_mu;
  std::optional<AddrPort> last_external;
};

// The reflector's last answer: "asking", "answered" or "no_answer".
struct ReflectorRecord {
  std::string state;
  std::optional<AddrPort> public_address;
  std::optional<MarnError> error;
};

struct ReflectorState {
  mutable std::mutex mu;
  std::optional<ReflectorRecord> record;
};

}  // namespace marn::node
