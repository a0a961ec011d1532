// A real marn-cored on loopback QUIC: a connected peer reads the close 15 "shutting down"
// however the daemon is stopped, and the daemon then exits normally; the TLS libraries are
// opened by that connection, not at start.
#include <csignal>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "daemon/core/identity/identity.h"
#include "daemon/core/peer/stream_errors.h"
#include "daemon/core/peer/tls.h"
#include "tests/quic/quic_fixture.h"
#include "tests/support/daemon_process.h"
#include "tests/support/sandbox.h"

namespace marn::test {
namespace {

namespace asio = boost::asio;

// Whether a library whose file name starts with `name` is mapped into the process.
bool has_opened(pid_t pid, std::string_view name) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find("/" + std::string(name)) != std::string::npos) return true;
  }
  return false;
}

TEST(CoredNetwork, ConnectedPeerReadsShuttingDown) {
  for (const bool by_signal : {false, true}) {
    SCOPED_TRACE(by_signal ? "SIGTERM" : "shutdown request");
    Sandbox box;
    DaemonProcess daemon(DaemonProcess::file_store_args(box / "data"));
    const Json ready = daemon.wait_ready();
    const auto port = ready["status"]["listen_port"].get<std::uint16_t>();
    // GnuTLS and ngtcp2 wait for the first connection: a start that needs none pays for neither.
    for (const char* library : {"libgnutls.so", "libngtcp2"})
      EXPECT_FALSE(has_opened(daemon.pid(), library)) << library;
    auto identity = identity::Identity::generate();
    ASSERT_TRUE(identity);
    auto credentials = peer::credentials(*identity);
    ASSERT_TRUE(credentials);
    quic::test::run([&](asio::io_context& io) -> asio::awaitable<void> {
      quic::Endpoint endpoint = quic::test::make_endpoint(io, *credentials, quic::test::fast_config());
      auto connection = co_await endpoint.dial(quic::test::loopback(port));
      CO_ASSERT_TRUE(connection);
      EXPECT_TRUE(has_opened(daemon.pid(), "libngtcp2_crypto_gnutls.so"));
      if (by_signal) {
        daemon.signal(SIGTERM);
      } else {
        EXPECT_EQ(daemon.request("shutdown")["ok"], true);
      }
      auto close = co_await quic::test::within(connection->closed(), std::chrono::milliseconds(5000));
      CO_ASSERT_TRUE(close);
      EXPECT_EQ(close->kind, quic::CloseKind::peer_application);
      EXPECT_EQ(close->code, 15u);
      EXPECT_EQ(close->reason, "shutting down");
      EXPECT_EQ(peer::connection_error(*close).code, ErrorCode::connection_lost);
      co_await quic::test::shut(endpoint);
    });
    EXPECT_EQ(daemon.wait_exit(10s), 0);
  }
}

}  // namespace
}  // namespace marn::test
