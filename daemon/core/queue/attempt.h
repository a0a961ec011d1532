#pragma once
// What one delivery attempt of a queued transfer carries and how a destination is settled;
// the attempt itself and the settling are members of `Queue` (queue.h).
#include <memory>
#include <optional>

#include "daemon/core/queue/job.h"
#include "daemon/core/sending/attempts.h"

namespace marn::queue {

using sending::AttemptResult;

// What a device's worker carries from one attempt to the next. A burst of jobs would
// otherwise open a connection each and meet the receiver's limit on new connections from
// one address.
struct Carried {
  // The connection of the last attempt, which succeeded: the next job's session goes on it.
  std::optional<quic::Connection> kept;
  // The device took no further session on a connection offered to it: each attempt dials.
  bool dial_only = false;
};

// What a job whose snapshot cannot be taken becomes.
std::pair<records::TransferState, MarnError> unsendable(const Job& job, const MarnError& error);
// The fields every settling writes: state, error, "by" after them, the finishing time of an
// end state, and no estimate, answer time, current file, next attempt or speed.
void apply_settled(records::TransferInfo& info, records::TransferState state, std::optional<MarnError> error,
                   std::uint64_t now);
// "by" for a destination settled in `state` with `error`.
std::optional<records::Side> settled_by(records::TransferState state, const std::optional<MarnError>& error);

}  // namespace marn::queue
