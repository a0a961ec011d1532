// The held links to paired devices: at most one open QUIC connection per device, watched
// until it closes.
#include "daemon/core/reach/reach.h"

#include "daemon/core/session/session.h"
#include "daemon/core/trust/trust.h"

namespace marn::reach {
namespace {

records::Event connect_event(const DeviceId& id, records::ConnectState state, std::optional<records::PathKind> path) {
  return records::Event(records::ConnectUpdate{id, state, path, std::nullopt, std::nullopt});
}

}  // namespace

// Runs as a task for each held link. The unused first parameter keeps its block held while the
// coroutine is suspended, so the members used after the wait still exist.
boost::asio::awaitable<void> Reach::watch_link(std::shared_ptr<const void> /*held*/, DeviceId id,
                                               quic::Connection connection, std::uint64_t serial) {
  co_await connection.closed();
  // release_link is false when the link was replaced or dropped meanwhile, and then no event goes
  // out.
  if (release_link(id, serial)) emit(connect_event(id, records::ConnectState::disconnected, std::nullopt));
}

void Reach::hold_link(const DeviceId& id, quic::Connection connection, records::PathKind path) {
  trust_.note_connected(id, session::remote_of(connection));
  // The link is entered before the queue is kicked and the event emitted, so whoever reacts to
  // either already finds it.
  const std::uint64_t serial = enter_link(id, connection, path);
  trust_.emit_devices();
  steps_.kick(id);
  emit(connect_event(id, records::ConnectState::connected, path));
  own_task(async::spawn_task(endpoint_.executor(), watch_link(holder_.hold(), id, std::move(connection), serial)));
}

boost::asio::awaitable<void> Reach::join_tasks() {
  // The list is moved out first because own_task may change tasks_ while a join is suspended. All
  // are aborted before the first join, so they wind down together.
  const std::vector<async::TaskHandle> tasks = std::exchange(tasks_, {});
  for (const async::TaskHandle& task : tasks) task.abort();
  for (const async::TaskHandle& task : tasks) co_await task.join();
}

}  // namespace marn::reach
