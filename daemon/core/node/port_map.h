#pragma once
// The port mapping the node holds at the router: the grant, with the note in
// "port-mapping.json" that outlives a crash, the status the user sees, and the worker that
// renews it. Touched on the event loop only (the worker is one of the node's tasks there, and
// the pool hands the default gateway back as a value), so without a lock.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/async/async_mutex.h"
#include "daemon/async/task.h"
#include "daemon/common/addr_port.h"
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

class PortMap {
public:
  PortMap(PortMapConfig config, const std::filesystem::path& data_dir, std::uint16_t internal_port);

  // Fixed at start.
  const PortMapConfig& config() const { return config_; }
  std::uint16_t internal_port() const { return internal_port_; }
  const std::filesystem::path& note_path() const { return note_path_; }

  // The grant in the note, or nothing when it is missing or unreadable in any way.
  std::optional<Standing> read_note() const;
  // Writes the grant, or deletes the note; failures are ignored (the grant stays in memory).
  void write_note(const std::optional<Standing>& note) const;

  // One reconcile or stop at a time: the turn is held across its network waits.
  boost::asio::awaitable<async::AsyncMutex::Guard> take_turn() const;

  records::PortMappingStatus status() const;
  // The router's external address while the status is "mapped" and the grant has time left at
  // `now` (unix seconds).
  std::optional<AddrPort> mapped_external(std::uint64_t now) const;
  // True when `change` changed the status.
  bool change_status(const std::function<void(records::PortMappingStatus&)>& change);

  void hold(Standing standing);
  // The grant held, which is held no more.
  std::optional<Standing> let_go();

  void set_worker(async::TaskHandle worker);
  // The running worker, which the port map keeps no more.
  async::TaskHandle take_worker();

  // The external address of this run's latest grant; true when it differs from the one
  // before, the first of the run never does.
  bool note_external(const AddrPort& external);

private:
  const PortMapConfig config_;
  const std::filesystem::path note_path_;
  const std::uint16_t internal_port_;
  async::AsyncMutex turn_;
  records::PortMappingStatus status_;
  std::optional<Standing> standing_;
  async::TaskHandle worker_;
  // Never cleared.
  std::optional<AddrPort> last_external_;
};

}  // namespace marn::node
