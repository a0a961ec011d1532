/*
 * Turns the user's choice of how to open or join a guest session into a pairing call, and a
 * finished pairing into a stored session. Inviting and joining only start a pairing and mark it,
 * or the pairing window, as meant for a guest; the session itself appears later, when the
 * pairing's outcome arrives. The session is put in the guest table first, then the sweeper is
 * started, and last the pairing's own connection is attached or a task is spawned to make one.
 */
#include "daemon/core/guest_link/open.h"

#include "daemon/core/guest/guest_table.h"
#include "daemon/core/guest/guests.h"
#include "daemon/core/guest_link/guest_link.h"
#include "daemon/core/identity/identity.h"
#include "daemon/core/invite/codes.h"
#include "daemon/core/pairing/code.h"
#include "daemon/core/pairing/pairing.h"
#include "daemon/core/pairing/sas.h"
#include "daemon/core/pairing/window.h"
#include "daemon/core/transfer/transfer_list.h"

namespace marn::guest_link {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kLifetimeSecs = 3600;

}  // namespace

// GCC 12 resumes a coroutine whose `co_return` follows a co_await in the same if-condition
// once more after its end: the outcome is taken first.
boost::asio::awaitable<void> GuestLink::first_link(std::shared_ptr<const void> /*held*/, std::string session_id) {
  const bool linked = co_await connect(session_id, kConnectLimit, true);
  if (linked) co_return;
  // A first link that fails ends the session; resume_attempt in resume.cpp drops the outcome of
  // its connect instead.
  end(session_id, records::EndReason::no_direct_path,
      MarnError::make(ErrorCode::unreachable, "no direct connection to the other device is possible from here"), false);
}

Result<GuestInvitation> GuestLink::create_invitation(const GuestWay& way) {
  if (std::holds_alternative<ByCode>(way)) {
    auto started = pairing_.create_pairing_code();
    if (!started) return std::move(started).error();
    // The code task asks for the mark only once a joiner has typed the code it announces.
    guests_.mark_pairing(*started);
    return GuestInvitation{std::move(*started), std::nullopt, std::nullopt};
  }
  if (const auto* text = std::get_if<ByText>(&way)) {
    auto made = pairing_.create_invitation_for(text->seconds, text->addresses, std::nullopt);
    if (!made) return std::move(made).error();
    guests_.mark_window(true);
    GuestInvitation out;
    out.invitation = invite::guest_invitation(*made);
    // Read back from the pairing status, since the request may name no time; stays empty if no
    // window is reported open.
    if (auto left = pairing_.node_status().pairing_open_secs) out.seconds = *left;
    return out;
  }
  const auto& nearby = std::get<Nearby>(way);
  const std::uint32_t seconds = pairing_.open_pairing_window(nearby.seconds, false, std::nullopt);
  guests_.mark_window(true);
  return GuestInvitation{std::nullopt, std::nullopt, seconds};
}

Result<std::string> GuestLink::join(GuestJoin way) {
  // A placeholder: each branch below replaces it or returns.
  Result<std::string> started = MarnError::make(ErrorCode::internal, "no way to join");
  if (auto* code = std::get_if<JoinByCode>(&way)) {
    // Reached through a non-const pointer, unlike the other ways, because the code is overwritten
    // once read.
    started = pairing_.pair_with_code(code->code);
  } else if (const auto* invitation = std::get_if<JoinByInvitation>(&way)) {
    auto inner = invite::pairing_text_of_guest(invitation->text);
    if (!inner) return std::move(inner).error();
    started = pairing_.pair_with_invitation(*inner);
  } else if (const auto* nearby = std::get_if<JoinByShortId>(&way)) {
    started = pairing_.pair_with_nearby(nearby->short_id);
  } else {
    const auto& addresses = std::get<JoinByAddresses>(way).addresses;
    started = pairing_.pair_with_address(addresses);
  }
  if (!started) return started;
  // The pairing's task asks for the mark once it reaches the final steps, which takes a
  // network round trip at least: it is in place by then.
  guests_.mark_pairing(*started);
  return started;
}

Result<records::GuestInfo> GuestLink::established(guest::PairingOutcome outcome) {
  // Checked first, so that a pairing without a secret leaves nothing in the table.
  if (!outcome.pair_secret) return MarnError::make(ErrorCode::internal, "the pairing made no secret for the guest session");
  guest::Bytes32 transcript = pairing::sas::guest_transcript(outcome.transcript);
  const DeviceId own = identity_.device_id();
  const std::uint64_t now = unix_now();

  guest::Session s;
  s.session_id = guest::session_id_of(transcript);
  s.role = outcome.joiner ? records::GuestRole::guest : records::GuestRole::host;
  s.device_id = outcome.peer_id;
  s.fingerprint = outcome.peer_id.fingerprint();
  s.name = outcome.peer_name;
  s.os = outcome.peer_os;
  s.addresses = outcome.addresses;
  // One side has to dial and the other to wait. With a connection from the pairing the joiner is
  // the dialler; without one it is the smaller device id. For ids A < B the test is true on A and
  // false on B, so the two do not both dial.
  s.dialer = outcome.connection ? outcome.joiner : own < outcome.peer_id;
  s.key = session_key(*outcome.pair_secret, transcript);
  secure_zero(transcript.data(), transcript.size());
  s.created_at = now;
  // A session made at 1000 expires at 4600, and sweep_reason ends it from that second on.
  s.expires_at = now + kLifetimeSecs;
  // Idleness is measured on the monotonic clock, so a change of the system time does not alter it,
  // unlike the two Unix times above.
  s.last_active = clock_->now();
  const std::string id = s.session_id;
  // Taken before the session is moved away; it is the answer if the table no longer has the
  // session at the end.
  records::GuestInfo made = s.info();
  guests_.table().put(std::move(s));
  // Comes after the put, because the sweeper stops itself when it finds the table empty.
  start_sweeper();
  transfers_.refresh_activity();
  if (outcome.connection) {
    attach(id, *outcome.connection);
  } else {
    spawn(first_link(holder_.hold(), id));
  }
  return guests_.info(id).value_or(std::move(made));
}

}  // namespace marn::guest_link
