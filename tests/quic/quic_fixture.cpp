/*
 * Builds the pieces the QUIC suites run on: credentials, transport settings, endpoints, connected
 * pairs and a bounded event loop. A test usually makes identities first, then calls run(), whose
 * coroutine creates endpoints on the loop it is given, joins them through connect() or link(), and
 * ends with shut(). The certificate helpers either work in memory with GnuTLS or drive certtool
 * inside a sandbox directory. Setup problems are recorded as test failures, while the caller still
 * gets an empty or error result it has to check.
 */
#include "tests/quic/quic_fixture.h"

#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/x509.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <ctime>
#include <random>

#include "tests/support/run_command.h"

namespace marn::quic::test {

// The raw export yields the public key in x and the private seed in k, 32 bytes each for Ed25519.
// The public key doubles as the id, and the certificate is signed with the same key, so id, seed
// and certificate belong together. The checks are EXPECT because gtest's ASSERT macros need a
// function returning void.
TestIdentity make_identity() {
  gnutls_privkey_t key = nullptr;
  gnutls_privkey_init(&key);
  EXPECT_EQ(gnutls_privkey_generate(key, GNUTLS_PK_EDDSA_ED25519, 256, 0), 0);
  gnutls_datum_t x{}, k{};
  gnutls_ecc_curve_t curve{};
  EXPECT_EQ(gnutls_privkey_export_ecc_raw2(key, &curve, &x, nullptr, &k, 0), 0);
  TestIdentity out;
  std::array<std::uint8_t, 32> seed{};
  EXPECT_EQ(x.size, 32u);
  EXPECT_EQ(k.size, 32u);
  std::memcpy(out.id.data(), x.data, 32);
  std::memcpy(seed.data(), k.data, 32);
  gnutls_free(x.data);
  gnutls_free(k.data);

  gnutls_x509_crt_t crt = nullptr;
  gnutls_x509_crt_init(&crt);
  gnutls_x509_crt_set_version(crt, 3);
  std::uint8_t serial[16];
  gnutls_rnd(GNUTLS_RND_NONCE, serial, sizeof serial);
  // DER integers are signed, so a set top bit would make the serial negative: 0x9c becomes 0x1c.
  serial[0] &= 0x7f;
  gnutls_x509_crt_set_serial(crt, serial, sizeof serial);
  gnutls_x509_crt_set_dn(crt, "CN=marn test", nullptr);
  gnutls_x509_crt_set_issuer_dn(crt, "CN=marn test", nullptr);
  gnutls_x509_crt_set_activation_time(crt, std::time(nullptr) - 3600);
  gnutls_x509_crt_set_expiration_time(crt, std::time(nullptr) + 86400);
  gnutls_pubkey_t pub = nullptr;
  gnutls_pubkey_init(&pub);
  gnutls_pubkey_import_privkey(pub, key, 0, 0);
  gnutls_x509_crt_set_pubkey(crt, pub);
  // Ed25519 fixes its own hash, so no digest is chosen here. Signing comes last because it covers
  // the fields set above.
  EXPECT_EQ(gnutls_x509_crt_privkey_sign(crt, crt, key, GNUTLS_DIG_UNKNOWN, 0), 0);
  gnutls_datum_t der{};
  EXPECT_EQ(gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_DER, &der), 0);
  out.certificate.assign(der.data, der.data + der.size);
  gnutls_free(der.data);
  gnutls_pubkey_deinit(pub);
  gnutls_x509_crt_deinit(crt);
  gnutls_privkey_deinit(key);
  out.credentials = Credentials::ed25519(seed, out.id, out.certificate);
  return out;
}

namespace {

bool certtool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"certtool"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = marn::test::run_command(argv);
  if (r.exit_status != 0) ADD_FAILURE() << "certtool failed: " << r.err;
  return r.exit_status == 0;
}

}  // namespace

// A missing certtool gives nullopt without a failure, so callers can skip; a failing certtool step
// gives nullopt and a recorded failure.
std::optional<Credentials> chain_credentials(const marn::test::Sandbox& box) {
  if (!marn::test::have_program("certtool")) return std::nullopt;
  auto ca_tmpl = box.write("ca.tmpl", "cn = marn test ca\nca\ncert_signing_key\nexpiration_days = 30\n");
  auto leaf_tmpl = box.write("leaf.tmpl", "cn = marn test leaf\nsigning_key\nexpiration_days = 30\n");
  auto ca_key = (box / "ca.key").string();
  auto ca_crt = (box / "ca.crt").string();
  auto leaf_key = (box / "leaf.key").string();
  auto leaf_crt = (box / "leaf.crt").string();
  // The order matters, as each step reads files written by earlier ones; `||` stops at the first
  // that fails.
  if (!certtool({"--generate-privkey", "--key-type=ed25519", "--outfile", ca_key}) ||
      !certtool(
          {"--generate-self-signed", "--load-privkey", ca_key, "--template", ca_tmpl.string(), "--outfile", ca_crt}) ||
      !certtool({"--generate-privkey", "--key-type=ed25519", "--outfile", leaf_key}) ||
      !certtool({"--generate-certificate", "--load-privkey", leaf_key, "--load-ca-certificate", ca_crt,
                 "--load-ca-privkey", ca_key, "--template", leaf_tmpl.string(), "--outfile", leaf_crt})) {
    return std::nullopt;
  }
  // The leaf goes before its issuer, the order in which TLS sends a chain.
  return Credentials::from_pem(marn::test::Sandbox::read(leaf_crt) + marn::test::Sandbox::read(ca_crt),
                               marn::test::Sandbox::read(leaf_key));
}

std::optional<Credentials> ecdsa_credentials(const marn::test::Sandbox& box) {
  if (!marn::test::have_program("certtool")) return std::nullopt;
  auto tmpl = box.write("ec.tmpl", "cn = marn test ecdsa\nsigning_key\nexpiration_days = 30\n");
  auto key = (box / "ec.key").string();
  auto crt = (box / "ec.crt").string();
  if (!certtool({"--generate-privkey", "--key-type=ecdsa", "--curve=secp256r1", "--outfile", key}) ||
      !certtool({"--generate-self-signed", "--load-privkey", key, "--template", tmpl.string(), "--outfile", crt})) {
    return std::nullopt;
  }
  return Credentials::from_pem(marn::test::Sandbox::read(crt), marn::test::Sandbox::read(key));
}

std::vector<std::uint8_t> der_of(const std::string& pem) {
  auto r = marn::test::run_command({"certtool", "--certificate-info", "--outder"}, pem);
  return std::vector<std::uint8_t>(r.out.begin(), r.out.end());
}

// Port 0 lets the system pick a free port, so the address to dial must come from the bound
// endpoint's local_address().
SocketAddress loopback(std::uint16_t port) { return *SocketAddress::parse("127.0.0.1", port); }

// The keep-alive must stay below the idle timeout, or a quiet connection would expire between two
// of them. The initial RTT is only the estimate used until a real sample arrives; a low one makes
// lost handshake packets go out again sooner.
TransportSettings fast_transport() {
  TransportSettings t;
  t.idle_timeout = std::chrono::milliseconds(3000);
  t.keep_alive = std::chrono::milliseconds(1000);
  t.initial_rtt = std::chrono::milliseconds(50);
  t.handshake_timeout = std::chrono::milliseconds(3000);
  return t;
}

EndpointConfig fast_config() {
  EndpointConfig c;
  c.transport = fast_transport();
  return c;
}

// Two streams that each fill their 64 KiB window use up the connection's 128 KiB, so a test with
// parallel streams has to read them in parallel too.
TransportSettings small_windows() {
  auto t = fast_transport();
  t.stream_window = 64 * 1024;
  t.connection_window = 128 * 1024;
  t.send_window = 256 * 1024;
  return t;
}

EndpointConfig config_with(TransportSettings t, unsigned loss_percent, unsigned seed) {
  EndpointConfig c;
  c.transport = t;
  if (loss_percent > 0) {
    // The generator sits behind a shared_ptr, so copies of the configuration go on drawing from
    // one sequence instead of each restarting it. Two endpoints given copies, as in link(),
    // therefore influence each other's losses.
    auto rng = std::make_shared<std::mt19937>(seed);
    // With loss_percent 10, draws whose remainder is 0 to 9 are dropped. The direction is ignored,
    // so both directions consume the same sequence.
    c.drop = [rng, loss_percent](bool, std::span<const std::uint8_t>) { return (*rng)() % 100 < loss_percent; };
  }
  return c;
}

Endpoint make_endpoint(asio::io_context& io, const Credentials& identity, EndpointConfig config,
                       const SocketAddress& address) {
  auto fd = bind_udp(address);
  EXPECT_TRUE(fd.ok());
  // The failure is already recorded; the default Endpoint merely lets this non-void function
  // return.
  if (!fd) return {};
  auto ep = Endpoint::create(io.get_executor(), fd.value(), identity, std::move(config));
  EXPECT_TRUE(ep.ok()) << (ep.ok() ? "" : ep.error());
  if (!ep) return {};
  return ep.value();
}

// Blocks the calling thread, which keeps `body` and whatever it captured by reference alive while
// the coroutine runs. Coroutines still suspended at the end are destroyed together with the
// context.
void run(std::function<asio::awaitable<void>(asio::io_context&)> body, std::chrono::milliseconds limit) {
  asio::io_context io;
  bool done = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await body(io);
        done = true;
        // Stops the loop even if timers or detached coroutines are pending; otherwise run_for()
        // could go on until the limit.
        io.stop();
      },
      [&](std::exception_ptr e) {
        if (e) {
          try {
            std::rethrow_exception(e);
          } catch (const std::exception& ex) {
            ADD_FAILURE() << "exception: " << ex.what();
          }
          // `done` stays false here, so an exception also produces the "did not finish" failure
          // below.
          io.stop();
        }
      });
  io.run_for(limit);
  EXPECT_TRUE(done) << "the test did not finish in time";
}

asio::awaitable<Result<ConnectedPair, CloseInfo>> connect(Endpoint& client, Endpoint& server, DialOptions options) {
  // The server completes its handshake before the client confirms, so the
  // connection is already queued when the dial returns.
  auto dialled = co_await client.dial(server.local_address(), std::move(options));
  if (!dialled) co_return dialled.error();
  // Takes whichever connection the server hands out next, without matching it to this dial, so
  // earlier ones must have been accepted already.
  auto accepted = co_await within(server.accept(), std::chrono::seconds(5));
  // The outer optional is empty on a timeout, the inner one when the endpoint has no connection to
  // give, as after its close.
  if (!accepted || !*accepted) co_return CloseInfo{CloseKind::local, 0, 0, "nothing accepted", false};
  co_return ConnectedPair{dialled.value(), **accepted};
}

asio::awaitable<std::optional<Link>> link(asio::io_context& io, EndpointConfig config) {
  // Made on the first call and reused for the rest of the process, so every link has the same two
  // ids.
  static const auto server_id = make_identity();
  static const auto client_id = make_identity();
  Link l{make_endpoint(io, server_id.credentials, config), make_endpoint(io, client_id.credentials, config), {}, {}};
  auto pair = co_await connect(l.client, l.server);
  if (!pair) co_return std::nullopt;
  l.peer = pair.value().client;
  l.local = pair.value().server;
  co_return l;
}

// Not a coroutine itself: it passes on the connection's own awaitable, which the caller must
// await.
asio::awaitable<Result<Stream, CloseInfo>> open_stream(Connection& c, bool bidi) {
  return bidi ? c.open_bidi() : c.open_uni();
}

asio::awaitable<Result<Stream, CloseInfo>> accept_stream(Connection& c, bool bidi) {
  return bidi ? c.accept_bidi() : c.accept_uni();
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  // Waiting on the coroutine's own executor suspends only this coroutine; the loop keeps serving
  // the endpoints.
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

asio::awaitable<void> shut(Endpoint& e) {
  e.close(0, "");
  co_await e.wait_idle();
}

// Closing both before the first wait lets the two shutdowns overlap.
asio::awaitable<void> shut(Endpoint& a, Endpoint& b) {
  a.close(0, "");
  b.close(0, "");
  co_await a.wait_idle();
  co_await b.wait_idle();
}

asio::awaitable<bool> detail::finished_within(asio::awaitable<void> op, std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  // `||` cancels the loser and resumes only after both sides have ended, so the result that
  // within() lends to `op` by reference is no longer in use afterwards. An `op` slow to react to
  // cancellation can thus delay the return past `limit`. It waits for one success: if `op` throws,
  // the timer still runs out and the answer is false.
  auto r = co_await (std::move(op) || timer.async_wait(asio::use_awaitable));
  co_return r.index() == 0;
}

}  // namespace marn::quic::test
