/*
 * Ends guest sessions when their time is over and brings the guest's own sessions back after a
 * restart. At start-up the journals on disk are gathered into one interrupted session per session
 * id and put in the table. A single sweeper task then judges a snapshot of the table once per
 * period and ends the sessions that have a reason to end. It stops when the table is empty, so
 * code that adds sessions has to start it again afterwards.
 */
#include "daemon/core/guest_link/resume.h"

#include <chrono>
#include <map>
#include <utility>
#include <vector>

#include "daemon/core/guest/guest_table.h"
#include "daemon/core/guest/guests.h"
#include "daemon/core/guest_link/end.h"
#include "daemon/core/guest_link/guest_link.h"
#include "daemon/core/guest_link/link.h"
#include "daemon/core/placement/journal.h"
#include "daemon/platform/secret_bytes.h"

namespace marn::guest_link {
namespace {

using namespace std::chrono_literals;

constexpr auto kSweepPeriod = 1s;

// Holds only a weak reference: the node may go while it sleeps, and `link` and `table` with it.
boost::asio::awaitable<void> guest_sweeper(std::weak_ptr<const void> holder, std::shared_ptr<async::Clock> clock,
                                           GuestLink& link, guest::GuestTable& table) {
  for (;;) {
    co_await clock->sleep_for(kSweepPeriod);
    // Locked before `link` and `table` are touched and released at the end of the round, so the
    // node is not kept alive through the sleep.
    const std::shared_ptr<const void> held = holder.lock();
    if (!held) co_return;
    const std::uint64_t now = async::unix_seconds(clock->wall_now());
    const async::MonoTime mono = clock->now();
    // Only ids and reasons are kept: the snapshot, with its copies of the sessions, is gone before
    // the first session is ended.
    std::vector<std::pair<std::string, records::EndReason>> ending;
    for (const guest::Session& session : table.snapshot())
      if (auto reason = sweep_reason(session, now, mono)) ending.emplace_back(session.session_id, *reason);
    for (const auto& [id, reason] : ending) link.end(id, reason, std::nullopt, true);
    // The check and the stop are one call on the table; as two, a session put in between could be
    // left without a sweeper.
    if (table.stop_sweeping_if_empty()) co_return;
  }
}

// None for a text with an upper-case digit or one that unhex turns down; restore then gives up the
// record.
std::optional<guest::SessionKey> key_of(std::string_view text) {
  // Lower-case only, as it was written.
  for (char c : text)
    if (c >= 'A' && c <= 'F') return std::nullopt;
  auto bytes = ids::unhex(text);
  if (!bytes) return std::nullopt;
  guest::SessionKey key(*bytes);
  // The key has its own copy by now, and the decoded bytes would otherwise stay behind in memory.
  secure_zero(bytes->data(), bytes->size());
  return key;
}

}  // namespace

// Its outcome is not awaited: a failed attempt leaves the session interrupted.
boost::asio::awaitable<void> GuestLink::resume_attempt(std::shared_ptr<const void> /*held*/, std::string session_id) {
  (void)co_await connect(session_id, kConnectLimit, false);
}

// The order decides the reason: a session past both limits ends as expired. Both limits are
// inclusive, so one with expires_at 5000 ends at 5000, not 5001.
std::optional<records::EndReason> sweep_reason(const guest::Session& s, std::uint64_t now, async::MonoTime mono) {
  if (now >= s.expires_at) return records::EndReason::expired;
  if (s.resume_until && now >= *s.resume_until) return records::EndReason::resume_window_over;
  // A last activity ahead of the clock counts as not idle.
  if (s.running == 0 && s.link && mono >= s.last_active && mono - s.last_active >= kIdleLimit)
    return records::EndReason::idle;
  // A session with a running transfer or without a link does not count as idle, however long ago
  // it was active.
  return std::nullopt;
}

void GuestLink::start_sweeper() {
  if (!guests_.table().start_sweeping()) return;
  spawn(guest_sweeper(holder_(), clock_, *this, guests_.table()));
}

void GuestLink::restore() {
  const std::uint64_t now = unix_now();
  std::map<std::string, guest::Session> built;
  for (placement::journal::Record& record : placement::journal::guest_records(data_dir_)) {
    // Relies on guest_records to return only records whose header has a guest part.
    const placement::journal::GuestJournal& part = *record.header.guest;
    std::optional<guest::SessionKey> key = key_of(part.key);
    if (!key || record.complete || part.resume_until <= now) {
      // Tested before the other two grounds, so a complete record goes through remove even if its
      // key is unreadable or its window is over.
      if (record.complete) {
        placement::journal::remove(data_dir_, record.header.transfer_id);
      } else {
        placement::journal::discard(data_dir_, record);
      }
      continue;
    }
    // Records with the same session id share one session: the first fills in its members, and
    // later ones add only their transfer id to the two lists.
    auto [it, fresh] = built.try_emplace(part.session_id);
    guest::Session& s = it->second;
    if (fresh) {
      s.session_id = part.session_id;
      // Not read from the record: these are journals of incoming transfers, and only the host
      // sends.
      s.role = records::GuestRole::guest;
      s.device_id = record.header.device_id;
      s.fingerprint = s.device_id.fingerprint();
      s.name = part.host_name;
      s.os = part.host_os;
      for (const std::string& text : part.addresses)
        if (auto address = AddrPort::parse(text)) s.addresses.push_back(*address);
      s.dialer = part.dialer;
      s.key = *key;
      s.state = records::GuestState::interrupted;
      s.created_at = record.header.created_at;
      // Both limits get the same time, so while they stay equal sweep_reason reports expired and
      // not resume_window_over.
      s.expires_at = part.resume_until;
      s.resume_until = part.resume_until;
      s.restored_transfers.emplace();
      s.restored = true;
      s.last_active = clock_->now();
    }
    s.transfers.push_back(record.header.transfer_id);
    s.restored_transfers->push_back(record.header.transfer_id);
  }
  if (built.empty()) return;
  guests_.table().put_all(std::move(built));
  start_sweeper();
}

Result<void> GuestLink::resume_session(const std::string& session_id) {
  const std::optional<guest::Session> s = guests_.table().find(session_id);
  if (!s) return no_such_session();
  if (s->state != records::GuestState::interrupted)
    return MarnError::make(ErrorCode::invalid_request, "this guest session is not interrupted");
  // On the side that does not dial nothing is started, yet the call succeeds. On the dialling side
  // success means only that an attempt began.
  if (s->dialer) spawn(resume_attempt(holder_.hold(), session_id));
  return Result<void>{};
}

}  // namespace marn::guest_link
