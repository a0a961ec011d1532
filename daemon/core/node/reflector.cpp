/*
 * Learns this computer's public address by sending a STUN-style binding request from the QUIC
 * endpoint's own socket, so the answer describes the mapping that socket really has.
 * Reflector::ask passes the node's current settings and endpoint to public_address, which parses
 * or resolves the configured reflector and picks one address. reflexive_address then sends the
 * request and waits for a matching answer among the endpoint's side packets. Failures come back as
 * error results.
 */
#include "daemon/core/node/reflector.h"

#include <netdb.h>

#include <boost/asio/ip/udp.hpp>

#include "daemon/async/blocking.h"
#include "daemon/async/race.h"
#include "daemon/common/reflect.h"

namespace marn::node {
namespace {

namespace asio = boost::asio;

// With the wait below, a silent reflector costs at most 3 * 500 ms = 1.5 seconds.
constexpr int kTries = 3;
constexpr auto kTryWait = std::chrono::milliseconds(500);

MarnError no_answer() {
  return MarnError::make(ErrorCode::pairing_service_unavailable, "the address reflector did not answer");
}

// "host:port" by the system's resolver; every address it gives, in its order.
std::vector<AddrPort> resolve(const std::string& text) {
  // The last colon is the divider, because an IPv6 host has colons of its own: "[::1]:3478" splits
  // into "[::1]" and "3478". The brackets are then removed, as getaddrinfo takes the bare address.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) return {};
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string port = text.substr(colon + 1);
  addrinfo hints{};
  // Asking for one socket type keeps the resolver from listing the same address once for each
  // type. The port must be a number, so no service name is looked up.
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return {};
  std::vector<AddrPort> out;
  for (const addrinfo* a = found; a; a = a->ai_next) {
    if (auto address = AddrPort::from_sockaddr(a->ai_addr, a->ai_addrlen)) out.push_back(*address);
  }
  ::freeaddrinfo(found);
  return out;
}

asio::awaitable<std::vector<AddrPort>> resolve_on_pool(asio::thread_pool& pool, std::string text) {
  try {
    // The text moves into the work, which may still be running on the pool after a cancelled wait.
    auto work = [text = std::move(text)] { return resolve(text); };
    co_return co_await async::run_blocking(pool, std::move(work));
  } catch (const std::exception&) {
    co_return std::vector<AddrPort>{};
  }
}

}  // namespace

Reflector::Reflector(const CurrentSettings& settings, const quic::Endpoint& endpoint, const AddrPort& local,
                     async::Clock& clock, const Runtime& runtime)
    : settings_(settings), endpoint_(endpoint), local_(local), clock_(clock), runtime_(runtime) {}

asio::awaitable<Result<AddrPort>> Reflector::ask() const {
  store::Settings settings = settings_.snapshot();
  co_return co_await public_address(std::move(settings), endpoint_, local_, clock_, runtime_.blocking);
}

asio::awaitable<Result<AddrPort>> public_address(store::Settings settings, quic::Endpoint endpoint, AddrPort local,
                                                 async::Clock& clock, asio::thread_pool& pool) {
  if (!settings.pairing_service_enabled || !settings.reflector_address) {
    co_return MarnError::make(ErrorCode::pairing_service_off, "no address reflector is configured");
  }
  std::vector<AddrPort> found;
  // A literal address needs no resolver and no pool thread.
  if (auto literal = AddrPort::parse(*settings.reflector_address)) {
    found.push_back(*literal);
  } else {
    found = co_await resolve_on_pool(pool, *settings.reflector_address);
  }
  const bool ipv4_only = local.family == AddrPort::Family::v4;
  for (const AddrPort& candidate : found) {
    // The first address the socket can reach is the only one asked; a silent one is not followed
    // by the next. With an IPv4 `local`, a list of IPv6 then IPv4 gives the second.
    if (!ipv4_only || candidate.family == AddrPort::Family::v4) {
      co_return co_await reflexive_address(endpoint, clock, candidate);
    }
  }
  co_return no_answer();
}

asio::awaitable<Result<AddrPort>> reflexive_address(quic::Endpoint endpoint, async::Clock& clock,
                                                    AddrPort reflector) {
  if (!endpoint.valid()) co_return no_answer();
  // All tries share one id, so a late answer to the first request still counts during the second
  // or third.
  const reflect::TransactionId id = random_bytes<12>();
  const auto request = reflect::binding_request(id);
  // Subscribed before the first send, so that no answer slips by.
  quic::SideReceiver side = endpoint.subscribe_side();
  const quic::SocketAddress to = endpoint_destination(endpoint, reflector);
  for (int attempt = 0; attempt < kTries; ++attempt) {
    (void)endpoint.send_raw(to, request);
    // Set once per try, outside the inner loop, so unrelated packets cannot prolong the wait.
    const async::MonoTime deadline = clock.deadline_after(kTryWait);
    while (true) {
      // Named: a temporary with a destructor made inside a co_await expression is destroyed twice by GCC 12.
      async::StopSignal never;
      auto got = co_await async::race(clock, std::move(never), deadline, side.recv());
      // Index 2 is the received packet; another index means the time is up, since `never` is not
      // triggered here.
      if (got.index() != 2) break;
      auto& received = std::get<2>(got);
      if (!received) {
        // Packets were dropped because this receiver fell behind; it is still usable, so the try
        // goes on.
        if (received.error().missed > 0) continue;
        break;  // the endpoint closed: this try ends
      }
      const quic::SocketAddress& source = received->source;
      // A packet from another sender, or one that does not parse as an answer to this id, is
      // passed over and the same try keeps listening.
      if (AddrPort::from_sockaddr(source.data(), source.len) != reflector) continue;
      if (auto address = reflect::parse_response(received->bytes, id)) co_return *address;
    }
  }
  co_return no_answer();
}

quic::SocketAddress endpoint_destination(const quic::Endpoint& endpoint, const AddrPort& to) {
  sockaddr_storage storage{};
  const socklen_t len = to.to_sockaddr(storage);
  quic::SocketAddress out = quic::SocketAddress::from(reinterpret_cast<const sockaddr*>(&storage), len);
  // An IPv6 socket cannot send to a plain IPv4 socket address, so that one pairing is converted;
  // the others go out unchanged.
  if (endpoint.local_address().family() == AF_INET6 && to.family == AddrPort::Family::v4) out = out.v4_mapped();
  return out;
}

}  // namespace marn::node
