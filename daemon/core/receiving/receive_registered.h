#pragma once
// A registered incoming file transfer from the offer's announcement to the sender being told
// the result: the user's answer, the receiving folder, free space, the staging folder and the
// journal, every entry in offer order, the transfer root, placing and the completion marker.
// What becomes of the staged data on failure is the caller's.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>

#include "daemon/async/one_shot.h"
#include "daemon/core/receive/policy.h"
#include "daemon/core/transfer/ctl.h"
#include "daemon/core/incoming/journal.h"
#include "daemon/core/receiving/receive.h"

namespace marn::transfer {

// How long the sender is given to close the connection after this side's last word: the
// result of a finished transfer, or an answer that ends it early.
inline constexpr std::chrono::seconds kCloseWaitAfterEnd{5};
inline constexpr std::chrono::seconds kCloseWaitAfterRefusal{3};

struct RegisteredOffer {
  CtlPtr ctl;
  async::OneShot<OfferDecision> decision;
  ValidOffer offer;
  // The journal of an earlier attempt that this one continues.
  std::optional<incoming::Record> resume;
  bool keeps_journal = false;
  receive::ReceiveDecision policy;
};

boost::asio::awaitable<Result<void>> receive_registered(ReceiveSession& session, RegisteredOffer& offer);

// What the sender's control message (or its failure) while the offer waits for an answer
// means: the offer taken back, cancelled by the sender, or a protocol fault.
boost::asio::awaitable<MarnError> offer_taken_back(quic::Connection& connection, const Result<wire::Msg>& msg);

}  // namespace marn::transfer
