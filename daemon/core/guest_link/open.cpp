#include "daemon/core/guest_link/open.h"

#include "daemon/core/guest/guest_table.h"
#include "daemon/core/guest/guests.h"
#include "daemon/core/guest_link/end.h"
#include "daemon/core/guest_link/link.h"
#include "daemon/core/guest_link/resume.h"
#include "daemon/core/invite/codes.h"
#include "daemon/core/pairing/code.h"
#include "daemon/core/node/core.h"
#include "daemon/core/pairing/pairing.h"
#include "daemon/core/pairing/sas.h"
#include "daemon/core/pairing/window.h"
#include "daemon/core/transfer/transfer_list.h"

namespace marn::guest_link {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kLifetimeSecs = 3600;

// GCC 12 resumes a coroutine whose `co_return` follows a co_await in the same if-condition
// once more after its end: the outcome is taken first.
boost::asio::awaitable<void> first_link(node::Node node, std::string session_id) {
  const bool linked = co_await guest_connect(node, session_id, kConnectLimit, true);
  if (linked) co_return;
  guest_end(node, session_id, records::EndReason::no_direct_path,
            MarnError::make(ErrorCode::unreachable, "no direct connection to the other device is possible from here"),
            false);
}

}  // namespace

Result<GuestInvitation> create_guest_invitation(const node::Node& node, const GuestWay& way) {
  if (std::holds_alternative<ByCode>(way)) {
    auto started = pairing::pairing(node).create_pairing_code();
    if (!started) return std::move(started).error();
    // The code task asks for the mark only once a joiner has typed the code it announces.
    guest::guests(node).mark_pairing(*started);
    return GuestInvitation{std::move(*started), std::nullopt, std::nullopt};
  }
  if (const auto* text = std::get_if<ByText>(&way)) {
    auto made = pairing::pairing(node).create_invitation_for(text->seconds, text->addresses, std::nullopt);
    if (!made) return std::move(made).error();
    guest::guests(node).mark_window(true);
    GuestInvitation out;
    out.invitation = invite::guest_invitation(*made);
    if (auto left = pairing::pairing(node).node_status().pairing_open_secs) out.seconds = *left;
    return out;
  }
  const auto& nearby = std::get<Nearby>(way);
  const std::uint32_t seconds = pairing::pairing(node).open_pairing_window(nearby.seconds, false, std::nullopt);
  guest::guests(node).mark_window(true);
  return GuestInvitation{std::nullopt, std::nullopt, seconds};
}

Result<std::string> join_guest(const node::Node& node, GuestJoin join) {
  Result<std::string> started = MarnError::make(ErrorCode::internal, "no way to join");
  if (auto* code = std::get_if<JoinByCode>(&join)) {
    started = pairing::pairing(node).pair_with_code(code->code);
  } else if (const auto* invitation = std::get_if<JoinByInvitation>(&join)) {
    auto inner = invite::pairing_text_of_guest(invitation->text);
    if (!inner) return std::move(inner).error();
    started = pairing::pairing(node).pair_with_invitation(*inner);
  } else if (const auto* nearby = std::get_if<JoinByShortId>(&join)) {
    started = pairing::pairing(node).pair_with_nearby(nearby->short_id);
  } else {
    const auto& addresses = std::get<JoinByAddresses>(join).addresses;
    started = pairing::pairing(node).pair_with_address(addresses);
  }
  if (!started) return started;
  // The pairing's task asks for the mark once it reaches the final steps, which takes a
  // network round trip at least: it is in place by then.
  guest::guests(node).mark_pairing(*started);
  return started;
}

Result<records::GuestInfo> guest_established(const node::Node& node, guest::PairingOutcome outcome) {
  if (!outcome.pair_secret) return MarnError::make(ErrorCode::internal, "the pairing made no secret for the guest session");
  guest::Bytes32 transcript = pairing::sas::guest_transcript(outcome.transcript);
  const DeviceId own = node.core().identity().device_id();
  const std::uint64_t now = async::unix_seconds(node.clock().wall_now());

  guest::Session s;
  s.session_id = guest::session_id_of(transcript);
  s.role = outcome.joiner ? records::GuestRole::guest : records::GuestRole::host;
  s.device_id = outcome.peer_id;
  s.fingerprint = outcome.peer_id.fingerprint();
  s.name = outcome.peer_name;
  s.os = outcome.peer_os;
  s.addresses = outcome.addresses;
  s.dialer = outcome.connection ? outcome.joiner : own < outcome.peer_id;
  s.key = session_key(*outcome.pair_secret, transcript);
  secure_zero(transcript.data(), transcript.size());
  s.created_at = now;
  s.expires_at = now + kLifetimeSecs;
  s.last_active = node.clock().now();
  const std::string id = s.session_id;
  records::GuestInfo made = s.info();
  guest::guest_table(node).put(std::move(s));
  start_sweeper(node);
  transfer::transfer_list(node).refresh_activity();
  if (outcome.connection) {
    guest_attach(node, id, *outcome.connection);
  } else {
    node.core().tasks().spawn(node.core().endpoint().executor(), first_link(node, id));
  }
  return guest::guests(node).info(id).value_or(std::move(made));
}

}  // namespace marn::guest_link
