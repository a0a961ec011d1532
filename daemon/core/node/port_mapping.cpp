/*
 * Asks the local router to forward a UDP port to this computer, renews the grant while port
 * mapping is on, and gives it back when it goes off. PortMap holds the grant, its note on disk,
 * the status and the worker's handle; PortMapping drives them with coroutines. A reconcile or a
 * stop first takes the turn, then ends the old worker, then releases the old grant, and only after
 * that may a new worker start. The worker finds the router, asks, records, and sleeps in a loop.
 * Status changes made through set_status go out as events.
 */
#include "daemon/core/node/port_mapping.h"

#include <algorithm>

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/this_coro.hpp>

#include "daemon/async/blocking.h"
#include "daemon/base/json_fields.h"
#include "daemon/core/diag/address_class.h"
#include "daemon/core/portmap/ask.h"
#include "daemon/platform/fsx.h"
#include "daemon/platform/route.h"
#include "daemon/core/node/pool.h"

namespace marn::node {
namespace {

using json::field;
using S = Standing;
// One table serves both read_note and write_note, so the names read are the names written.
// Renaming a key here would make a note already on disk unreadable, and its grant could not be
// released.
inline const auto kStandingTable = json::table<S>(
    {.expecting = "struct Standing"}, field("gateway", &S::gateway), field("client", &S::client),
    field("protocol", &S::protocol), field("port", &S::port), field("nonce", &S::nonce),
    field("external", &S::external), field("granted_at", &S::granted_at), field("lifetime_secs", &S::lifetime_secs));

constexpr std::uint64_t kMaxNoteBytes = 4096;

}  // namespace

// The length is checked before any digit is indexed, and each pair of digits gives one byte: "0a"
// becomes 0 * 16 + 10 = 10 and "ff" becomes 255. Capital letters are refused, since digit returns
// -1 for them.
std::optional<portmap::Nonce> Standing::nonce_bytes() const {
  if (nonce.size() != 24) return std::nullopt;
  portmap::Nonce out{};
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int high = digit(nonce[2 * i]);
    const int low = digit(nonce[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return out;
}

PortMap::PortMap(PortMapConfig config, const std::filesystem::path& data_dir, std::uint16_t internal_port)
    : config_(std::move(config)), note_path_(data_dir / "port-mapping.json"), internal_port_(internal_port) {
  // Set here so that the status names the port even before the first reconcile.
  status_.internal_port = internal_port;
}

// Reading, parsing and matching the members each end in nothing on failure, so release_held sees a
// damaged note as no grant at all. The size limit bounds what is read.
std::optional<Standing> PortMap::read_note() const {
  auto text = fsx::read_file(note_path_, kMaxNoteBytes);
  if (!text) return std::nullopt;
  auto doc = json::parse(*text);
  if (!doc) return std::nullopt;
  Standing note;
  if (!json::read_members<kStandingTable>(doc->root(), json::ReadContext{}, note)) return std::nullopt;
  return note;
}

void PortMap::write_note(const std::optional<Standing>& note) const {
  if (!note) {
    std::error_code ignored;
    // The overload with an error code does not throw, and a note that is already gone is no error.
    std::filesystem::remove(note_path_, ignored);
    return;
  }
  json::Value value = json::Value::object();
  if (!json::write_members<kStandingTable>(*note, json::WriteContext{}, value)) return;
  auto text = json::write_pretty(value);
  // Without the note a next start cannot release this grant early; the router still drops it
  // when its lifetime runs out.
  if (text) (void)fsx::write_atomic(note_path_, *text, true);
}

boost::asio::awaitable<async::AsyncMutex::Guard> PortMap::take_turn() const { return turn_.lock(); }

records::PortMappingStatus PortMap::status() const {
  return status_;
}

std::optional<AddrPort> PortMap::mapped_external(std::uint64_t now) const {
  // The expiry time wins over the stored remainder, because the worker records only the expiry.
  // Comparing before subtracting keeps the unsigned result from wrapping: with an expiry of 1000,
  // a `now` of 990 leaves 10, while 1000 or later leaves 0 and so no address.
  std::optional<std::uint64_t> remaining = status_.lifetime_remaining_secs;
  if (status_.expires_at) remaining = *status_.expires_at > now ? *status_.expires_at - now : 0;
  if (status_.state != records::PortMappingState::mapped || remaining.value_or(0) == 0) return std::nullopt;
  return status_.external_address;
}

// The whole record is compared before and after, so writing the same values again counts as no
// change and set_status sends no event.
bool PortMap::change_status(const std::function<void(records::PortMappingStatus&)>& change) {
  const records::PortMappingStatus before = status_;
  change(status_);
  return !(before == status_);
}

void PortMap::hold(Standing standing) {
  standing_ = std::move(standing);
}

std::optional<Standing> PortMap::let_go() {
  // The exchange empties the member; a plain move would leave the optional engaged with a
  // moved-from grant, which a later release would take for a real one.
  return std::exchange(standing_, std::nullopt);
}

void PortMap::set_worker(async::TaskHandle worker) {
  worker_ = std::move(worker);
}

async::TaskHandle PortMap::take_worker() {
  return std::exchange(worker_, {});
}

bool PortMap::note_external(const AddrPort& external) {
  // Grants with the addresses A, A, B, B give false, false, true, false. The last address outlives
  // a worker, so a change across two reconciles is noticed too.
  const bool changed = last_external_ && *last_external_ != external;
  last_external_ = external;
  return changed;
}

}  // namespace marn::node

namespace marn::node {
namespace {

namespace asio = boost::asio;
using Udp = asio::ip::udp;
using records::PortMappingState;
using Status = records::PortMappingStatus;

// One day in seconds, the longest lifetime the node counts on. A router that grants a week is
// still asked again after twelve hours.
constexpr std::uint32_t kLifetimeCap = 86400;
constexpr const char* kBehindAnotherNat =
    "the router's own external address is not a public one: it is behind another router or the provider's shared "
    "address";

// Needs an IPv4 address. The worker passes the router that find_router has checked, and release
// passes one equal to it.
Udp::endpoint endpoint_of(const AddrPort& a) {
  return Udp::endpoint(asio::ip::address_v4(a.ipv4()), a.port);
}

std::string dotted(const std::array<std::uint8_t, 4>& ip) { return route::format_ipv4(ip); }

std::optional<std::array<std::uint8_t, 4>> parse_ipv4(const std::string& text) {
  auto parsed = AddrPort::parse(text + ":0");
  if (!parsed || parsed->family != AddrPort::Family::v4) return std::nullopt;
  return parsed->ipv4();
}

// A UDP socket bound to `client` with port 0, or nothing.
std::optional<Udp::socket> bind_towards(const asio::any_io_executor& executor, const std::array<std::uint8_t, 4>& client) {
  Udp::socket socket(executor);
  boost::system::error_code error;
  socket.open(Udp::v4(), error);
  // Binding to the client address makes requests leave from the address they name as the client,
  // which PCP requires. Port 0 lets the system choose a free port.
  if (!error) socket.bind(Udp::endpoint(asio::ip::address_v4(client), 0), error);
  if (error) return std::nullopt;
  return socket;
}

}  // namespace

PortMapping::PortMapping(PortMapConfig config, const std::filesystem::path& data_dir, std::uint16_t internal_port,
                         const CurrentSettings& settings, const quic::Endpoint& endpoint,
                         async::Channel<records::Event>& events, async::Clock& clock, const Runtime& runtime,
                         async::TaskGroup& tasks, Holder holder)
    : map_(std::move(config), data_dir, internal_port),
      settings_(settings),
      endpoint_(endpoint),
      events_(events),
      clock_(clock),
      runtime_(runtime),
      tasks_(tasks),
      holder_(std::move(holder)) {}

std::uint64_t PortMapping::unix_now() const { return async::unix_seconds(clock_.wall_now()); }

bool PortMapping::enabled() const { return settings_.snapshot().port_mapping_enabled; }

void PortMapping::set_off() {
  const std::uint16_t port = map_.internal_port();
  // Replacing the whole record drops the router, external address and error of the last run; only
  // the port is kept.
  set_status([port](Status& s) { s = Status{.internal_port = port}; });
}

asio::awaitable<std::optional<std::array<std::uint8_t, 4>>> PortMapping::default_gateway() {
  try {
    // Named first: GCC 12 destroys a temporary made inside a co_await expression twice.
    auto read_route = [] { return route::default_gateway_v4(); };
    co_return co_await on_pool(runtime_, std::move(read_route));
  } catch (const boost::system::system_error& e) {
    // An aborted worker stops here and reports nothing: an abort is never a missing router.
    if (e.code() == asio::error::operation_aborted) throw;
    // Other failures count as having no gateway, which the worker then shows as unsupported.
    co_return std::nullopt;
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

// Whatever happens here is not reported: a release that cannot be sent is skipped.
asio::awaitable<void> PortMapping::release(const Standing& standing) {
  const PortMapConfig& config = map_.config();
  const auto gateway = AddrPort::parse(standing.gateway);
  const auto found = co_await find_router();
  // The grant is given back only to the router that made it. When the computer has moved to
  // another network, the request would reach a router that knows nothing of it.
  if (!gateway || !found || found->router != *gateway) co_return;
  // An expired grant needs no request: one made at 1000 for 7200 seconds is skipped from 8200 on.
  if (standing.granted_at + standing.lifetime_secs <= unix_now()) co_return;
  // The grant may come from the note on disk, so its text is checked again before use.
  const auto nonce = standing.nonce_bytes();
  const auto client = parse_ipv4(standing.client);
  if (!nonce || !client) co_return;
  auto socket = bind_towards(co_await asio::this_coro::executor, *client);
  if (!socket) co_return;
  // At most the first two delays are used, or fewer when the list is shorter. The caller holds the
  // turn meanwhile, so a silent router delays a reconcile or stop less than the full list would.
  std::vector<std::chrono::milliseconds> timeouts(
      config.retry_delays.begin(), config.retry_delays.begin() + std::min<std::size_t>(2, config.retry_delays.size()));
  co_await portmap::unmap(clock_, *socket, endpoint_of(*gateway), standing.protocol, *client, standing.port, *nonce,
                          timeouts);
}

// The worker is stopped and joined first, so that no grant it was about to record slips by.
asio::awaitable<void> PortMapping::release_held() {
  async::TaskHandle worker = map_.take_worker();
  if (worker.valid()) {
    worker.abort();
    (void)co_await worker.join();
  }
  std::optional<Standing> held = map_.let_go();
  // Memory comes first. The note matters when this run holds nothing, as after a crash, when it
  // names the grant an earlier run left at the router.
  if (!held) held = map_.read_note();
  if (!held) co_return;
  co_await release(*held);
  // Deleted only after the release, so that a crash during its network waits leaves the note for
  // the next start. It goes even when the release was skipped.
  map_.write_note(std::nullopt);
}

// The new record has no external address or expiry, so mapped_external offers nothing from here
// on. The grant and its note are left alone, and the next release_held can still give them back.
void PortMapping::fail(PortMappingState state, std::optional<std::array<std::uint8_t, 4>> gateway,
                       std::string message) {
  const std::uint16_t port = map_.internal_port();
  set_status([&](Status& s) {
    s = Status{.state = state,
               .gateway = gateway,
               .internal_port = port,
               .last_error = MarnError::unreachable(message)};
  });
}

// Runs until it fails or is aborted. The unnamed parameter lives in the coroutine's frame and so
// keeps the node's block alive across each wait.
asio::awaitable<void> PortMapping::worker(std::shared_ptr<const void> /*held*/) {
  const std::uint16_t port = map_.internal_port();
  set_status([port](Status& s) { s = Status{.state = PortMappingState::asking, .internal_port = port}; });
  const auto found = co_await find_router();
  if (!found) {
    fail(PortMappingState::unsupported, std::nullopt, "this computer has no router on a local network to ask");
    co_return;
  }
  const auto gateway = found->router.ipv4();
  auto socket = bind_towards(co_await asio::this_coro::executor, found->client);
  if (!socket) {
    fail(PortMappingState::unsupported, gateway, "no socket towards the router");
    co_return;
  }
  // One nonce for the whole run: PCP ties a mapping to its nonce, so renewals and the later
  // release must carry the same one.
  const portmap::Nonce nonce = random_bytes<12>();
  const Udp::endpoint router = endpoint_of(found->router);
  std::optional<records::PortMapProtocol> in_use;
  while (true) {
    // Taken before the request, so that time spent on retries counts towards the renewal interval
    // instead of delaying it.
    const async::MonoTime cycle = clock_.now();
    const portmap::MapRequest request{.client = found->client,
                                      .internal_port = port,
                                      .nonce = nonce,
                                      .lifetime = map_.config().lifetime_secs,
                                      .timeouts = map_.config().retry_delays,
                                      .in_use = in_use};
    auto outcome = co_await portmap::map(clock_, *socket, router, request);
    if (!outcome) {
      // Before the first grant the error's own state is shown; after one, the state is failed
      // whatever the error says. Either way the worker ends, and the next reconcile starts a new
      // one.
      fail(in_use ? PortMappingState::failed : outcome.error().state, gateway, outcome.error().message);
      co_return;
    }
    const portmap::Grant grant = *outcome;
    const std::uint32_t lifetime = std::min(grant.lifetime, kLifetimeCap);
    in_use = grant.protocol;
    // Wall-clock time, because the note must still make sense to a later process; the sleep below
    // uses the monotonic clock.
    const std::uint64_t granted_at = unix_now();
    const AddrPort external = AddrPort::v4(grant.external_address, grant.external_port);
    Standing standing{.gateway = found->router.to_string(),
                      .client = dotted(found->client),
                      .protocol = grant.protocol,
                      .port = port,
                      .nonce = ids::hex(nonce),
                      .external = external.to_string(),
                      .granted_at = granted_at,
                      .lifetime_secs = lifetime};
    // The note is written before the status goes out, so a grant that has been announced has
    // already been offered to the disk.
    map_.write_note(standing);
    map_.hold(std::move(standing));
    const bool changed_now = map_.note_external(external);
    const bool public_address = diag::classify_v4(grant.external_address) == diag::AddressKind::public_;
    set_status([&](Status& s) {
      // Read before the record is overwritten. Once the address has changed from A to B, a renewal
      // that gives B again has changed_now false, yet the flag stays set until the address differs
      // or the status is reset.
      const bool still_changed = s.changed && s.external_address == external;
      s = Status{.state = public_address ? PortMappingState::mapped : PortMappingState::behind_another_nat,
                 .protocol = grant.protocol,
                 .gateway = gateway,
                 .external_address = external,
                 .internal_port = port,
                 .lifetime_secs = lifetime,
                 .expires_at = granted_at + lifetime,
                 .port_differs = grant.external_port != port,
                 .changed = changed_now || still_changed,
                 .last_error =
                     public_address ? std::nullopt : std::optional(MarnError::unreachable(kBehindAnotherNat))};
    });
    // Lifetime in seconds times 500 is half of it in milliseconds: 7200 seconds gives 3,600,000,
    // one hour after the cycle began. The other half is left for retries. A grant behind another
    // router is renewed as well.
    co_await clock_.sleep_until(cycle + std::chrono::milliseconds(static_cast<std::uint64_t>(lifetime) * 500));
  }
}

asio::awaitable<std::optional<Router>> PortMapping::find_router() {
  const PortMapConfig& config = map_.config();
  AddrPort router;
  if (config.router) {
    router = *config.router;
  } else {
    const auto gateway = co_await default_gateway();
    if (!gateway) co_return std::nullopt;
    const diag::AddressKind kind = diag::classify_v4(*gateway);
    // A public gateway address suggests there is no home router to ask, so only private and
    // link-local ones pass. A configured router skips this test.
    if (kind != diag::AddressKind::link_local && kind != diag::AddressKind::private_) co_return std::nullopt;
    router = AddrPort::v4(*gateway, portmap::kRouterPort);
  }
  if (router.family != AddrPort::Family::v4) co_return std::nullopt;
  const auto source = diag::route_source(router);
  // The source address becomes the client in the request and the address the socket is bound to,
  // so it must be a definite IPv4 address.
  if (!source || source->family != AddrPort::Family::v4 || source->is_unspecified()) co_return std::nullopt;
  co_return Router{router, source->ipv4()};
}

records::PortMappingStatus PortMapping::status() const {
  // Filled in on a copy: the remaining time shrinks every second, and keeping it in the stored
  // record would make change_status see changes that are none.
  Status status = map_.status();
  status.enabled = enabled();
  if (status.expires_at) {
    const std::uint64_t now = unix_now();
    status.lifetime_remaining_secs = *status.expires_at > now ? *status.expires_at - now : 0;
  }
  return status;
}

std::optional<AddrPort> PortMapping::mapped_external() const { return map_.mapped_external(unix_now()); }

void PortMapping::set_status(const std::function<void(records::PortMappingStatus&)>& change) {
  // The event carries status(), not the stored record, so listeners also get the enabled flag and
  // the remaining time.
  if (map_.change_status(change)) events_.send(records::Event(status()));
}

asio::awaitable<void> PortMapping::reconcile_now() {
  // Held to the end of the coroutine, so two reconciles cannot both start a worker and leave one
  // without a handle.
  auto turn = co_await map_.take_turn();
  co_await release_held();
  // Read after the release, whose network waits can be long, so a setting switched meanwhile is
  // obeyed.
  if (!enabled()) {
    set_off();
    co_return;
  }
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  // The worker outlives this coroutine and therefore gets its own hold on the block. Its handle is
  // kept so that the next release_held can abort and join it.
  map_.set_worker(async::spawn_task(executor, worker(holder_.hold())));
}

asio::awaitable<void> PortMapping::stop() {
  // Waits for a reconcile already under way, so the worker that one starts is found and stopped
  // here.
  auto turn = co_await map_.take_turn();
  co_await release_held();
  set_off();
}

asio::awaitable<void> PortMapping::reconcile_holding(std::shared_ptr<const void> /*held*/) { co_await reconcile_now(); }

void PortMapping::reconcile() {
  // Without a valid endpoint there is no executor to run the task on, so the call does nothing.
  if (!endpoint_.valid()) return;
  tasks_.spawn(endpoint_.executor(), reconcile_holding(holder_.hold()));
}

}  // namespace marn::node
