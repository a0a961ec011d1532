// Other QUIC stacks (the ngtcp2 example programs, ALPN h3, no client
// certificate) are refused in both directions, and a capture of our ClientHello
// shows no server name, our ALPN and Ed25519 signatures only.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include <thread>

#include "tests/quic/quic_fixture.h"
#include "tests/support/run_command.h"

// Runs outside programs as child processes next to endpoints on loopback, and judges the result
// from the dial's outcome, the program's log or a packet capture. Child owns one process and
// collects its output in a log file. Background gives an endpoint its own thread where the test
// thread must block on a program; the other tests drive their endpoints through run. Programs that
// need a port on their command line get it from free_udp_port before anything listens there. A
// test whose programs are missing is skipped.
extern char** environ;

namespace marn::quic::test {
namespace {

// A background program, ended when the object goes.
class Child {
public:
  explicit Child(const std::vector<std::string>& argv, const std::string& log) {
    // The pointers borrow from the strings in argv, which outlive the spawn call. The closing null
    // marks the end of the list for posix_spawnp.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the order they were added: descriptor 1 is opened on the log first, then
    // copied to 2, so both output streams land in the same file.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() { stop(); }
  // Blocks until the child is reaped. Clearing pid_ makes a second call do nothing, so the
  // destructor may follow an explicit stop or a successful wait_exit.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  // Waits for the program to end by itself, at most `limit`.
  bool wait_exit(std::chrono::milliseconds limit) {
    // WNOHANG returns 0 while the child runs, so this polls in steps of 20 ms; a limit of 10 s
    // gives 500 tries. On a timeout pid_ is kept, and stop can still end the child.
    for (auto waited = std::chrono::milliseconds(0); waited < limit; waited += std::chrono::milliseconds(20)) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  bool started() const { return pid_ > 0; }

private:
  pid_t pid_ = -1;
};

// The kernel's choice is read back with getsockname, and the socket is closed so that the caller
// or a child program can bind the port itself.
std::uint16_t free_udp_port() {
  auto fd = bind_udp(loopback());
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  getsockname(fd.value(), reinterpret_cast<sockaddr*>(&ss), &len);
  auto port = SocketAddress::from(reinterpret_cast<sockaddr*>(&ss), len).port();
  ::close(fd.value());
  return port;
}

// An endpoint on its own thread, for tests whose main thread drives a program.
struct Background {
  asio::io_context io;
  // Keeps run_for from returning while no handler is pending. It is built from io's executor, so
  // it has to be declared after io.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread;
  void start() {
    // The 30 s cap also bounds the joins below if a coroutine never completes.
    thread = std::thread([this] { io.run_for(std::chrono::seconds(30)); });
  }
  // Closes the endpoint on its thread and lets the thread run out.
  void finish(Endpoint& ep) {
    // The coroutine holds ep by reference; joining before the return keeps that reference valid.
    asio::co_spawn(
        io, [&ep]() -> asio::awaitable<void> { co_await shut(ep); }, asio::detached);
    work.reset();
    if (thread.joinable()) thread.join();
  }
  ~Background() {
    work.reset();
    // When a test leaves early on a failed assertion, finish has not run, so pending work is
    // abandoned here to let the join return.
    io.stop();
    if (thread.joinable()) thread.join();
  }
};

TEST(ForeignPeer, NgtcpClientWithH3AndNoCertificateIsRefused) {
  if (!marn::test::have_program("gtlsclient")) GTEST_SKIP() << "gtlsclient is missing";
  auto ours = make_identity();
  marn::test::Sandbox box;
  Background bg;
  EndpointConfig config;
  config.transport = fast_transport();
  auto server = make_endpoint(bg.io, ours.credentials, config);
  // Atomic because the accept loop counts on the background thread while the test thread reads it.
  std::atomic<int> accepted{0};
  asio::co_spawn(
      bg.io,
      [&]() -> asio::awaitable<void> {
        while (auto c = co_await server.accept()) ++accepted;
      },
      asio::detached);
  bg.start();
  auto log = (box / "client.log").string();
  Child client({"gtlsclient", "--timeout=2s", "--exit-on-all-streams-close", "127.0.0.1",
                std::to_string(server.local_address().port()), "https://127.0.0.1/"},
               log);
  ASSERT_TRUE(client.started());
  EXPECT_TRUE(client.wait_exit(std::chrono::seconds(10)));
  // The client has exited by now, so its output is complete. The code searched for below is 0x100
  // plus TLS alert 120: 0x100 + 0x78 = 0x178.
  auto text = marn::test::Sandbox::read(log);
  EXPECT_EQ(accepted.load(), 0);
  // It was turned away with no_application_protocol before any certificate mattered.
  EXPECT_NE(text.find("CRYPTO_ERROR(0x178)"), std::string::npos) << text.substr(0, 4000);
  bg.finish(server);
}

TEST(ForeignPeer, DialToNgtcpServerWithH3IsRefused) {
  if (!marn::test::have_program("gtlsserver") || !marn::test::have_program("certtool")) {
    GTEST_SKIP() << "gtlsserver or certtool is missing";
  }
  marn::test::Sandbox box;
  auto tmpl = box.write("srv.tmpl", "cn = foreign\nsigning_key\nexpiration_days = 30\n");
  auto key = (box / "srv.key").string();
  auto crt = (box / "srv.crt").string();
  // The foreign server gets an Ed25519 key as well, so the key type cannot be the reason the dial
  // fails.
  ASSERT_EQ(
      marn::test::run_command({"certtool", "--generate-privkey", "--key-type=ed25519", "--outfile", key}).exit_status,
      0);
  ASSERT_EQ(marn::test::run_command({"certtool", "--generate-self-signed", "--load-privkey", key, "--template",
                                     tmpl.string(), "--outfile", crt})
                .exit_status,
            0);
  auto port = free_udp_port();
  Child foreign({"gtlsserver", "-q", "127.0.0.1", std::to_string(port), key, crt}, (box / "server.log").string());
  ASSERT_TRUE(foreign.started());
  // Gives the server time to bind its port before the dial.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto ours = make_identity();
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    EndpointConfig config;
    config.transport = fast_transport();
    auto client = make_endpoint(io, ours.credentials, config);
    auto target = loopback(port);
    auto dialled = co_await within(client.dial(target), std::chrono::seconds(10));
    // An empty value would mean the dial was still hanging after 10 s, which is not the same as
    // being refused.
    CO_ASSERT_TRUE(dialled.has_value());
    EXPECT_FALSE(dialled->ok());
    if (!dialled->ok()) {
      EXPECT_FALSE(dialled->error().certificate_rejected) << dialled->error().description();
    }
    co_await shut(client);
  });
}

TEST(ForeignPeer, ClientHelloCarriesNoServerNameOurAlpnAndOnlyEd25519) {
  if (!marn::test::have_program("dumpcap") || !marn::test::have_program("tshark")) {
    GTEST_SKIP() << "dumpcap or tshark is missing";
  }
  marn::test::Sandbox box;
  auto a = make_identity();
  auto b = make_identity();
  auto port = free_udp_port();
  auto pcap = (box / "hello.pcap").string();
  Child capture({"dumpcap", "-q", "-i", "lo", "-f", "udp port " + std::to_string(port), "-a", "duration:3", "-w", pcap},
                (box / "dumpcap.log").string());
  ASSERT_TRUE(capture.started());
  // The capture has to be listening before the first packet, because the ClientHello is sent once
  // at the start of the dial.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    EndpointConfig config;
    config.transport = fast_transport();
    auto server = make_endpoint(io, a.credentials, config, loopback(port));
    auto client = make_endpoint(io, b.credentials, config);
    auto pair = co_await connect(client, server);
    EXPECT_TRUE(pair.ok());
    co_await shut(client, server);
  });
  // Either way dumpcap has been reaped before tshark opens the file.
  if (!capture.wait_exit(std::chrono::seconds(10))) capture.stop();
  // The port is arbitrary, so tshark is told to decode it as QUIC. Handshake type 1 is the
  // ClientHello, which travels in Initial packets whose keys follow from the connection id on the
  // wire; no key log is needed.
  auto dump = marn::test::run_command({"tshark", "-r", pcap, "-d", "udp.port==" + std::to_string(port) + ",quic", "-V",
                                       "-Y", "tls.handshake.type == 1"});
  ASSERT_EQ(dump.exit_status, 0) << dump.err;
  const auto& text = dump.out;
  ASSERT_NE(text.find("Client Hello"), std::string::npos) << "no ClientHello captured";
  EXPECT_EQ(text.find("server_name"), std::string::npos);
  EXPECT_NE(text.find("ALPN Next Protocol: ondrix-marn/1"), std::string::npos);
  EXPECT_NE(text.find("Signature Algorithm: ed25519 (0x0807)"), std::string::npos);
  // Every advertised signature algorithm is Ed25519.
  std::size_t count = 0;
  for (std::size_t pos = text.find("Signature Algorithm: "); pos != std::string::npos;
       pos = text.find("Signature Algorithm: ", pos + 1)) {
    // Comparing up to the line end catches a different algorithm and also any trailing text.
    auto end = text.find('\n', pos);
    EXPECT_EQ(text.substr(pos, end - pos), "Signature Algorithm: ed25519 (0x0807)");
    ++count;
  }
  EXPECT_GE(count, 1u);
}

}  // namespace
}  // namespace marn::quic::test
