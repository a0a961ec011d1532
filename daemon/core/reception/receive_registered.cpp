#include "daemon/core/reception/receive_registered.h"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>

#include "daemon/base/constant_time.h"
#include "daemon/async/blocking.h"
#include "daemon/async/channel.h"
#include "daemon/async/race.h"
#include "daemon/async/task.h"
#include "daemon/core/guest/guest_table.h"
#include "daemon/core/guest/guests.h"
#include "daemon/async/within.h"
#include "daemon/core/pairing/sas.h"
#include "daemon/core/peer/read_limit.h"
#include "daemon/core/peer/stream.h"
#include "daemon/core/peer/stream_errors.h"
#include "daemon/core/intake/paths.h"
#include "daemon/core/node/current_settings.h"
#include "daemon/core/node/pool.h"
#include "daemon/core/sending/file_stream.h"
#include "daemon/core/sending/hash.h"
#include "daemon/core/placement/placing.h"
#include "daemon/core/transfer/transfer_list.h"
#include "daemon/core/reception/receive_file.h"
#include "daemon/core/reception/reception.h"
#include "daemon/core/reception/small_writes.h"
#include "daemon/core/reception/stream_reader.h"
#include "daemon/core/placement/destination.h"
#include "daemon/core/placement/resume_plan.h"
#include "daemon/core/wire/offer.h"
#include "daemon/core/wire/session.h"

namespace marn::reception {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using records::TransferInfo;
using records::TransferState;
using wire::manifest::Root;

using AcceptedStream = quic::Result<quic::Stream, quic::CloseInfo>;

// How long a failed verdict may take to be acknowledged before the connection closes.
constexpr std::chrono::seconds kVerdictAckWait{3};

MarnError peer_error(transfer::TransferCtl& ctl, const wire::msg::Error& error) {
  ctl.sender_failed.store(true);
  return MarnError::make(error.code, error.message);
}

// The sender's "error" ends the file read in progress at once, with the sender's words.
asio::awaitable<void> read_control(quic::Stream stream, async::OneShot<Result<wire::Msg>> slot,
                                   peer::ReadLimit::Interrupt on_error, transfer::CtlPtr ctl) {
  auto msg = co_await peer::read_msg(stream);
  if (msg) {
    if (const auto* error = msg->get<wire::msg::Error>()) on_error(peer_error(*ctl, *error));
  }
  slot.set(std::move(msg));
}

asio::awaitable<void> next_arrived(async::BoundedChannel<AcceptedStream> arrived, async::OneShot<AcceptedStream> slot) {
  // The channel closes only with the receive, which no longer waits then.
  if (auto stream = co_await arrived.receive()) slot.set(std::move(*stream));
}

// The peer gets a file stream's place back once this side has taken the stream and all its
// data arrived. Taken one at a time in file order, a file held up by a lost packet kept the
// places of the files that arrived after it, and the sender had nothing in flight until the
// packet came again: the streams are taken as they arrive instead, up to this many ahead of
// the file being read. What they hold stays within the connection's receive window.
constexpr std::size_t kStreamsAhead = 64;

// Takes a transfer's `expected` file streams as the peer opens them, in order; no more, so that
// a later session on the connection finds its own.
class ArrivingStreams {
public:
  ArrivingStreams(quic::Connection connection, std::size_t expected, const asio::any_io_executor& executor)
      : arrived_(kStreamsAhead), task_(async::spawn_task(executor, take(std::move(connection), expected, arrived_))) {}
  ~ArrivingStreams() {
    task_.abort();
    arrived_.close();
  }
  ArrivingStreams(const ArrivingStreams&) = delete;
  ArrivingStreams& operator=(const ArrivingStreams&) = delete;

  // A closed connection gives its close in a stream's place.
  const async::BoundedChannel<AcceptedStream>& arrived() const { return arrived_; }

private:
  static asio::awaitable<void> take(quic::Connection connection, std::size_t expected,
                                    async::BoundedChannel<AcceptedStream> into) {
    for (std::size_t i = 0; i < expected; ++i) {
      AcceptedStream stream = co_await connection.accept_uni();
      if (!co_await into.send(std::move(stream))) co_return;
    }
  }

  async::BoundedChannel<AcceptedStream> arrived_;
  async::TaskHandle task_;
};

// One wait run ahead of need in a task of its own and its result held, so that a wait for
// it can be given up (a race lost) without losing part of a message or a stream.
template <class T>
class Ahead {
public:
  Ahead() = default;
  Ahead(const Ahead&) = delete;
  Ahead& operator=(const Ahead&) = delete;
  ~Ahead() {
    if (task_.valid()) task_.abort();
  }

  // The result in flight; `start(slot)` is the task that delivers it, spawned when none is.
  template <class F>
  async::OneShot<T> next(const asio::any_io_executor& executor, F start) {
    if (!slot_) {
      slot_.emplace();
      task_ = async::spawn_task(executor, start(*slot_));
    }
    return *slot_;
  }
  bool ready() const { return slot_ && slot_->is_set(); }
  bool idle() const { return !slot_; }
  // The result is used up: the next one is waited for afresh.
  void consume() {
    slot_.reset();
    task_ = {};
  }

private:
  std::optional<async::OneShot<T>> slot_;
  async::TaskHandle task_;
};

struct Run;
async::OneShot<Result<wire::Msg>> next_control(Run& run, const asio::any_io_executor& executor);

struct Run {
  Reception& r;  // its reads of file streams
  ReceiveSession& s;
  RegisteredOffer& o;
  // What the run touches of the reception's collaborators.
  async::Clock& clock;
  const node::CurrentSettings& settings;
  transfer::TransferList& transfers;
  guest::Guests& guests;
  async::Channel<records::Event>& events;
  const node::Runtime& runtime;
  async::TaskGroup& tasks;
  fs::path data_dir;
  peer::ReadLimit& reads;  // every read of file data, and the sender's "error" that ends one
  std::optional<ArrivingStreams> arriving{};
  // At most one control message and one arrived file stream are held ahead.
  Ahead<Result<wire::Msg>> control;
  Ahead<AcceptedStream> files;
  asio::thread_pool* pool = nullptr;  // where file data are written
  bool auto_accepted = false;
  std::optional<fs::path> device_folder{};
  fs::path folder{};
  fs::path staging{};
  sending::TransferId transfer_id{};  // the offer's, as file streams name it
  placement::destination::StagingIdentity identity{};
  std::optional<placement::journal::Journal> journal{};
  placement::ResumePlan plan{};
  wire::TransferRoot root{};
  // Folders made in staging, by their path in the offer: views into the offer's entries, which
  // outlive the run, so that a manifest of folders is not held a second time as full paths.
  std::set<std::string_view> made{};
  // The folder the last file went to, kept open; shared with the pool, which may outlive a
  // receive abandoned while it creates a file.
  std::shared_ptr<StagedFolder> folder_open = std::make_shared<StagedFolder>();

  // Blocking work on the pool, awaited.
  template <class F>
  asio::awaitable<std::invoke_result_t<F&>> on_pool(F work) const {
    return async::run_blocking(*pool, std::move(work));
  }
};

async::OneShot<Result<wire::Msg>> next_control(Run& run, const asio::any_io_executor& executor) {
  return run.control.next(executor, [&](async::OneShot<Result<wire::Msg>> slot) {
    return read_control(run.s.stream, slot, run.reads.interrupt(), run.o.ctl);
  });
}

asio::awaitable<Result<void>> write(Run& run, const wire::Msg& msg) {
  co_return co_await peer::write_msg(run.s.stream, msg);
}

// The files the sender still sends, each on a one-way stream of its own: those from the
// resume point on.
std::size_t file_streams(const Run& run) {
  const auto& entries = run.o.offer.entries;
  const std::uint32_t first = run.o.resume ? run.plan.next : 0;
  return static_cast<std::size_t>(
      std::count_if(entries.begin() + std::min<std::size_t>(first, entries.size()), entries.end(),
                    [](const wire::Entry& e) { return e.kind != wire::EntryKind::dir; }));
}

// An accepted answer: only now does the sender get the one-way streams its files travel on
// (and the full windows, when its offer asked), and only as many as it has files to send, so
// that a peer holds little memory in streams nobody reads.
asio::awaitable<Result<void>> write_accepted(Run& run, const wire::Msg& answer) {
  run.s.connection.open_windows(file_streams(run));
  co_return co_await write(run, answer);
}

asio::awaitable<void> let_peer_close(Run& run, std::chrono::seconds limit) {
  (void)co_await async::within(run.clock, limit, run.s.connection.closed());
}

asio::awaitable<Result<void>> decline(Run& run) {
  const wire::Msg no = wire::msg::OfferAnswer{};
  if (auto written = co_await write(run, no); !written) co_return written;
  const MarnError declined = MarnError::make(ErrorCode::declined, "declined on this device");
  const std::uint64_t now = async::unix_seconds(run.clock.wall_now());
  run.transfers.update_transfer(*run.o.ctl, [&](TransferInfo& info) {
    info.state = TransferState::failed;
    info.error = declined;
    info.by = records::Side::local;
    info.finished_at = now;
    info.answer_by.reset();
    info.ask_reason.reset();
  });
  if (!run.s.guest) co_await let_peer_close(run, kCloseWaitAfterRefusal);
  co_return declined;
}

// Announces the offer and gives the answer it gets: without a question when it was accepted
// by policy or continues an earlier attempt.
asio::awaitable<Result<transfer::OfferDecision>> announce_and_wait(Run& run) {
  transfer::TransferCtl& ctl = *run.o.ctl;
  {
    const store::Settings settings = run.settings.snapshot();
    ctl.set_collision(settings.collision_rule);
    run.device_folder = intake::receive_dir(settings, run.s.peer);
    if (!run.device_folder) run.device_folder = run.settings.default_download_dir();
  }
  run.auto_accepted = run.o.policy.kind == intake::ReceiveDecision::Kind::accept;
  run.events.send(records::Offer{ctl.snapshot(), run.o.offer.top.names, run.auto_accepted || run.o.resume.has_value()});
  if (run.o.resume)
    co_return transfer::OfferDecision{.accept = true, .destination = std::nullopt, .collision_rule = std::nullopt};
  if (run.auto_accepted) {
    const std::uint64_t now = async::unix_seconds(run.clock.wall_now());
    auto save = run.transfers.add_auto_accepted(now, run.o.offer.offer.total_bytes);
    if (save) node::on_pool_later(run.runtime, run.tasks, std::move(*save));
    co_return transfer::OfferDecision{
        .accept = true, .destination = run.o.policy.folder.native(), .collision_rule = std::nullopt};
  }

  async::Clock& clock = run.clock;
  auto read = next_control(run, co_await asio::this_coro::executor);
  auto got = co_await async::race(clock, ctl.stop, clock.deadline_after(kOfferAnswerLimit), run.o.decision.wait(),
                                  read.wait(), run.s.connection.closed());
  switch (got.index()) {
    case 0: co_return stopped_here();
    case 1: co_return MarnError::make(ErrorCode::timeout, "nobody answered the offer on the other device");
    case 2: break;
    case 3: co_return co_await offer_taken_back(run.s.connection, *std::get<3>(got));
    default: co_return peer::connection_error(std::get<4>(got));
  }
  const std::optional<transfer::OfferDecision>& answer = std::get<2>(got);
  if (!answer || !answer->accept) {
    auto declined = co_await decline(run);
    co_return std::move(declined).error();
  }
  if (answer->collision_rule) ctl.set_collision(*answer->collision_rule);
  co_return *answer;
}

// The receiving folder of a new transfer: a folder the user or the policy stored is taken only
// as it stands, never through a link that replaced it since.
asio::awaitable<Result<void>> choose_folder(Run& run, const transfer::OfferDecision& answer) {
  std::optional<fs::path> chosen =
      answer.destination ? std::optional<fs::path>(*answer.destination) : run.device_folder;
  if (!chosen) co_return MarnError::make(ErrorCode::invalid_request, "no destination folder was chosen");
  const bool stored =
      !answer.destination || chosen == run.device_folder || (run.auto_accepted && *chosen == run.o.policy.folder);
  auto resolve = [path = *chosen, stored] {
    return stored ? placement::destination::resolve_stored(path) : placement::destination::resolve(path);
  };
  auto folder = co_await run.on_pool(std::move(resolve));
  if (!folder) co_return std::move(folder).error();
  run.folder = std::move(*folder);
  co_return Result<void>{};
}

asio::awaitable<Result<void>> check_space(Run& run) {
  const std::uint64_t needed = run.o.offer.offer.total_bytes;
  auto check = [folder = run.folder, needed] { return placement::destination::check_free_space(folder, needed); };
  auto room = co_await run.on_pool(std::move(check));
  if (room) co_return room;
  const wire::Msg error = wire::make_error(room.error());
  if (co_await write(run, error)) co_await let_peer_close(run, kCloseWaitAfterRefusal);
  co_return room;
}

asio::awaitable<Result<void>> prepare(Run& run) {
  const std::string& id = run.o.offer.offer.transfer_id;
  auto create = [folder = run.folder, id] { return placement::destination::create_staging(folder, id); };
  auto staging = co_await run.on_pool(std::move(create));
  if (!staging) co_return std::move(staging).error();
  run.staging = staging->folder;
  run.identity = staging->identity;
  run.o.ctl->set_staging(run.staging, std::move(staging->receiving));
  if (run.o.keeps_journal) {
    placement::journal::Header header;
    header.transfer_id = id;
    header.device_id = run.s.peer.device_id;
    header.destination = run.folder.native();
    header.offer_hash = run.o.offer.hash;
    header.created_at = async::unix_seconds(run.clock.wall_now());
    header.guest = run.s.guest_journal;
    // Never a guest journal once its session has ended: the session's discard would miss it.
    auto start = [dir = run.data_dir, header = std::move(header), &guests = run.guests.table()] {
      const auto session = header.guest ? std::optional(header.guest->session_id) : std::nullopt;
      return guests.write_unless_ended(session, [&] { return placement::journal::Journal::write(dir, header, {}, {}); });
    };
    auto journal = co_await run.on_pool(std::move(start));
    if (!journal) co_return std::move(journal).error();
    run.journal.emplace(std::move(*journal));
  }
  run.transfers.update_transfer(*run.o.ctl, [&](TransferInfo& info) {
    info.destination = run.folder;
    info.answer_by.reset();
    info.ask_reason.reset();
    info.state = TransferState::transferring;
  });
  const wire::Msg yes = wire::msg::OfferAnswer{.accepted = true, .resume_from = std::nullopt};
  co_return co_await write_accepted(run, yes);
}

struct TakenUpStaging {
  fs::path folder;
  placement::destination::Staging staging;
};

// The stored folder as it was resolved when the journal was written and the staging folder
// made for the transfer in it, or why either no longer holds.
Result<TakenUpStaging> staged_for_resume(const placement::journal::Record& record) {
  auto folder = placement::destination::resolve_stored(record.header.destination);
  if (!folder) return std::move(folder).error();
  // Opened before the check, so that it is the folder the check passed.
  auto receiving = fsx::DirHandle::open(*folder);
  TakenUpStaging out;
  placement::destination::Staging& staging = out.staging;
  staging.folder = *folder / intake::paths::kStagingFolderName / record.header.transfer_id;
  auto st = placement::destination::real_dir(staging.folder);
  if (!st) return std::move(st).error();
  staging.identity = {static_cast<std::uint64_t>(st->st_dev), static_cast<std::uint64_t>(st->st_ino)};
  if (auto same = placement::destination::verify_unchanged(*folder, staging.folder, staging.identity); !same)
    return same.error();
  if (receiving) staging.receiving = std::make_shared<const fsx::DirHandle>(std::move(*receiving));
  out.folder = std::move(*folder);
  return out;
}

asio::awaitable<Result<void>> take_up(Run& run) {
  const placement::journal::Record& record = *run.o.resume;
  auto check = [record] { return staged_for_resume(record); };
  auto staged = co_await run.on_pool(std::move(check));
  if (!staged) co_return std::move(staged).error();
  run.folder = std::move(staged->folder);
  run.staging = staged->staging.folder;
  run.identity = staged->staging.identity;
  run.o.ctl->set_staging(run.staging, std::move(staged->staging.receiving));
  placement::HashFile hash = [pool = run.pool](const fs::path& file, std::uint64_t size, std::uint32_t chunk_size) {
    return hash_file(file.native(), size, chunk_size, sending::HashGuard(), pool ? sending::helpers_on(*pool) : sending::HashHelpers());
  };
  // The rewritten journal carries this offer's guest part: the first offer's resume time has
  // passed sooner or later, and a restart after it would throw away a session that lives on.
  placement::journal::Record rewritten = record;
  if (run.s.guest_journal) rewritten.header.guest = run.s.guest_journal;
  auto plan = [dir = run.data_dir, record = std::move(rewritten), entries = &run.o.offer.entries, hash,
               &guests = run.guests.table()] {
    const auto session = record.header.guest ? std::optional(record.header.guest->session_id) : std::nullopt;
    return guests.write_unless_ended(session, [&] { return placement::plan_resume(dir, record, *entries, hash); });
  };
  auto planned = co_await run.on_pool(std::move(plan));
  if (!planned) co_return std::move(planned).error();
  run.plan = std::move(planned->first);
  run.journal.emplace(std::move(planned->second));
  const wire::Msg from = wire::msg::OfferAnswer{.accepted = true, .resume_from = run.plan.next};
  co_return co_await write_accepted(run, from);
}

// The sender's "error" among the messages held ahead.
std::optional<MarnError> held_error(Run& run, const asio::any_io_executor& executor) {
  if (!run.control.ready()) return std::nullopt;
  auto held = next_control(run, executor).peek();
  if (!held || !*held) return std::nullopt;
  if (const auto* error = (*held)->get<wire::msg::Error>()) return peer_error(*run.o.ctl, *error);
  return std::nullopt;
}

// The sender's "error", or its control stream gone with the connection: a run of folders,
// which waits for nothing from the sender, ends there too and hands back what the offer holds.
std::optional<MarnError> sender_gone(Run& run, const asio::any_io_executor& executor) {
  // Starts the read when none is in flight.
  auto read = next_control(run, executor);
  if (!run.control.ready()) return std::nullopt;
  if (auto error = held_error(run, executor)) return error;
  auto held = read.peek();
  if (held && !*held) return held->error();
  return std::nullopt;
}

// The sender hashes a whole file before it opens the file's stream: the wait for that stream
// allows for a slow disk.
constexpr std::uint64_t kSlowHashBytesPerSecond = 32ull << 20;

std::chrono::nanoseconds file_stream_wait(std::uint64_t size) {
  return kReadLimit + std::chrono::seconds(size / kSlowHashBytesPerSecond);
}

// Waits for the sender's next file stream; a message that arrives meanwhile is held, and an
// "error" among them ends the transfer. A stream already there is taken without a wait.
asio::awaitable<Result<quic::Stream>> next_file_stream(Run& run, std::uint64_t size) {
  async::Clock& clock = run.clock;
  const async::StopSignal stop = run.o.ctl->stop;
  const auto executor = co_await asio::this_coro::executor;
  if (auto error = held_error(run, executor)) co_return *error;
  if (stop.raised()) co_return stopped_here();
  const async::BoundedChannel<AcceptedStream>& arrived = run.arriving->arrived();
  if (run.files.idle()) {
    if (auto ready = arrived.try_receive()) {
      if (!*ready) co_return peer::connection_error(ready->error());
      co_return std::move(**ready);
    }
  }
  const async::MonoTime deadline = clock.deadline_after(file_stream_wait(size));
  for (;;) {
    if (auto error = held_error(run, executor)) co_return *error;
    auto stream =
        run.files.next(executor, [&](async::OneShot<AcceptedStream> slot) { return next_arrived(arrived, slot); });
    std::optional<AcceptedStream> accepted;
    if (run.control.ready()) {
      auto got = co_await async::race(clock, stop, deadline, stream.wait());
      if (got.index() == 1) co_return MarnError::make(ErrorCode::timeout, "timeout: file stream");
      if (got.index() != 2) co_return stopped_here();
      accepted = std::move(std::get<2>(got));
    } else {
      auto read = next_control(run, executor);
      auto got = co_await async::race(clock, stop, deadline, stream.wait(), read.wait());
      if (got.index() == 1) co_return MarnError::make(ErrorCode::timeout, "timeout: file stream");
      if (got.index() < 2) co_return stopped_here();
      if (got.index() == 3) continue;
      accepted = std::move(std::get<2>(got));
    }
    run.files.consume();
    if (!*accepted) co_return peer::connection_error(accepted->error());
    co_return std::move(**accepted);
  }
}

// Whether the sender's next file stream is there to be taken without a wait.
bool file_stream_ready(Run& run) {
  if (!run.files.idle()) return run.files.ready();
  return run.arriving->arrived().size() > 0;
}

// Receives the file at `index` of the offer into the staging folder, under its offered path.
// A small file is read whole and goes to the disk with the files around it, its staged path put
// together on the pool; the batch is written before the transfer waits for the sender and
// before a file that is not read whole.
asio::awaitable<Result<void>> receive_one(Run& run, SmallWrites& writes, std::uint32_t index) {
  transfer::TransferCtl& ctl = *run.o.ctl;
  const wire::Entry& entry = run.o.offer.entries[index];
  const auto executor = co_await asio::this_coro::executor;
  std::optional<ResumeHint> hint;
  if (run.o.resume && index == run.plan.next) hint = ResumeHint{run.plan.name, &run.s.stream};
  const bool whole = !hint && entry.size < kWholeFileBytes;
  // One co_await per statement: GCC 12 hands back freed memory from a co_await in either arm
  // of a conditional expression.
  if (!whole) {
    auto drained = co_await writes.drain();
    if (!drained) co_return drained;
  } else if (!file_stream_ready(run)) {
    // Tried: going on to wait for the sender without the files taken while the pool still writes
    // the batch before, so that the loop does not wait for the pool. In four alternating rounds of
    // 100 folders of 100 files (two cores a side, load 6-17) it was no faster: the direct send
    // took 1.81 against 1.35 s and the queued one 1.85 against 1.47 s, though 2.12x against 2.30x
    // and 2.17x against 2.44x cp -r + sync of the same rounds, and the receiver's CPU rose to 52
    // from 35 s/GiB.
    auto written = co_await writes.write();
    if (!written) co_return written;
  }
  auto stream = co_await next_file_stream(run, entry.size);
  if (!stream) co_return std::move(stream).error();
  // A control read stays in flight while the file is read, so the sender's "error" ends it.
  (void)next_control(run, executor);
  if (whole) {
    const OfferedFile offered{.transfer_id = run.transfer_id, .file_index = index, .size = entry.size};
    auto read = co_await run.r.receive_whole(ctl, run.reads, *stream, entry, offered);
    if (!read) co_return std::move(read).error();
    run.root.add(entry, read->root);
    writes.add(std::move(*read));
    if (writes.full()) co_return co_await writes.write();
    co_return Result<void>{};
  }
  const FileTarget file{.transfer_id = run.transfer_id,
                        .file_index = index,
                        .staged = run.staging / entry.path,
                        .journal = run.journal ? &*run.journal : nullptr,
                        .staging = run.staging,
                        .folder = run.folder_open};
  auto file_root = co_await run.r.receive_file(hint, ctl, run.reads, *stream, entry, file, *run.pool);
  if (!file_root) co_return std::move(file_root).error();
  run.root.add(entry, *file_root);
  co_return Result<void>{};
}

asio::awaitable<Result<void>> receive_each(Run& run, SmallWrites& writes) {
  transfer::TransferCtl& ctl = *run.o.ctl;
  const auto& entries = run.o.offer.entries;
  const bool resuming = run.o.resume.has_value();
  const auto executor = co_await asio::this_coro::executor;
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    const wire::Entry& entry = entries[i];
    // Checked with the offer already; a path is put together below the staging folder only
    // where a folder is made or a file is not read whole.
    if (auto names = intake::paths::validate_relative_path(entry.path, false); !names)
      co_return MarnError::make(ErrorCode::unsafe_path, std::string(path_error_text(names.error())));
    if (entry.kind == wire::EntryKind::dir) {
      if (auto gone = sender_gone(run, executor)) co_return *gone;
      auto make = [staging = run.staging, target = run.staging / entry.path] {
        return placement::create_dirs_checked(staging, target);
      };
      auto made = co_await run.on_pool(std::move(make));
      if (!made) co_return made;
      run.made.insert(entry.path);
      run.root.add(entry, Root{});
      continue;
    }
    if (resuming && i < run.plan.next) {
      auto done = run.plan.done.find(i);
      if (done == run.plan.done.end()) co_return MarnError::make(ErrorCode::internal, "resume plan without a root");
      run.root.add(entry, done->second.root);
      run.transfers.update_transfer(ctl, [&](TransferInfo& info) { info.resumed_bytes += entry.size; });
      run.transfers.progress(ctl, entry.size);
      continue;
    }
    run.transfers.show_current_path(ctl, entry.path);
    // A folder made once is not made again: the file's creation opens it one level at a time
    // without following a link anyway.
    const std::size_t slash = entry.path.rfind('/');
    if (const std::string_view parent = std::string_view(entry.path).substr(0, slash);
        slash != std::string::npos && !run.made.contains(parent)) {
      auto make = [staging = run.staging, folder = run.staging / parent] {
        return placement::create_dirs_checked(staging, folder);
      };
      auto parents = co_await run.on_pool(std::move(make));
      if (!parents) co_return parents;
      run.made.insert(parent);
    }
    if (auto r = co_await receive_one(run, writes, i); !r) co_return r;
  }
  co_return Result<void>{};
}

// Every file received whole is written before the entries end, also when they end early:
// those complete stay as receive_file would have left them.
asio::awaitable<Result<void>> receive_entries(Run& run) {
  run.transfer_id = *wire::parse_transfer_id(run.o.offer.offer.transfer_id);
  run.arriving.emplace(run.s.connection, file_streams(run), co_await asio::this_coro::executor);
  SmallWrites writes(run.transfers, *run.o.ctl, run.journal ? &*run.journal : nullptr, run.staging, run.folder_open,
                     run.pool);
  auto received = co_await receive_each(run, writes);
  auto written = co_await writes.drain();
  if (!received) co_return received;
  co_return written;
}

// The sender's "transfer_end", held or read now, checked against the root received.
asio::awaitable<Result<void>> check_root(Run& run) {
  run.transfers.update_transfer(*run.o.ctl, [](TransferInfo& info) {
    info.state = TransferState::verifying_integrity;
    info.current_path.reset();
  });
  auto read = next_control(run, co_await asio::this_coro::executor);
  auto msg = co_await async::within(run.clock, kReadLimit, read.wait());
  if (!msg) co_return MarnError::make(ErrorCode::timeout, "timeout: end of transfer");
  run.control.consume();
  const Result<wire::Msg>& end = **msg;
  if (!end) co_return end.error();
  if (const auto* error = end->get<wire::msg::Error>()) co_return peer_error(*run.o.ctl, *error);
  const auto* transfer_end = end->get<wire::msg::TransferEnd>();
  if (!transfer_end) co_return MarnError::protocol("expected the end of the transfer");
  auto theirs = wire::read_transfer_root(*transfer_end);
  if (!theirs) co_return std::move(theirs).error();
  if (!equal_constant_time(run.root.finish(), *theirs)) {
    // The sender learns the verdict before the connection closes with the failure.
    const wire::Msg failed = wire::msg::TransferResult{.ok = false};
    const Result<void> told = co_await write(run, failed);
    if (told && run.s.stream.finish())
      (void)co_await async::within(run.clock, kVerdictAckWait, run.s.stream.wait_acknowledged());
    co_return MarnError::make(ErrorCode::integrity, "the transfer root does not match");
  }
  co_return Result<void>{};
}

// Places the staged items; only once they and their folder entries are on disk does the
// journal become the marker that answers the same offer as complete.
asio::awaitable<Result<void>> place(Run& run) {
  transfer::TransferCtl& ctl = *run.o.ctl;
  const store::CollisionRule rule = ctl.collision();
  // The journal goes with the work, which a cancelled wait leaves running. Its last steps
  // force its file too, so they run on the pool with the placing: on the event loop each
  // flush held up every other connection of the daemon.
  auto finalize = [folder = run.folder, staging = run.staging, identity = run.identity,
                   id = run.o.offer.offer.transfer_id, rule, journal = std::exchange(run.journal, std::nullopt),
                   data_dir = run.data_dir,
                   staged = staged_data(run.o.offer.entries, run.o.resume && run.plan.next > 0)]() mutable
      -> Result<placement::Finalized> {
    if (auto same = placement::destination::verify_unchanged(folder, staging, identity); !same) return same.error();
    auto placed = finalize_with(folder, id, rule, journal ? &*journal : nullptr, {}, identity, staged);
    if (placed && journal) {
      // Only a step on the way: finish() writes the completion marker from the header. Leaving
      // the "complete" line unforced, since finish() forces the marker, measured no faster.
      (void)journal->complete(placed->saved);
      journal.reset();
      placement::journal::finish(data_dir, id);
    }
    return placed;
  };
  auto placed = co_await run.on_pool(std::move(finalize));
  if (!placed) co_return std::move(placed).error();
  ctl.clear_staging();
  const bool open_folder = run.settings.snapshot().open_folder_after_receive;
  run.transfers.update_transfer(ctl, [&](TransferInfo& info) {
    info.saved_as = std::move(placed->saved);
    info.skipped_existing = placed->skipped;
    info.replaced = placed->replaced;
    info.verified = true;
    info.open_folder = open_folder;
  });
  co_return Result<void>{};
}

}  // namespace

asio::awaitable<MarnError> offer_taken_back(quic::Connection& connection, const Result<wire::Msg>& msg) {
  if (!msg) co_return peer::connection_error(co_await connection.closed());
  if (const auto* error = msg->get<wire::msg::Error>()) {
    if (error->code == ErrorCode::cancelled)
      co_return MarnError::make(ErrorCode::cancelled_by_peer, "cancelled on the other device");
    co_return MarnError::make(error->code, error->message);
  }
  co_return MarnError::protocol("a message before the offer was answered");
}

asio::awaitable<Result<void>> Reception::receive_registered(ReceiveSession& session, RegisteredOffer& offer) {
  const auto executor = co_await asio::this_coro::executor;
  peer::ReadLimit reads(clock_, kReadLimit, executor);
  Run run{.r = *this,
          .s = session,
          .o = offer,
          .clock = clock_,
          .settings = settings_,
          .transfers = transfers_,
          .guests = guests_,
          .events = events_,
          .runtime = runtime_,
          .tasks = tasks_,
          .data_dir = data_dir_,
          .reads = reads,
          .pool = &pool()};
  auto answer = co_await announce_and_wait(run);
  if (!answer) co_return std::move(answer).error();
  if (offer.resume) {
    if (auto r = co_await take_up(run); !r) co_return r;
  } else {
    if (auto r = co_await choose_folder(run, *answer); !r) co_return r;
    if (auto r = co_await check_space(run); !r) co_return r;
    if (auto r = co_await prepare(run); !r) co_return r;
  }
  if (auto r = co_await receive_entries(run); !r) co_return r;
  if (auto r = co_await check_root(run); !r) co_return r;
  if (auto r = co_await place(run); !r) co_return r;
  // Everything is placed: the transfer has completed here even when the verdict cannot reach
  // the sender, which then offers it again and is answered from the journal.
  const wire::Msg ok = wire::msg::TransferResult{.ok = true};
  if (auto written = co_await write(run, ok); !written) co_return Result<void>{};
  (void)session.stream.finish();
  if (!session.guest && !session.keep_connection) co_await let_peer_close(run, kCloseWaitAfterEnd);
  co_return Result<void>{};
}

}  // namespace marn::reception
