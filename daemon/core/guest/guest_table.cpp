/*
 * Keeps the guest sessions in a map by session id and carries each through the life of its link.
 * attach installs a connection and hands out a generation number; lose_link accepts a loss only
 * with that number, then answers whether the session ends, waits or is dialled again. Lookups
 * return copies, so later field changes go through these methods. Only the set of ended sessions
 * is locked; the rest relies on its callers sharing one thread.
 */
#include "daemon/core/guest/guest_table.h"

#include <algorithm>

namespace marn::guest {

void GuestTable::put(Session session) {
  // Copied out first, because the session holding the id is moved in the same call.
  std::string id = session.session_id;
  sessions_.insert_or_assign(std::move(id), std::move(session));
}

void GuestTable::put_all(std::map<std::string, Session> sessions) {
  // Stored under the map's key, not the session's own id field, so the two must agree.
  for (auto& [id, session] : sessions) sessions_.insert_or_assign(id, std::move(session));
}

std::optional<Session> GuestTable::find(const std::string& session_id) const {
  auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return std::nullopt;
  return it->second;
}

bool GuestTable::contains(const std::string& session_id) const {
  return sessions_.contains(session_id);
}

std::optional<records::GuestInfo> GuestTable::info(const std::string& session_id) const {
  auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return std::nullopt;
  return it->second.info();
}

std::vector<Session> GuestTable::snapshot() const {
  std::vector<Session> out;
  out.reserve(sessions_.size());
  for (const auto& [id, session] : sessions_) out.push_back(session);
  return out;
}

bool GuestTable::knows(const DeviceId& device) const {
  return std::any_of(sessions_.begin(), sessions_.end(),
                     [&](const auto& entry) { return entry.second.device_id == device; });
}

std::uint32_t GuestTable::count() const {
  return static_cast<std::uint32_t>(sessions_.size());
}

std::optional<Session> GuestTable::take(const std::string& session_id) {
  auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return std::nullopt;
  // Moved out before the erase, which destroys the table's entry.
  std::optional<Session> taken(std::move(it->second));
  sessions_.erase(it);
  return taken;
}

std::optional<Session> GuestTable::take_guest(const std::string& session_id) {
  auto it = sessions_.find(session_id);
  // A session in the host role gives the same empty answer as an unknown id, but stays in the
  // table.
  if (it == sessions_.end() || it->second.role != records::GuestRole::guest) return std::nullopt;
  std::optional<Session> taken(std::move(it->second));
  sessions_.erase(it);
  return taken;
}

void GuestTable::note_transfer(const std::string& session_id, const std::string& transfer_id) {
  auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return;
  auto& transfers = it->second.transfers;
  if (std::find(transfers.begin(), transfers.end(), transfer_id) == transfers.end()) transfers.push_back(transfer_id);
}

void GuestTable::add_send(const std::string& session_id, const std::string& transfer_id, async::MonoTime now) {
  auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return;
  it->second.transfers.push_back(transfer_id);
  it->second.last_active = now;
}

bool GuestTable::add_running(const std::string& session_id, std::int32_t delta, async::MonoTime now) {
  auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return false;
  Session& s = it->second;
  // With 1 running, a delta of -2 gives 0, not -1, so a surplus decrement does not swallow the
  // next increment.
  s.running = std::max(0, s.running + delta);
  s.last_active = now;
  // Without a link the state stays as it was, so an interrupted session is not reported ready when
  // its last transfer stops.
  if (s.link) s.state = s.running > 0 ? records::GuestState::transferring : records::GuestState::ready;
  return true;
}

std::optional<GuestTable::Attached> GuestTable::attach(const std::string& session_id, quic::Connection link,
                                                       std::optional<records::PathKind> path, async::MonoTime now) {
  auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return std::nullopt;
  Session& s = it->second;
  // The old link moves out before the new one is stored. A counter at its initial 0 gives the
  // first link generation 1.
  Attached out{.replaced = std::move(s.link), .generation = ++s.link_generation};
  s.link = std::move(link);
  s.state = s.running > 0 ? records::GuestState::transferring : records::GuestState::ready;
  s.path = path;
  s.resume_until.reset();
  s.last_active = now;
  s.redialing = false;
  return out;
}

GuestTable::Lost GuestTable::lose_link(const std::string& session_id, std::uint64_t generation, std::uint32_t window,
                                       std::uint64_t unix_now) {
  auto it = sessions_.find(session_id);
  // If attach has replaced link 1 with link 2, a late report for 1 stops here and leaves the new
  // link alone.
  if (it == sessions_.end() || it->second.link_generation != generation) return Lost::stale;
  Session& s = it->second;
  s.link.reset();
  s.path.reset();
  // The session is still in the table at this point; removing it is left to the caller.
  if (window == 0) return Lost::end_now;
  s.state = records::GuestState::interrupted;
  s.resume_until = unix_now + window;
  // A restored session waits for the other side instead.
  if (!s.dialer || s.redialing || s.restored) return Lost::interrupted;
  // Until attach or stop_redialing clears this, a further loss answers interrupted, so two redials
  // do not run side by side.
  s.redialing = true;
  return Lost::redial;
}

void GuestTable::stop_redialing(const std::string& session_id) {
  if (auto it = sessions_.find(session_id); it != sessions_.end()) it->second.redialing = false;
}

void GuestTable::mark_pairing(const std::string& pairing_id) {
  marks_.insert(pairing_id);
}

bool GuestTable::take_pairing_mark(const std::string& pairing_id) {
  return marks_.erase(pairing_id) > 0;
}

bool GuestTable::stop_sweeping_if_empty() {
  if (!sessions_.empty()) return false;
  // Lowered only with the table empty, so that start_sweeping can answer true again for a later
  // session.
  sweeping_ = false;
  return true;
}

void GuestTable::mark_ended(const std::string& session_id) {
  // Waits for any guarded journal write in progress; those that come after the insert are refused.
  std::lock_guard lock(journals_mu_);
  ended_.insert(session_id);
}

bool GuestTable::has_ended(const std::string& session_id) const {
  std::lock_guard lock(journals_mu_);
  return ended_.contains(session_id);
}

}  // namespace marn::guest
