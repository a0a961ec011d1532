#pragma once
// The receiving side of one transfer on one session: reading and checking the sender's
// offer, taking up or setting aside the journal of an earlier attempt, registering the
// transfer, running it once accepted, and deciding what the received data become when it ends.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daemon/core/identity/trust_store.h"
#include "daemon/core/placement/journal.h"
#include "daemon/core/transfer/transfer_list.h"
#include "daemon/core/wire/message.h"
#include "daemon/quic/connection.h"
#include "daemon/quic/stream.h"

namespace marn::reception {

// How long the user has to answer an offer.
inline constexpr std::chrono::seconds kOfferAnswerLimit{300};
// How long a whole offer may take to arrive, from "offer" to "offer_end"; each message has
// its own read limit besides.
inline constexpr std::chrono::seconds kOfferArrivalLimit{120};

// One incoming session that carries a transfer; the session stream is the one that carried
// the hello, and file streams arrive on the connection.
struct ReceiveSession {
  quic::Connection connection{};
  quic::Stream stream{};
  identity::TrustedDevice peer{};
  std::optional<std::string> guest_session{};
  std::optional<placement::journal::GuestJournal> guest_journal{};
  // When set, the only transfer ids this guest session may continue.
  std::optional<std::vector<std::string>> continuable{};
  bool peer_can_resume = false;
  bool guest = false;
  // The sender opens its next session on this connection once a transfer succeeded: the
  // connection is then neither waited on nor closed here.
  bool keep_connection = false;
};

// The part of each entry path before its first "/", distinct, in order of first appearance,
// at most `limit` of them; `count` is every distinct one, before the cut.
struct TopLevel {
  std::vector<std::string> names;
  std::uint32_t count = 0;
};
TopLevel top_level_names(const std::vector<wire::Entry>& entries, std::size_t limit);

// An offer whose entries passed their checks. The entries are what the user decides on and
// stay held until the transfer ends, so they are kept without spare room. Until it is
// registered the offer keeps its place (first, so that it is given back last). What is
// derived from every entry is worked out once, with the check, off the event loop.
struct ValidOffer {
  transfer::PendingOffer pending;
  wire::msg::Offer offer;
  std::vector<wire::Entry> entries;
  std::uint32_t file_count = 0;
  std::string hash;
  TopLevel top;
};

}  // namespace marn::reception
