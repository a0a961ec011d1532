#pragma once
// The send queue's object: its jobs and their files, the loop and the devices' workers,
// delivery attempts and their conclusion, the user's hand on queued transfers, cancelled-
// transfer notices and what the history asks of it, with what they touch given by its
// constructor.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/async/channel.h"
#include "daemon/async/clock.h"
#include "daemon/common/addr_port.h"
#include "daemon/common/ids.h"
#include "daemon/common/result.h"
#include "daemon/core/history/links.h"
#include "daemon/core/identity/identity.h"
#include "daemon/core/node/holder.h"
#include "daemon/core/queue/attempt.h"
#include "daemon/core/queue/delivery.h"
#include "daemon/core/queue/job.h"
#include "daemon/core/queue/job_queue.h"
#include "daemon/core/queue/jobs.h"
#include "daemon/core/records/events.h"
#include "daemon/core/records/queue.h"
#include "daemon/quic/endpoint.h"

namespace marn::async {
class TaskGroup;
}  // namespace marn::async

namespace marn::identity {
class TrustedList;
}  // namespace marn::identity

namespace marn::node {
class CurrentSettings;
class Node;
struct Overrides;
struct Runtime;
}  // namespace marn::node

namespace marn::history {
class History;
}  // namespace marn::history

namespace marn::reach {
class Reach;
}  // namespace marn::reach

namespace marn::sending {
class Sending;
}  // namespace marn::sending

namespace marn::session {
class Sessions;
}  // namespace marn::session

namespace marn::transfer {
class TransferList;
}  // namespace marn::transfer

namespace marn::trust {
class Trust;
}  // namespace marn::trust

namespace marn::queue {

// What the loop keeps between its passes.
struct LoopState {
  async::MonoTime next_notices{};  // the next pass over the cancelled-transfer notices
  std::uint64_t look_slot = 0;     // Unix seconds divided by the check interval, at the last look
};

class Queue {
public:
  // `retry_steps` and `fixed_interval`: the workers' back-off, kept by the queue's state (JobQueue); `data_dir`: the
  // stored queue, the notices file and the outbox; `settings`: retention, check interval, worker limit and the internet
  // look as they stand; `trusted`: who a job may go to; `overrides`: what a hello offers; `events`: "queue_changed";
  // `clock`: waits and stamps; `endpoint`: whether a notice can be dialled at all; `runtime` and `tasks`: where the
  // loop, the workers, the preparations and the notices run and where files are written; the lower objects: the records
  // (`transfers`), the device list's refresh (`trust`), addresses, links and the internet look (`reach`), a notice's
  // session (`sessions`), ended transfers (`history`) and the send itself (`sending`). Everything referenced lives in
  // the node's state block beside the queue. The tasks it starts hold the block through `holder` for their length, as
  // tasks holding the node did; saves on the blocking pool own what they write.
  Queue(std::vector<std::chrono::seconds> retry_steps, std::optional<std::chrono::seconds> fixed_interval,
        const std::filesystem::path& data_dir, const node::CurrentSettings& settings,
        const identity::TrustedList& trusted, const node::Overrides& overrides, async::Channel<records::Event>& events,
        async::Clock& clock, quic::Endpoint& endpoint, const node::Runtime& runtime, async::TaskGroup& tasks,
        transfer::TransferList& transfers, trust::Trust& trust, reach::Reach& reach, session::Sessions& sessions,
        history::History& history, sending::Sending& sending, node::Holder holder);
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // The queue's state, touched only on the node's event loop.
  JobQueue& state() { return state_; }
  const JobQueue& state() const { return state_; }

  // --- jobs (jobs.cpp). A new job is saved before it is announced; later changes are
  // announced with "transfer_updated" and "queue_changed" and saved on the blocking pool.

  // Opens the stored queue in the data folder; once, before the node serves anything.
  Result<void> open();
  // Checks the request, saves the new job, and only then lists it and announces it. A
  // refused or unsaved job leaves nothing behind: no job, no transfer, no event, no file.
  Result<Enqueued> enqueue_job(const std::vector<DeviceId>& devices, const std::vector<std::string>& paths,
                               std::optional<AddrPort> address, JobMeta meta, std::optional<std::string> job_id);
  // Files chosen by the user, under a new job id.
  Result<Enqueued> enqueue(const std::vector<DeviceId>& devices, const std::vector<std::string>& paths,
                           std::optional<AddrPort> address);
  // enqueue_job on the event loop, with the job's save awaited on the blocking pool: the loop
  // serves its other tasks meanwhile. The job is listed and announced after its save, as above.
  boost::asio::awaitable<Result<Enqueued>> enqueue_job_async(std::vector<DeviceId> devices,
                                                             std::vector<std::string> paths,
                                                             std::optional<AddrPort> address, JobMeta meta,
                                                             std::optional<std::string> job_id);
  // Every job as the application sees it, oldest first.
  std::vector<records::QueueJob> listing() const;
  // The job with a destination of this transfer id.
  std::shared_ptr<Job> find(std::string_view transfer_id) const;
  Result<std::pair<std::shared_ptr<Job>, std::shared_ptr<TransferCtl>>> find_queued(std::string_view transfer_id) const;
  // True when the caller now runs an attempt: only a waiting transfer not already running.
  bool claim(TransferCtl& ctl);
  // The job's folder in the outbox, when it owns one.
  void drop_outbox(const Job& job) const;
  // Saves the job on the blocking pool and emits "queue_changed". Changes made before the
  // loop's next turn share one save, which takes the stored form then; saves never put an older
  // state over a newer one (save_job). A failed save is not reported: the job in memory stays
  // the truth.
  void persist(const std::shared_ptr<Job>& job);
  // Writes every job on the blocking pool, oldest first, as quitting asks; false at the first
  // failed write, after which the rest are not tried (nothing is announced either way).
  boost::asio::awaitable<bool> save_all_jobs();
  // "queue_changed", unless one is still on its way: every change costs a listing of the whole
  // queue, so they are collapsed into the one that is written next.
  void emit_queue();
  // The jobs for the pending "queue_changed", read as it is written; a change from now on
  // emits a new one.
  std::vector<records::QueueJob> take_changed();

  // --- the user's hand on queued transfers and the expiry (control.cpp). A transfer an
  // attempt runs is never changed here: the stop reason and the stop signal tell the attempt,
  // whose conclusion applies the change.

  Result<void> pause_transfer(std::string_view transfer_id);
  Result<void> resume_transfer(std::string_view transfer_id);
  Result<void> retry_transfer(std::string_view transfer_id);
  // A paused idle transfer back to waiting with `error`; false when it runs or is not paused.
  bool settle_idle(const std::shared_ptr<Job>& job, TransferCtl& ctl, std::optional<MarnError> error);
  // A queued send being cancelled: a running attempt is stopped, an idle one settled here.
  // False when the transfer is not queued.
  bool cancel_queued(const std::shared_ptr<TransferCtl>& ctl);
  // Fails the destinations of jobs past the retention; the time until the next job expires.
  std::optional<std::chrono::seconds> expire();
  // Drops the ended destinations with these ids; a job left with none goes with its files.
  void forget_finished(std::span<const std::string> transfer_ids);

  // --- cancelled-transfer notices (forgets.cpp): per receiving device, kept in
  // "cancelled-transfers.json" and told with a "forget" at the next chance.

  // A cancelled transfer the receiver heard of: noted, saved, and told from a task.
  void note_forget(const transfer::TransferCtl& ctl);
  std::vector<std::string> pending_forgets(const DeviceId& id) const;
  // Removes every told id from the device's list.
  void forgets_told(const DeviceId& id, const std::vector<std::string>& told);
  // Devices with notices, in key order.
  std::vector<DeviceId> devices_with_notices() const;
  // Dials the device and tells it its notices; they count as told once the device closed the
  // connection with code 0 within 5 seconds. An untrusted device's notices are dropped.
  boost::asio::awaitable<void> tell_forgets(DeviceId id);
  // `tell_forgets` as a task of its own once the queue runs.
  void start_telling(const DeviceId& id);

  // --- one delivery attempt and the settling of destinations (attempt.cpp). Every settling
  // saves the job, then announces the record, then the queue.

  // Claims and runs one attempt for the device's transfer `ctl` of `job`. With `carried`, the
  // attempt of a files job opens its session on the connection kept there, else on the
  // device's held link, and leaves its own connection there once it succeeded; a link that
  // carried it stays held.
  boost::asio::awaitable<Outcome> run_attempt(std::shared_ptr<Job> job, std::shared_ptr<TransferCtl> ctl,
                                              DeviceId device, Carried* carried = nullptr);
  // Reads the stop reason first, then the result.
  Outcome conclude(const std::shared_ptr<Job>& job, const std::shared_ptr<TransferCtl>& ctl,
                   const AttemptResult& result);
  // The running transfer ends its attempt in `state`.
  void settle_running(const std::shared_ptr<Job>& job, TransferCtl& ctl, records::TransferState state,
                      std::optional<MarnError> error);
  // An idle destination that has not ended takes `state`; false when it runs or has ended.
  bool settle_if_idle(const std::shared_ptr<Job>& job, TransferCtl& ctl, records::TransferState state,
                      std::optional<MarnError> error);
  // Every idle destination of the job that has not ended takes `state` and `error`.
  void settle_unsendable(const std::shared_ptr<Job>& job, records::TransferState state, const MarnError& error);
  // Finished destinations, the history, the outbox; then "transfer_updated", the save and
  // "queue_changed". A cancel is written to disk in place, before "transfer_updated".
  void after_settle(const std::shared_ptr<Job>& job, const TransferCtl& ctl, const records::TransferInfo& record);

  // --- what a queued job sends (snapshot.cpp).

  // Takes the job's snapshot unless it has one for this revision, starts its save and gives
  // the counts to the destinations that have not ended. Scans once per revision however many
  // attempts and preparations ask at the same time.
  boost::asio::awaitable<Result<void>> ensure_snapshot(std::shared_ptr<Job> job);
  // Once the job's snapshot is on disk: its stored form claims it. A failed save drops the
  // snapshot, so that the next ask takes it again.
  boost::asio::awaitable<Result<void>> snapshot_on_disk(std::shared_ptr<Job> job);
  // The snapshot, then the pins: the task every new or restored job gets.
  boost::asio::awaitable<void> prepare_job(std::shared_ptr<Job> job);
  // Hashes every file of the snapshot not pinned yet, while the disk still matches it. Stops
  // without a word at a changed file, a new revision, the queue's stop or a job with nowhere
  // left to go.
  boost::asio::awaitable<void> pin_contents(std::shared_ptr<Job> job);
  // Starts the job's preparation as a task of its own once the queue runs.
  void start_preparation(const std::shared_ptr<Job>& job);

  // --- what the history asks of the queue (history_links.cpp): the job a transfer belonged
  // to, and sending an entry's paths again as a new job.

  std::optional<history::QueuedJob> job_for_history(const std::string& transfer_id) const;
  Result<history::Enqueued> enqueue_for_history(const DeviceId& device,
                                                const std::vector<std::filesystem::path>& paths);

  // --- the loop and the devices' workers (loop.cpp, schedule.cpp).

  // The check interval: the retry cap, the look and notice period, the hold after an
  // unanswered offer.
  std::chrono::seconds interval() const;
  // Restores the stored jobs, prepares them and starts the loop; once.
  void start();
  // The shut-down: the loop and the workers end; running attempts see their stop signal.
  void stop();
  // Queued transfers of the device that have not ended ("paused" and "needs_attention" count).
  std::size_t pending_transfers(const DeviceId& id) const;
  // Makes the device due at once with its back-off reset; a running worker goes on at once
  // when it ends.
  void kick(const DeviceId& id);
  // The same for every device the schedule knows.
  void kick_all();
  // A device re-paired with a new key: its unfinished queued transfers go to the new id under
  // `name`, a waiting one without its error and its wait, and the old id's schedule goes. When
  // any moved, the new device is kicked. The number moved.
  std::size_t retarget(const DeviceId& old_id, const DeviceId& new_id, const std::string& name);
  // No device waits longer than the (possibly shorter) check interval from now.
  void settings_changed();
  // The first waiting transfer of the device not held back, in job and destination order.
  std::optional<std::pair<std::shared_ptr<Job>, std::shared_ptr<TransferCtl>>> next_for(const DeviceId& id) const;
  // Devices with a waiting transfer not held back, in order of first appearance.
  std::vector<DeviceId> devices_with_work() const;
  // The devices an internet look reaches for: those with waiting work, then every other paired
  // device in the trust store's order.
  std::vector<DeviceId> devices_for_look() const;
  // The earliest hold still ahead over the waiting transfers.
  std::optional<async::MonoTime> earliest_hold() const;
  // One pass of the loop at the clock's now: expiry, notices, worker starts. The deadline
  // of the next pass, if any.
  std::optional<async::MonoTime> pass(LoopState& state);
  // Runs until the queue stops.
  boost::asio::awaitable<void> loop();
  // Delivers the device's waiting transfers one after another, then sets its next start.
  boost::asio::awaitable<void> device_worker(DeviceId id);

private:
  class Attempt;

  // `work` as one of the node's tasks, holding the node's block for its length.
  void spawn(boost::asio::awaitable<void> work);
  // The test's double, else the network.
  std::unique_ptr<Delivery> delivery();
  // Unix seconds now.
  std::uint64_t wall_secs() const;
  // The idle record in state `from` goes back to waiting with `error`; settled and announced.
  bool reset_if(const std::shared_ptr<Job>& job, TransferCtl& ctl, std::optional<MarnError> error,
                records::TransferState from);
  // A retry of a transfer whose content changed: the job sends what the disk holds now.
  void new_revision(const std::shared_ptr<Job>& job);
  // Each other idle destination of the job that can still be sent follows `error`.
  void others_need_attention(const std::shared_ptr<Job>& job, const TransferCtl& self, const MarnError& error);
  // The saved job joins the queue and is announced.
  Enqueued publish(std::shared_ptr<Job> job, Enqueued out, const std::vector<DeviceId>& devices);
  // The worker has ended: its device's next start, and when that is not at once, the time
  // its waiting transfers show.
  void end_worker(const DeviceId& id, Outcome last);
  // The internet look, once per slot of the check interval. The next slot's start, while it is on.
  std::optional<async::MonoTime> look_for_devices(LoopState& state, async::MonoTime now);
  std::uint64_t look_every() const;
  // The bare transfer session a notice travels on; none when no address answered.
  boost::asio::awaitable<std::optional<NoticeSession>> open_notice_session(identity::TrustedDevice device);

  JobQueue state_;
  const std::filesystem::path& data_dir_;
  const node::CurrentSettings& settings_;
  const identity::TrustedList& trusted_;
  const node::Overrides& overrides_;
  async::Channel<records::Event>& events_;
  async::Clock& clock_;
  quic::Endpoint& endpoint_;
  const node::Runtime& runtime_;
  async::TaskGroup& tasks_;
  transfer::TransferList& transfers_;
  trust::Trust& trust_;
  reach::Reach& reach_;
  session::Sessions& sessions_;
  history::History& history_;
  sending::Sending& sending_;
  node::Holder holder_;
};

// The node's, built with it by the composition root (daemon/core/ops/compose.h), for callers
// that still hold the node.
Queue& queue(const node::Node& node);

}  // namespace marn::queue
