#pragma once
// One delivery attempt of a queued transfer and the settling of destinations: claim, trust
// check, preparation against the stop signal, sending, closing, and the conclusion that
// tells the worker how to go on. Every settling saves the job, then announces the record,
// then the queue.
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "daemon/core/node/node.h"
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

// Claims and runs one attempt for the device's transfer `ctl` of `job`. With `carried`, the
// attempt of a files job opens its session on the connection kept there, else on the
// device's held link, and leaves its own connection there once it succeeded; a link that
// carried it stays held.
boost::asio::awaitable<Outcome> run_attempt(node::Node node, std::shared_ptr<Job> job, std::shared_ptr<TransferCtl> ctl,
                                            DeviceId device, Carried* carried = nullptr);
// Reads the stop reason first, then the result.
Outcome conclude(const node::Node& node, const std::shared_ptr<Job>& job, const std::shared_ptr<TransferCtl>& ctl,
                 const AttemptResult& result);

// The running transfer ends its attempt in `state`.
void settle_running(const node::Node& node, const std::shared_ptr<Job>& job, TransferCtl& ctl,
                    records::TransferState state, std::optional<MarnError> error);
// An idle destination that has not ended takes `state`; false when it runs or has ended.
bool settle_if_idle(const node::Node& node, const std::shared_ptr<Job>& job, TransferCtl& ctl,
                    records::TransferState state, std::optional<MarnError> error);
// Every idle destination of the job that has not ended takes `state` and `error`.
void settle_unsendable(const node::Node& node, const std::shared_ptr<Job>& job, records::TransferState state,
                       const MarnError& error);
// What a job whose snapshot cannot be taken becomes.
std::pair<records::TransferState, MarnError> unsendable(const Job& job, const MarnError& error);
// Finished destinations, the history, the outbox; then "transfer_updated", the save and
// "queue_changed". A cancel is written to disk in place, before "transfer_updated".
void after_settle(const node::Node& node, const std::shared_ptr<Job>& job, const TransferCtl& ctl,
                  const records::TransferInfo& record);

// The fields every settling writes: state, error, "by" after them, the finishing time of an
// end state, and no estimate, answer time, current file, next attempt or speed.
void apply_settled(records::TransferInfo& info, records::TransferState state, std::optional<MarnError> error,
                   std::uint64_t now);
// "by" for a destination settled in `state` with `error`.
std::optional<records::Side> settled_by(records::TransferState state, const std::optional<MarnError>& error);

}  // namespace marn::queue
