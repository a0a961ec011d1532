#include "daemon/core/reach/dial_all.h"

#include <optional>
#include <utility>

#include "daemon/async/channel.h"
#include "daemon/async/task.h"
#include "daemon/async/within.h"
#include "daemon/core/peer/tls.h"
#include "daemon/core/reach/reach.h"
#include "daemon/core/session/session.h"

namespace marn::reach {
namespace {

// What one dial ended with; none when it was passed over or ended without a result.
using DialEnd = std::optional<Result<Dialed>>;

boost::asio::awaitable<DialEnd> dial_one(quic::Endpoint endpoint, async::Clock& clock, AddrPort address,
                                         quic::DialOptions options) {
  std::optional<DeviceId> expected;
  if (options.expected) expected = DeviceId(*options.expected);
  auto dialled =
      co_await async::within(clock, kDialAddressLimit, endpoint.dial(session::to_quic(address), std::move(options)));
  if (!dialled || (!*dialled && went_unanswered(dialled->error()))) {
    co_return MarnError::make(ErrorCode::unreachable, address.to_string() + " did not answer");
  }
  if (!*dialled) {
    quic::CloseInfo info = std::move(dialled->error());
    if (refused_at_once(info)) co_return std::nullopt;
    co_return peer::dial_error(std::move(info), expected.has_value());
  }
  quic::Connection connection = std::move(**dialled);
  auto answered = peer::peer_device_id(connection);
  if (expected && (!answered || *answered != *expected)) {
    connection.close(kCloseNotTheDevice, "");
    co_return peer::identity_mismatch_error();
  }
  co_return Dialed{std::move(connection), address};
}

// Aborts the dials still running when the caller leaves, by a win or by its own abort.
struct DialSet {
  std::vector<async::TaskHandle> tasks;
  ~DialSet() {
    for (const async::TaskHandle& task : tasks) task.abort();
  }
};

}  // namespace

MarnError no_address_answered() {
  return MarnError::make(ErrorCode::unreachable, "direct connection unavailable: no address of the device answered");
}

boost::asio::awaitable<Result<Dialed>> Reach::dial_all(std::vector<AddrPort> addresses, quic::DialOptions options) {
  async::Channel<DialEnd> ends;
  DialSet set;
  for (const AddrPort& address : addresses) {
    // An aborted dial may still be unwinding once the caller left: it holds the block.
    auto body = [](std::shared_ptr<const void> /*held*/, quic::Endpoint endpoint, async::Clock& clock, AddrPort to,
                   quic::DialOptions how, async::Channel<DialEnd> told) -> boost::asio::awaitable<void> {
      DialEnd end = co_await dial_one(std::move(endpoint), clock, to, std::move(how));
      told.send(std::move(end));
    };
    // A dial that is aborted or fails inside still counts as ended, without a result.
    async::TaskEndHook on_end = [ends](async::TaskEnd how, const std::string&) {
      if (how != async::TaskEnd::completed) ends.send(std::nullopt);
    };
    set.tasks.push_back(async::spawn_task(
        endpoint_.executor(), body(holder_.hold(), endpoint_, clock_, address, options, ends), std::move(on_end)));
  }

  MarnError kept = no_address_answered();
  for (std::size_t finished = 0; finished < set.tasks.size(); ++finished) {
    std::optional<DialEnd> end = co_await ends.receive();
    if (!end || !*end) continue;
    Result<Dialed>& result = **end;
    if (result) {
      for (const async::TaskHandle& task : set.tasks) task.abort();
      // A second handshake that completed before its abort is not wanted.
      while (auto late = ends.try_receive()) {
        if (*late && **late) (**late)->connection.close(0, "");
      }
      co_return std::move(result);
    }
    if (kept.code != ErrorCode::identity_mismatch) kept = std::move(result).error();
  }
  co_return kept;
}

boost::asio::awaitable<Result<Dialed>> Reach::dial_device(DeviceId device, std::vector<AddrPort> addresses) {
  quic::DialOptions options = peer::client_config_seeing(device, nullptr);
  co_return co_await dial_all(std::move(addresses), std::move(options));
}

}  // namespace marn::reach
