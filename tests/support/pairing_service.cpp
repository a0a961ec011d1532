/*
 * Runs a small pairing server on one io_context and one thread. The constructor binds the port and
 * starts the thread, the accept loop spawns a session per socket, and a session goes through the
 * HTTP upgrade to either a script or the serve loop. That loop passes decoded messages to handle,
 * which changes slots and mailboxes and answers by queueing text; a writer coroutine per client
 * sends the queue. Slots and clients need no lock because only the service thread touches them:
 * callers on other threads read atomics or post work to it. Shutdown has to end the writers before
 * the io_context stops.
 */
#include "tests/support/pairing_service.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <future>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "daemon/async/channel.h"
#include "daemon/async/one_shot.h"
#include "daemon/rendezvous/messages.h"
#include "daemon/rendezvous/tls.h"
#include "daemon/rendezvous/websocket_stream.h"

namespace marn::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using asio::awaitable;
using asio::use_awaitable;
using namespace marn::rendezvous;

namespace {

// A test CA and a certificate for localhost and 127.0.0.1 signed by it.
struct TestCertificates {
  std::string ca_pem;
  std::string cert_pem;
  std::string key_pem;
};

// The memory BIO owns the bytes and does not terminate them, so they are copied by length before
// it is freed.
std::string pem_of(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

std::string pem_of(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // With no cipher and no passphrase callback the key is written unencrypted, so it loads without
  // a prompt.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

// Builds the extension from its text form, as in an OpenSSL configuration, but with no
// configuration behind it, so `value` cannot refer to other sections. X509_add_ext stores a copy,
// hence the free at the end.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Without an issuer the result is a self-signed CA, with one it is a server certificate. The
// caller owns the returned certificate; the keys stay the caller's.
X509* make_certificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, long serial) {
  X509* cert = X509_new();
  // The field counts from zero: 2 means X.509 version 3, the first with extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Valid from an hour ago, so a clock that runs slightly behind still accepts it, until two days
  // from now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 2 * 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // The issuer name is copied, so for the self-signed case the subject must be filled in before
  // this.
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : cert;
  if (issuer) {
    add_extension(cert, signer, NID_basic_constraints, "CA:FALSE");
    // Clients match the host against these names. They cover the host name and the address that
    // url() can give.
    add_extension(cert, signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  } else {
    add_extension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  // Signing comes last: the signature covers the fields and extensions set above, and a later
  // change would invalidate it.
  X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256());
  return cert;
}

// The CA's private key is freed here and not handed out, so nothing else can be signed by this CA.
// Each call makes a new CA, and a client has to be given the ca_pem of the same service.
TestCertificates make_certificates() {
  EVP_PKEY* ca_key = EVP_EC_gen("P-256");
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* ca = make_certificate(ca_key, "Pairing service test CA", nullptr, nullptr, 1);
  X509* cert = make_certificate(key, "localhost", ca, ca_key, 2);
  TestCertificates out{pem_of(ca), pem_of(cert), pem_of(key)};
  X509_free(cert);
  X509_free(ca);
  EVP_PKEY_free(key);
  EVP_PKEY_free(ca_key);
  return out;
}

std::string text_of(const ServerMsg& message) { return message.to_json(); }

// This thread in another network namespace for the object's lifetime; nothing for "".
class InNetns {
public:
  // setns moves only the calling thread, so other threads keep their network. With an empty name
  // home_ stays -1, which tells the destructor that there is nothing to go back to.
  explicit InNetns(const std::string& name) {
    if (name.empty()) return;
    home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (home_ < 0 || target < 0 || ::setns(target, CLONE_NEWNET) != 0) {
      if (target >= 0) ::close(target);
      throw std::runtime_error("cannot enter the network namespace " + name);
    }
    ::close(target);
  }
  ~InNetns() {
    if (home_ < 0) return;
    (void)::setns(home_, CLONE_NEWNET);
    ::close(home_);
  }
  InNetns(const InNetns&) = delete;
  InNetns& operator=(const InNetns&) = delete;

private:
  int home_ = -1;
};

}  // namespace

struct PairingService::State {
  PairingServiceOptions options;
  // Declared before the acceptor, which is built on it and must be destroyed first.
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io};
  std::shared_ptr<const TlsConfig> tls;
  TestCertificates certificates;
  // The port really bound; it differs from options.port when that is 0 and the system picks one.
  std::uint16_t port = 0;
  std::thread thread;

  // These counters are atomic because the service thread writes them while a test thread reads
  // them.
  std::atomic<std::size_t> connections{0};
  std::atomic<std::size_t> close_frames{0};
  std::atomic<std::uint64_t> relayed_bytes{0};
  // Writer coroutines that have not ended yet; the destructor waits for this to reach zero.
  std::atomic<std::size_t> writers{0};

  // Service state: touched on the service thread only.
  struct Client {
    // Copies of the channel share one queue: the writer holds a copy, and closing this one ends
    // it.
    async::Channel<std::string> outgoing;
    // The slot this client created or joined, at most one at a time.
    std::optional<std::uint32_t> slot;
    std::vector<MailboxId> mailboxes;
    bool send(const ServerMsg& message) const { return outgoing.send(text_of(message)); }
  };
  // The creator is set from the start, the joiner is null until someone joins. The timer lives
  // here because destroying it would cancel the expiry.
  struct Slot {
    std::shared_ptr<Client> creator;
    std::shared_ptr<Client> joiner;
    std::shared_ptr<asio::steady_timer> expiry;
  };
  std::map<std::uint32_t, Slot> slots;
  std::uint32_t next_slot = 123456;
  std::set<std::shared_ptr<Client>> clients;

  // Tells both sides except `except`, who is the one leaving, and forgets the slot. A number that
  // is already gone is ignored, so an expiry and a departure may both end up here.
  void end_slot(std::uint32_t number, CloseReason reason, const Client* except = nullptr) {
    auto it = slots.find(number);
    if (it == slots.end()) return;
    for (const auto& side : {it->second.creator, it->second.joiner}) {
      if (!side || side.get() == except) continue;
      // Frees the client to create or join another slot on the same connection.
      side->slot.reset();
      side->send(ServerMsg{server::Closed{reason}});
    }
    if (it->second.expiry) it->second.expiry->cancel();
    slots.erase(it);
  }

  void handle(const std::shared_ptr<Client>& client, const ClientMsg& message);
  awaitable<void> serve(ServicePeer& peer);
  awaitable<void> session(asio::ip::tcp::socket socket);
  awaitable<void> accept_loop();
};

namespace {

// Gives scripts and the serve loop a plain view of one websocket. It keeps references only, so it
// must not outlive the session that owns the socket.
class WsPeer final : public ServicePeer {
public:
  WsPeer(WebSocket& ws, PairingService::State& state) : ws_(ws), state_(state) {}
  awaitable<bool> send_text(std::string text) override {
    const beast::error_code ec = co_await ws_.write(text, true);
    co_return !ec;
  }
  awaitable<bool> send_binary(std::string bytes) override {
    const beast::error_code ec = co_await ws_.write(bytes, false);
    co_return !ec;
  }
  awaitable<bool> ping(std::string payload) override {
    websocket::ping_data data;
    // A control frame carries at most 125 bytes, so a payload of 200 is cut to its first 125.
    data.assign(payload.data(), std::min(payload.size(), data.max_size()));
    auto [ec] = co_await ws_.impl().ws.async_ping(data, asio::as_tuple(use_awaitable));
    co_return !ec;
  }
  awaitable<std::optional<std::string>> read_text() override {
    while (true) {
      std::string message;
      bool text = false;
      const beast::error_code ec = co_await ws_.read(message, text);
      // Only a proper close handshake gives this error; a connection that just breaks ends the
      // reading without being counted.
      if (ec == websocket::error::closed) ++state_.close_frames;
      if (ec) co_return std::nullopt;
      // Binary messages are dropped, and reading goes on with the next one.
      if (!text) continue;
      co_return message;
    }
  }

private:
  WebSocket& ws_;
  PairingService::State& state_;
};

}  // namespace

// Answers are queued, not written here, so a slow client cannot hold up the others. A refusal
// leaves the slots as they were and the connection open.
void PairingService::State::handle(const std::shared_ptr<Client>& client, const ClientMsg& message) {
  const auto refuse = [&](ServiceError code) { client->send(ServerMsg{server::Error{code}}); };
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, client::Create>) {
          if (client->slot) return refuse(ServiceError::bad_request);
          // The first slot is 123456. After 999999 the remainder gives 0, so a number never has
          // more than six digits.
          const std::uint32_t number = next_slot++ % 1'000'000;
          auto timer = std::make_shared<asio::steady_timer>(io, std::chrono::milliseconds(options.ttl_ms));
          timer->async_wait([this, number](boost::system::error_code ec) {
            // A cancelled timer arrives with an error and is ignored; only a real timeout closes
            // the slot as expired.
            if (!ec) end_slot(number, CloseReason::expired);
          });
          slots[number] = Slot{client, nullptr, timer};
          client->slot = number;
          client->send(ServerMsg{server::Created{number, options.ttl_ms}});
        } else if constexpr (std::is_same_v<M, client::Join>) {
          auto it = slots.find(m.slot);
          // An unknown slot, a full one and a client that already has a slot get the same answer.
          // The last case also keeps a creator from joining its own slot.
          if (client->slot || it == slots.end() || it->second.joiner) return refuse(ServiceError::unavailable);
          it->second.joiner = client;
          client->slot = m.slot;
          client->send(ServerMsg{server::Joined{}});
          it->second.creator->send(ServerMsg{server::PeerJoined{}});
        } else if constexpr (std::is_same_v<M, client::Relay>) {
          auto it = client->slot ? slots.find(*client->slot) : slots.end();
          // Data sent before the other side has joined is refused, not kept for later.
          if (it == slots.end() || !it->second.joiner) return refuse(ServiceError::bad_request);
          const auto& other = it->second.creator == client ? it->second.joiner : it->second.creator;
          relayed_bytes += m.data.size();
          other->send(ServerMsg{server::Relay{m.data}});
        } else if constexpr (std::is_same_v<M, client::Subscribe>) {
          // Replaces the earlier list instead of adding to it, so a client must name all its
          // mailboxes each time.
          client->mailboxes = m.mailboxes;
          client->send(ServerMsg{server::Subscribed{static_cast<std::uint32_t>(m.mailboxes.size())}});
        } else if constexpr (std::is_same_v<M, client::Post>) {
          // The sender gets its own note too if it subscribed to the mailbox. With no subscriber
          // the note is lost and nobody is told.
          for (const auto& other : clients) {
            if (std::find(other->mailboxes.begin(), other->mailboxes.end(), m.mailbox) == other->mailboxes.end())
              continue;
            // Counted per receiver: 100 bytes posted to three subscribers add 300.
            relayed_bytes += m.data.size();
            other->send(ServerMsg{server::Note{m.mailbox, m.data}});
          }
        }
      },
      message.body);
}

awaitable<void> PairingService::State::serve(ServicePeer& peer) {
  // Written directly, before the client is registered and its writer starts, so it comes first and
  // cannot overlap another write.
  if (!co_await peer.send_text(ServerMsg{server::Welcome{options.welcome_version, true}}.to_json())) co_return;
  auto client = std::make_shared<Client>();
  clients.insert(client);
  // One writer per connection: relays and notes from other clients arrive at any time.
  auto writer = [](ServicePeer& to, async::Channel<std::string> queue) -> awaitable<void> {
    while (auto text = co_await queue.receive()) {
      // A failed write ends only the writer; the client stays registered until its read loop ends
      // as well.
      if (!co_await to.send_text(std::move(*text))) break;
    }
  };
  async::OneShot<bool> writer_ended;
  ++writers;
  // The handler runs even if the writer threw, so the wait below ends and the count drops in that
  // case too.
  asio::co_spawn(io, writer(peer, client->outgoing), [this, writer_ended](std::exception_ptr) mutable {
    writer_ended.set(true);
    --writers;
  });
  while (auto text = co_await peer.read_text()) {
    auto message = decode_client_msg(*text);
    if (!message) {
      // Text that cannot be decoded gets an error, and the connection goes on.
      client->send(ServerMsg{server::Error{ServiceError::bad_request}});
      continue;
    }
    handle(client, *message);
  }
  // Once the client is gone, the other side of its slot hears "peer_left". Taking the client out
  // of the set stops new notes, and closing its queue lets the writer finish.
  if (client->slot) end_slot(*client->slot, CloseReason::peer_left, client.get());
  clients.erase(client);
  client->outgoing.close();
  // The writer uses the peer: it must end first.
  co_await writer_ended.wait();
}

awaitable<void> PairingService::State::session(asio::ip::tcp::socket socket) {
  WebSocket ws(std::move(socket), tls);
  const beast::error_code handshake_error = co_await ws.tls_server();
  if (handshake_error) co_return;
  auto& stream = ws.impl().ws;
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  // The upgrade request is read here and not by async_accept, so that it can also be answered with
  // a plain HTTP status.
  auto [read_error, n] = co_await http::async_read(stream.next_layer(), buffer, request, asio::as_tuple(use_awaitable));
  if (read_error) co_return;
  if (options.upgrade_status != 0) {
    http::response<http::string_body> refusal(static_cast<http::status>(options.upgrade_status), request.version());
    // Sets the length of the empty body, so the client knows where the response ends.
    refusal.prepare_payload();
    co_await http::async_write(stream.next_layer(), refusal, asio::as_tuple(use_awaitable));
    co_return;
  }
  // No permessage-deflate, as the client.
  auto [accept_error] = co_await stream.async_accept(request, asio::as_tuple(use_awaitable));
  if (accept_error) co_return;
  // Counted after the upgrade: refused connections are left out, scripted ones are included.
  ++connections;
  WsPeer peer(ws, *this);
  if (options.script) {
    co_await options.script(peer);
  } else {
    co_await serve(peer);
  }
}

// Sessions are detached, so a slow handshake does not delay the next client. The first accept
// error ends the loop for good.
awaitable<void> PairingService::State::accept_loop() {
  while (true) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(use_awaitable));
    if (ec) co_return;
    asio::co_spawn(io, session(std::move(socket)), asio::detached);
  }
}

// The setup runs on the caller's thread, so a bad address or a port in use throws to the caller.
// The socket listens before this returns, so url() can be used at once.
PairingService::PairingService(PairingServiceOptions options) : state_(std::make_shared<State>()) {
  State& st = *state_;
  st.options = std::move(options);
  if (st.options.tls) {
    st.certificates = make_certificates();
    st.tls = TlsConfig::server(st.certificates.cert_pem, st.certificates.key_pem);
  }
  const asio::ip::tcp::endpoint listening(asio::ip::make_address(st.options.host), st.options.port);
  {
    // The listening socket belongs to the namespace its thread was in when it was made.
    InNetns in(st.options.netns);
    st.acceptor.open(listening.protocol());
  }
  // Must come before bind: a fixed port can then be bound again while old connections still linger
  // in TIME_WAIT.
  st.acceptor.set_option(asio::socket_base::reuse_address(true));
  st.acceptor.bind(listening);
  st.acceptor.listen();
  st.port = st.acceptor.local_endpoint().port();
  // Spawned before the thread starts, since run() would return at once with no work.
  asio::co_spawn(st.io, st.accept_loop(), asio::detached);
  st.thread = std::thread([&st] { st.io.run(); });
}

PairingService::~PairingService() {
  // A writer waits in its client's queue, which the io context does not own: it would be left
  // suspended there for good. Closing the queues ends the writers first.
  asio::post(state_->io, [state = state_.get()] {
    for (const auto& client : state->clients) client->outgoing.close();
  });
  // Waits at most 400 times 5 ms, about two seconds, so that a writer stuck on a stalled client
  // cannot hang the test.
  for (int i = 0; i < 400 && state_->writers > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  state_->io.stop();
  state_->thread.join();
}

std::string PairingService::url() const {
  const std::string port = std::to_string(state_->port);
  return state_->options.tls ? "wss://localhost:" + port + "/pair" : "ws://127.0.0.1:" + port + "/pair";
}

std::string PairingService::ca_pem() const { return state_->certificates.ca_pem; }
std::size_t PairingService::connections() const { return state_->connections; }
std::size_t PairingService::close_frames() const { return state_->close_frames; }
std::uint64_t PairingService::relayed_bytes() const { return state_->relayed_bytes; }

// Returns once the "closed" messages are queued, which may be before they are sent. Don't call it
// from a script: that runs on the service thread, which would then wait for itself.
void PairingService::close_slots(const std::string& reason) {
  std::size_t index = 0;
  while (index < kCloseReasonNames.size() && kCloseReasonNames[index] != reason) ++index;
  if (index == kCloseReasonNames.size()) throw std::invalid_argument("unknown close reason " + reason);
  std::promise<void> done;
  asio::post(state_->io, [&] {
    // The numbers are copied first because end_slot erases from the map being walked.
    std::vector<std::uint32_t> numbers;
    for (const auto& [number, slot] : state_->slots) numbers.push_back(number);
    // The position of the name serves as the enum value, so kCloseReasonNames must keep the order
    // of CloseReason.
    for (std::uint32_t number : numbers) state_->end_slot(number, static_cast<CloseReason>(index));
    done.set_value();
  });
  done.get_future().wait();
}

}  // namespace marn::test
