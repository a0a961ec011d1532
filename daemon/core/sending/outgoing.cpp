/*
 * Carries a send from chosen paths to a connected session and fits it to what the receiver
 * announced. The scan and connect steps are coroutines that write their findings to the transfer's
 * record and control object, which the rest of the send shares. The capability checks at the end
 * are plain functions that work on their arguments alone.
 */
#include "daemon/core/sending/outgoing.h"

#include <algorithm>
#include <utility>

#include "daemon/core/reach/reach.h"
#include "daemon/core/sending/sending.h"
#include "daemon/core/transfer/transfer_list.h"

namespace marn::sending {

namespace asio = boost::asio;
using records::TransferInfo;

asio::awaitable<Result<Scan>> Sending::scan_counted(transfer::CtlPtr ctl, std::vector<std::string> paths) {
  auto scanned = co_await scan_on(std::move(paths));
  if (!scanned) co_return std::move(scanned).error();
  // The record is written only after a successful scan; a failed one returns above and leaves the
  // counts as they were.
  transfers_.update_transfer(*ctl, [&](TransferInfo& info) {
    info.entry_count = static_cast<std::uint32_t>(scanned->entries.size());
    info.file_count = scanned->file_count;
    info.total_bytes = scanned->total_bytes;
    info.skipped = scanned->skipped;
  });
  co_return scanned;
}

void Sending::carried_by(transfer::TransferCtl& ctl, const quic::Connection& connection, AddrPort address) {
  ctl.set_conn(connection);
  transfers_.update_transfer(ctl, [&](TransferInfo& info) {
    info.path = records::path_kind_of(address);
    info.state = records::TransferState::connecting;
  });
}

asio::awaitable<Result<reach::SendSession>> Sending::connect_device(transfer::CtlPtr ctl,
                                                                    identity::TrustedDevice device,
                                                                    std::vector<AddrPort> addresses,
                                                                    std::optional<quic::Connection> shared) {
  // The first callback also captures this, so the object must outlive the connection step. Letting
  // go takes the connection back out of the control object that carried_by put it in.
  reach::SendConnectionWatch watch{
      .carried_by = [this, ctl](const quic::Connection& connection,
                                AddrPort address) { carried_by(*ctl, connection, address); },
      .let_go = [ctl] { (void)ctl->take_conn(); }};
  auto session =
      co_await reach_.connect_for_send(std::move(device), std::move(addresses), std::move(watch), std::move(shared));
  if (session && session->withdraws) ctl->peer_withdraws.store(true);
  co_return session;
}

namespace {

bool has(const std::vector<std::string>& capabilities, std::string_view name) {
  return std::find(capabilities.begin(), capabilities.end(), name) != capabilities.end();
}

}  // namespace

Result<void> check_peer_takes(records::TransferKind content, const std::vector<std::string>& capabilities) {
  // Only text is tested: files pass even with an empty capability list.
  if (content == records::TransferKind::text && !has(capabilities, "text")) {
    return MarnError::make(ErrorCode::unsupported_by_peer, "the other device runs a version that cannot receive text");
  }
  return {};
}

SendOptions for_peer(SendOptions planned, const std::vector<std::string>& capabilities) {
  // Overwrites whatever the plan held, so a missing "resume" turns resumption off.
  planned.peer_can_resume = has(capabilities, "resume");
  return planned;
}

}  // namespace marn::sending
