#pragma once
// A queued job's forms: its destinations' records, its stored form and its save. The queue's
// own steps on its jobs are members of `Queue` (queue.h).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/core/identity/trust_store.h"
#include "daemon/core/queue/job.h"
#include "daemon/core/records/queue.h"

namespace marn::queue {

struct Enqueued {
  std::string job_id;
  std::vector<std::string> transfer_ids;  // in destination order
};

// A new destination's record for the device, under a new transfer id.
records::TransferInfo destination_record(const Job& job, const identity::TrustedDevice& device);

// The transfer blocks of the job's destinations, in their order.
std::vector<transfer::CtlPtr> controls_of(const Job& job);
// The job's stored form.
StoredJob stored(const Job& job);
// Takes the stored job and writes it, without an event; a form taken before the one already
// written is dropped, so that the file keeps the latest state.
Result<void> save_job(const Job& job);
// save_job whose failure is dropped: the job in memory runs on and the file stays at its last
// saved state until the next save. A restart before then takes the job up from that state; a
// destination sent again that has it already answers "complete".
void try_save_job(const Job& job);
}  // namespace marn::queue
