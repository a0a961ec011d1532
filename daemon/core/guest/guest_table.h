#pragma once
// The node's guest sessions, touched only on the node's event loop, and the sessions ended in
// this run, which the blocking pool's journal writes read too. Functions hand back copies.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "daemon/async/notify.h"
#include "daemon/common/result.h"
#include "daemon/core/guest/session.h"

namespace marn::node {
class Node;
}  // namespace marn::node

namespace marn::guest {

class GuestTable {
public:
  // Adds the session, or replaces the one with its id.
  void put(Session session);
  // The same for each.
  void put_all(std::map<std::string, Session> sessions);
  std::optional<Session> find(const std::string& session_id) const;
  bool contains(const std::string& session_id) const;
  std::optional<records::GuestInfo> info(const std::string& session_id) const;
  // Every session, in the order of their ids.
  std::vector<Session> snapshot() const;
  // Some session is with this device.
  bool knows(const DeviceId& device) const;
  std::uint32_t count() const;

  // Removes the session and hands it over.
  std::optional<Session> take(const std::string& session_id);
  // The same, only for a session this device joined as the guest.
  std::optional<Session> take_guest(const std::string& session_id);

  // Lists the transfer on its session, once; unknown sessions are ignored.
  void note_transfer(const std::string& session_id, const std::string& transfer_id);
  // A send of this device started on the session at `now`.
  void add_send(const std::string& session_id, const std::string& transfer_id, async::MonoTime now);
  // `running` moved by `delta` (never below 0), activity recorded at `now`, and the state of a
  // linked session following it. False when there is no such session.
  bool add_running(const std::string& session_id, std::int32_t delta, async::MonoTime now);

  struct Attached {
    std::optional<quic::Connection> replaced;  // the link it took the place of
    std::uint64_t generation = 0;
  };
  // The connection becomes the session's link; none when there is no such session.
  std::optional<Attached> attach(const std::string& session_id, quic::Connection link,
                                 std::optional<records::PathKind> path, async::MonoTime now);

  enum class Lost {
    stale,        // no such session, or its link was replaced since
    end_now,      // no interrupted session is kept
    interrupted,  // kept until the resume window closes
    redial,       // the same, and this side dials again
  };
  // The link of `generation` went; `window`: guest_resume_window_secs, `unix_now` in seconds.
  Lost lose_link(const std::string& session_id, std::uint64_t generation, std::uint32_t window, std::uint64_t unix_now);
  void stop_redialing(const std::string& session_id);

  // Woken on every change of a session (a link attached, a session ended); waiters take a
  // ticket before they look, then wait with it.
  async::Notify::Ticket listen() const { return changed_.listen(); }
  boost::asio::awaitable<void> wait(async::Notify::Ticket ticket) const { return changed_.wait(ticket); }
  void notify_changed() const { changed_.notify_all(); }

  void mark_pairing(const std::string& pairing_id);
  // Whether the pairing was started for a guest session; true once, then forgotten.
  bool take_pairing_mark(const std::string& pairing_id);

  // The pairing window was opened for a guest session; the window's next opening clears it
  // and the incoming request that takes the window swaps it out.
  void mark_window(bool guest) { window_for_guest_ = guest; }
  bool take_window() { return std::exchange(window_for_guest_, false); }

  // True when the sweeper was not running and now is.
  bool start_sweeping() { return !std::exchange(sweeping_, true); }
  // The sweeper stops once no session is left.
  bool stop_sweeping_if_empty();
  bool sweeping() const { return sweeping_; }

  // The session ended in this run: none of its journals may be written again.
  void mark_ended(const std::string& session_id);
  bool has_ended(const std::string& session_id) const;
  // Runs `write` (a journal write of the session's transfer) unless the session has ended in
  // this run, under the lock its discard takes, so that a discard never misses a journal
  // written beside it. `session` none: no guest part, nothing to guard.
  template <class F>
  auto write_unless_ended(const std::optional<std::string>& session, F&& write) -> decltype(write()) {
    if (!session) return write();
    std::lock_guard lock(journals_mu_);
    if (ended_.contains(*session)) return MarnError::make(ErrorCode::connection_lost, "the guest session has ended");
    return write();
  }

private:
  std::map<std::string, Session> sessions_;
  std::set<std::string> marks_;  // pairings started for a guest session
  async::Notify changed_;
  bool window_for_guest_ = false;
  bool sweeping_ = false;
  // Sessions ended in this run: their journals are discarded and none may be written again.
  // Shared by the event loop, which marks a session ended, and the blocking pool's journal writes.
  mutable std::mutex journals_mu_;
  std::set<std::string> ended_;
};

// The node's, owned by its guest sessions (guest/guests.h).
GuestTable& guest_table(const node::Node& node);

}  // namespace marn::guest
