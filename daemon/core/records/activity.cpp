/*
 * Condenses the list of transfers into the counts and the single overall state of an Activity,
 * derives a QuitReport from it, and writes both as JSON. count_activity sorts each transfer by
 * direction into count_send or count_receive, adds the waiting pairings and guest sessions, and
 * only then picks the state, since that depends on the final counts. The functions keep nothing
 * between calls.
 */
#include "daemon/core/records/activity.h"

#include "daemon/core/records/record_json.h"
#include "daemon/core/records/transfer_json.h"

namespace marn::json {
// Has to stand before the tables below, as a specialization must be declared before its first use.
template <>
struct Codec<records::ActivityState> : EnumCodec<records::ActivityState, records::kActivityStateNames> {};
}  // namespace marn::json

namespace marn::records {
namespace {

using json::field;
using A = Activity;
using Q = QuitReport;

const auto kActivityTable =
    json::table<A>({}, field("state", &A::state), field("sending", &A::sending), field("receiving", &A::receiving),
                   field("offers_waiting", &A::offers_waiting), field("pairings_waiting", &A::pairings_waiting),
                   field("queued", &A::queued), field("needs_attention", &A::needs_attention),
                   field("active_sending", &A::active_sending), field("active_receiving", &A::active_receiving),
                   field("keep_awake", &A::keep_awake), field("guest_sessions", &A::guest_sessions));
// Stops the build when a row is added or lost without this number being changed. It does not
// notice a new member of Activity that has no row.
static_assert(decltype(kActivityTable)::size == 11);

const auto kQuitReportTable =
    json::table<Q>({}, field("would_interrupt", &Q::would_interrupt), field("active_transfers", &Q::active_transfers),
                   field("queued", &Q::queued), field("offers_waiting", &Q::offers_waiting),
                   field("guest_sessions", &Q::guest_sessions), field("queue_persisted", &Q::queue_persisted));

bool is_data_state(TransferState s) {
  return s == TransferState::transferring || s == TransferState::resuming || s == TransferState::verifying_integrity;
}

// A send still waiting for the other side's answer counts as sending, while one waiting for the
// device, or paused, counts as queued. States not named here count nowhere.
void count_send(Activity& a, const TransferGlance& t) {
  switch (t.state) {
    case TransferState::connecting:
    case TransferState::awaiting_acceptance:
    case TransferState::transferring:
    case TransferState::resuming:
    case TransferState::verifying_integrity:
      ++a.sending;
      if (is_moving(t.state, t.live)) ++a.active_sending;
      break;
    case TransferState::waiting_for_device:
    case TransferState::checking_availability:
    case TransferState::paused: ++a.queued; break;
    case TransferState::needs_attention: ++a.needs_attention; break;
    default: break;
  }
}

// Differs from count_send for the same state: waiting for the device counts as receiving instead
// of queued, and so does needs_attention, which here does not raise the count of that name. An
// unanswered offer counts only as waiting.
void count_receive(Activity& a, const TransferGlance& t) {
  switch (t.state) {
    case TransferState::waiting_for_device:
    case TransferState::checking_availability:
    case TransferState::connecting:
    case TransferState::transferring:
    case TransferState::resuming:
    case TransferState::verifying_integrity:
    case TransferState::needs_attention:
      ++a.receiving;
      if (is_moving(t.state, t.live)) ++a.active_receiving;
      break;
    case TransferState::awaiting_acceptance: ++a.offers_waiting; break;
    default:  // paused and the finished states count nowhere
      break;
  }
}

}  // namespace

// The enumerator's value is the index, so the names must stand in the order of the enum.
std::string_view name_of(ActivityState v) { return kActivityStateNames[static_cast<std::size_t>(v)]; }

// `live` separates the two kinds of count: of two sends in `transferring` with one live, `sending`
// is 2 and `active_sending` is 1.
bool is_moving(TransferState state, bool live) { return live && is_data_state(state); }

Activity count_activity(std::span<const TransferGlance> transfers, std::uint32_t pairings_waiting,
                        std::uint32_t guest_sessions) {
  Activity a;
  for (const auto& t : transfers) {
    if (t.direction == Direction::send) {
      count_send(a, t);
    } else {
      count_receive(a, t);
    }
  }
  a.pairings_waiting = pairings_waiting;
  a.guest_sessions = guest_sessions;
  // Follows moving transfers only, so a connecting transfer or a waiting offer does not keep the
  // device awake.
  a.keep_awake = a.active_sending + a.active_receiving != 0;
  // 64-bit sums: the u32 counts cannot wrap past zero here.
  if (std::uint64_t{a.offers_waiting} + a.pairings_waiting + a.needs_attention > 0) {
    // The first match wins: one waiting offer beside five running transfers still gives
    // needs_attention. Queued sends show only when nothing is sending or receiving.
    a.state = ActivityState::needs_attention;
  } else if (std::uint64_t{a.sending} + a.receiving > 0) {
    a.state = ActivityState::transferring;
  } else if (a.queued > 0) {
    a.state = ActivityState::waiting_for_device;
  } else {
    a.state = ActivityState::idle;
  }
  return a;
}

QuitReport make_quit_report(const Activity& activity, std::vector<TransferInfo> active_transfers,
                            bool queue_persisted) {
  QuitReport r;
  // Must be worked out before active_transfers is moved from on the next line. Queued sends alone
  // do not count as an interruption; they are only reported, together with queue_persisted.
  r.would_interrupt = !active_transfers.empty() || activity.offers_waiting > 0 || activity.guest_sessions > 0;
  r.active_transfers = std::move(active_transfers);
  r.queued = activity.queued;
  r.offers_waiting = activity.offers_waiting;
  r.guest_sessions = activity.guest_sessions;
  r.queue_persisted = queue_persisted;
  return r;
}

}  // namespace marn::records

namespace marn::json {

// Defined here because the table has internal linkage and can be named in this file only.
Outcome Codec<records::Activity>::write(const records::Activity& v, const WriteContext& ctx, Value& out) {
  return RecordCodec<records::kActivityTable>::write(v, ctx, out);
}

Outcome Codec<records::QuitReport>::write(const records::QuitReport& v, const WriteContext& ctx, Value& out) {
  return RecordCodec<records::kQuitReportTable>::write(v, ctx, out);
}

}  // namespace marn::json
