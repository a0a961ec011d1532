#pragma once
// A registered incoming file transfer, which the reception runs from the offer's announcement
// to the sender being told the result (receive_registered.cpp): the user's answer, the
// receiving folder, free space, the staging folder and the journal, every entry in offer order,
// the transfer root, placing and the completion marker.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>

#include "daemon/async/one_shot.h"
#include "daemon/core/intake/policy.h"
#include "daemon/core/transfer/ctl.h"
#include "daemon/core/placement/journal.h"
#include "daemon/core/reception/receive.h"

namespace marn::reception {

// How long the sender is given to close the connection after this side's last word: the
// result of a finished transfer, or an answer that ends it early.
inline constexpr std::chrono::seconds kCloseWaitAfterEnd{5};
inline constexpr std::chrono::seconds kCloseWaitAfterRefusal{3};

struct RegisteredOffer {
  transfer::CtlPtr ctl;
  async::OneShot<transfer::OfferDecision> decision;
  ValidOffer offer;
  // The journal of an earlier attempt that this one continues.
  std::optional<placement::journal::Record> resume;
  bool keeps_journal = false;
  intake::ReceiveDecision policy;
};

// What the sender's control message (or its failure) while the offer waits for an answer
// means: the offer taken back, cancelled by the sender, or a protocol fault.
boost::asio::awaitable<MarnError> offer_taken_back(quic::Connection& connection, const Result<wire::Msg>& msg);

}  // namespace marn::reception
