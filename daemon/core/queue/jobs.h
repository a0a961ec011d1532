#pragma once
// The send queue's jobs: making one, listing them, finding a queued transfer, claiming it
// for an attempt and saving a job. A new job is saved before it is announced; later changes
// are announced with "transfer_updated" and "queue_changed" and saved on the blocking pool.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/core/node/node.h"
#include "daemon/core/queue/job.h"
#include "daemon/core/records/queue.h"

namespace marn::queue {

// Opens the stored queue in the data folder; once, before the node serves anything.
Result<void> open(const node::Node& node);

struct Enqueued {
  std::string job_id;
  std::vector<std::string> transfer_ids;  // in destination order
};

// Checks the request, saves the new job, and only then lists it and announces it. A
// refused or unsaved job leaves nothing behind: no job, no transfer, no event, no file.
Result<Enqueued> enqueue_job(const node::Node& node, const std::vector<DeviceId>& devices,
                             const std::vector<std::string>& paths, std::optional<AddrPort> address, JobMeta meta,
                             std::optional<std::string> job_id);
// Files chosen by the user, under a new job id.
Result<Enqueued> enqueue(const node::Node& node, const std::vector<DeviceId>& devices,
                         const std::vector<std::string>& paths, std::optional<AddrPort> address);
// enqueue_job on the event loop, with the job's save awaited on the blocking pool: the loop serves
// its other tasks meanwhile. The job is listed and announced after its save, as above.
boost::asio::awaitable<Result<Enqueued>> enqueue_job_async(node::Node node, std::vector<DeviceId> devices,
                                                           std::vector<std::string> paths,
                                                           std::optional<AddrPort> address, JobMeta meta,
                                                           std::optional<std::string> job_id);

// Every job as the application sees it, oldest first.
std::vector<records::QueueJob> listing(const node::Node& node);
// The job with a destination of this transfer id.
std::shared_ptr<Job> find(const node::Node& node, std::string_view transfer_id);
Result<std::pair<std::shared_ptr<Job>, std::shared_ptr<TransferCtl>>> find_queued(const node::Node& node,
                                                                                  std::string_view transfer_id);
// True when the caller now runs an attempt: only a waiting transfer not already running.
bool claim(const node::Node& node, TransferCtl& ctl);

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
// The job's folder in the outbox, when it owns one.
void drop_outbox(const node::Node& node, const Job& job);
// Saves the job on the blocking pool and emits "queue_changed". Changes made before the loop's
// next turn share one save, which takes the stored form then; saves never put an older state
// over a newer one (save_job). A failed save is not reported: the job in memory stays the truth.
// Without a pool the job is saved in place.
void persist(const node::Node& node, const std::shared_ptr<Job>& job);
// Writes every job on the blocking pool, oldest first, as quitting asks; false at the first
// failed write, after which the rest are not tried (nothing is announced either way).
boost::asio::awaitable<bool> save_all_jobs(node::Node node);
// "queue_changed", unless one is still on its way: every change costs a listing of the whole
// queue, so they are collapsed into the one that is written next.
void emit_queue(const node::Node& node);
// The jobs for the pending "queue_changed", read as it is written; a change from now on
// emits a new one.
std::vector<records::QueueJob> take_changed(const node::Node& node);

}  // namespace marn::queue
