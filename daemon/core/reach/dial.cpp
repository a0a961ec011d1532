/*
 * Dials a device's addresses one after another and turns the results into records. dial_report
 * walks the list and has dial_address try each entry under its own time limit, stopping at the
 * first connection that passes the identity check. The finished report then feeds two places:
 * record_attempt keeps it as the device's last attempt, and note_dial_failure passes a failure on
 * to trust. Because the dials run in sequence, silent addresses add up: three of them take up to
 * 24 seconds.
 */
#include "daemon/core/reach/dial.h"

#include <utility>

#include "daemon/async/within.h"
#include "daemon/core/peer/tls.h"
#include "daemon/core/reach/reach.h"
#include "daemon/core/session/session.h"
#include "daemon/core/trust/trust.h"

namespace marn::reach {
namespace {

using records::AttemptResult;

bool is_mismatch(const MarnError& e) { return e.code == ErrorCode::identity_mismatch; }

}  // namespace

bool refused_at_once(const quic::CloseInfo& info) {
  // A transport error counts as a refusal only with code 0, frame type 0 and no rejected
  // certificate. Without the last test, a dial that ended over the peer's certificate could be
  // reported as one that never started.
  return info.kind == quic::CloseKind::local || (info.kind == quic::CloseKind::transport_error && info.code == 0 &&
                                                 info.frame_type == 0 && !info.certificate_rejected);
}

bool went_unanswered(const quic::CloseInfo& info) {
  return info.kind == quic::CloseKind::handshake_timeout || info.kind == quic::CloseKind::idle_timeout;
}

boost::asio::awaitable<AddressDial> Reach::dial_address(AddrPort address, std::optional<DeviceId> expected) {
  AddressDial out{{}, MarnError::unreachable("no address answered"), true};
  out.entry.address = address;
  out.entry.kind = records::path_kind_of(address);
  const std::string shown = address.to_string();
  // The slot lets a failed handshake still tell which device answered. With no device expected
  // there is nothing to mismatch, so it stays null.
  auto slot = expected ? std::make_shared<peer::SeenSlot>() : nullptr;
  quic::DialOptions options = peer::client_config_seeing(expected, slot);

  // Two layers come back: the outer one is empty when kDialAddressLimit ran out, the inner one
  // holds either the connection or the reason the dial closed.
  auto dialled = co_await async::within(clock_, kDialAddressLimit,
                                        endpoint_.dial(session::to_quic(address), std::move(options)));
  // The layer's own handshake and idle limits may end the wait before ours: nobody answered
  // either way.
  if (!dialled || (!*dialled && went_unanswered(dialled->error()))) {
    out.entry.result = AttemptResult::no_answer;
    out.outcome = MarnError::unreachable(shown + " did not answer");
    co_return out;
  }
  if (!*dialled) {
    quic::CloseInfo info = std::move(dialled->error());
    if (refused_at_once(info)) {
      std::string message = shown + ": " + info.reason;
      out.entry.result = AttemptResult::failed;
      out.entry.message = message;
      out.outcome = MarnError::unreachable(std::move(message));
      out.started = false;
      co_return out;
    }
    MarnError mapped = peer::dial_error(std::move(info), expected.has_value());
    if (is_mismatch(mapped)) {
      out.entry.result = AttemptResult::identity_mismatch;
      // There is no connection to ask for an id here, so the id comes from the slot.
      if (slot) out.entry.seen = peer::seen_device(*slot);
    } else {
      out.entry.result = AttemptResult::failed;
      out.entry.message = mapped.message;
    }
    out.outcome = std::move(mapped);
    co_return out;
  }

  quic::Connection connection = std::move(**dialled);
  auto peer_id = peer::peer_device_id(connection);
  // The id is checked again on the open connection. A peer without an id counts as a mismatch even
  // when any device would do, and the connection is closed before the error is returned.
  if (!peer_id || (expected && *peer_id != *expected)) {
    connection.close(kCloseNotTheDevice, "");
    out.entry.result = AttemptResult::identity_mismatch;
    if (peer_id) out.entry.seen = *peer_id;
    out.outcome = peer::identity_mismatch_error();
    co_return out;
  }
  out.entry.result = AttemptResult::connected;
  out.outcome = std::move(connection);
  co_return out;
}

boost::asio::awaitable<DialReport> Reach::dial_report(std::vector<AddrPort> addresses,
                                                      std::optional<DeviceId> expected) {
  DialReport report{{}, MarnError::unreachable("no address is known for this device")};
  // Every address gets an entry up front, so those after the one that answered still appear in the
  // report, with the result they were created with.
  for (const AddrPort& address : addresses) {
    records::AddressAttempt entry;
    entry.address = address;
    entry.kind = records::path_kind_of(address);
    report.addresses.push_back(std::move(entry));
  }
  if (addresses.empty()) co_return report;
  MarnError failure = MarnError::unreachable("no address answered");

  for (std::size_t i = 0; i < addresses.size(); ++i) {
    AddressDial one = co_await dial_address(addresses[i], expected);
    report.addresses[i] = std::move(one.entry);
    if (one.outcome) {
      report.outcome = Dialed{std::move(*one.outcome), addresses[i]};
      co_return report;
    }
    // The first mismatch sticks, otherwise the latest failure wins. If the first address gives a
    // mismatch and the second stays silent, the report says mismatch; if neither mismatches, the
    // second one's message is kept.
    if (!is_mismatch(failure)) failure = std::move(one.outcome).error();
  }

  // Other codes can come out of peer::dial_error. They are folded into unreachable with the
  // message kept, because DialReport promises only two codes.
  if (failure.code != ErrorCode::unreachable && !is_mismatch(failure)) {
    failure = MarnError::unreachable(failure.message);
  }
  report.outcome = std::move(failure);
  co_return report;
}

void Reach::record_attempt(const DeviceId& device, records::AttemptPurpose purpose, const DialReport& report) {
  records::LastAttempt attempt{.at = async::unix_seconds(clock_.wall_now()),
                               .purpose = purpose,
                               .path = std::nullopt,
                               .error = std::nullopt,
                               .addresses = report.addresses};
  // Either path or error is set, never both; amend_attempt keeps to the same rule.
  if (report.outcome) {
    attempt.path = records::path_kind_of(report.outcome->address);
  } else {
    attempt.error = report.outcome.error();
  }
  record_attempt(device, std::move(attempt));
}

void Reach::note_dial_failure(const DeviceId& device, const DialReport& report) {
  if (report.outcome) return;
  if (!is_mismatch(report.outcome.error())) {
    trust_.note_status(device, identity::LastStatus::unreachable);
    return;
  }
  // The first mismatched entry decides. With a known id, trust learns who answered and where;
  // without one, only the status is noted.
  for (const records::AddressAttempt& entry : report.addresses) {
    if (entry.result != AttemptResult::identity_mismatch) continue;
    if (entry.seen) {
      trust_.note_mismatch(device, *entry.seen, entry.address);
      return;
    }
    break;
  }
  trust_.note_status(device, identity::LastStatus::identity_mismatch);
}

}  // namespace marn::reach
