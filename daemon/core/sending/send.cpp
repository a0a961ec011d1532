#include "daemon/core/sending/send.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "daemon/async/blocking.h"
#include "daemon/async/race.h"
#include "daemon/async/within.h"
#include "daemon/common/ids.h"
#include "daemon/core/node/core.h"
#include "daemon/core/peer/stream.h"
#include "daemon/core/peer/stream_errors.h"
#include "daemon/core/sending/chunk_reader.h"
#include "daemon/core/sending/file_stream.h"
#include "daemon/core/sending/hash.h"
#include "daemon/core/sending/pacing.h"
#include "daemon/core/sending/sending.h"
#include "daemon/core/sending/small_files.h"
#include "daemon/core/transfer/transfer_list.h"
#include "daemon/core/wire/offer.h"
#include "daemon/core/wire/transfer.h"

namespace marn::sending {
namespace {

namespace asio = boost::asio;
using records::TransferState;
using wire::Msg;

// Codes a file stream is reset with when the send stops while its data go out.
constexpr std::uint64_t kResetCancelled = 1;
constexpr std::uint64_t kResetLost = 15;
constexpr std::uint64_t kResetPaused = 16;

bool is_pause(transfer::StopReason reason) { return reason == transfer::StopReason::pause || reason == transfer::StopReason::resume; }

MarnError peer_said(const Msg::Error& e) { return MarnError::make(e.code, e.message); }

// Everything one send works with, so the steps below take one argument.
struct SendRun {
  quic::Stream& session;
  const Scan& content;
  const SendOptions& options;
  async::Clock& clock;
  const node::CurrentSettings& settings;
  transfer::TransferList& transfers;
  transfer::TransferCtl& ctl;
  quic::Connection& conn;
  async::StopSignal stop;
  bool& told;
  asio::thread_pool& pool;
  TransferId id;
};

template <class F>
void record(const SendRun& run, F&& change) {
  run.transfers.update_transfer(run.ctl, std::forward<F>(change));
}

// The file the scan found for entry `index` (none from a scan that did not record it).
std::optional<SourceIdentity> seen_at(const Scan& content, std::size_t index) {
  return index < content.identities.size() ? content.identities[index] : std::nullopt;
}

asio::awaitable<Result<std::vector<ChunkHash>>> hash_on_pool(asio::thread_pool& pool, std::string source,
                                                             std::uint64_t size, std::uint32_t chunk_size,
                                                             HashGuard guard) {
  return async::run_blocking(pool, [&pool, source = std::move(source), size, chunk_size,
                                    guard = std::move(guard)]() -> Result<std::vector<ChunkHash>> {
    try {
      return hash_file(source, size, chunk_size, guard, helpers_on(pool));
    } catch (const std::exception& e) {
      return MarnError::make(ErrorCode::internal, e.what());
    }
  });
}

// The stop table's first row: tells the receiver why, when there is something to tell.
asio::awaitable<MarnError> stopped_before_answer(SendRun& run) {
  const transfer::StopReason reason = run.ctl.stop_reason.load();
  std::optional<Msg> say;
  if (reason == transfer::StopReason::cancel) {
    say = Msg(Msg::Error{ErrorCode::cancelled, "cancelled on the other device"});
  } else if (is_pause(reason) && run.ctl.peer_pauses.load()) {
    say = Msg(Msg::Error{ErrorCode::paused_by_peer, "paused on the other device"});
  }
  if (say) {
    auto written = co_await peer::write_msg(run.session, *say);
    // A guest session's receiver does not close the connection for us.
    run.told = written.ok() && !run.ctl.snapshot().guest;
  }
  co_return cancelled_error();
}

asio::awaitable<Result<void>> write_offer(SendRun& run) {
  const Scan& c = run.content;
  Msg::Offer o;
  o.transfer_id = run.ctl.id;
  o.entry_count = static_cast<std::uint32_t>(c.entries.size());
  o.total_bytes = c.total_bytes;
  o.revision = run.options.revision;
  o.resumable = run.options.resumable;
  o.content = run.options.content;
  o.origin = run.options.origin;
  o.text_hint = run.options.text_hint;
  const Msg offer(std::move(o));
  if (auto r = co_await peer::write_msg(run.session, offer); !r) co_return r;
  std::shared_ptr<const EntryFrames> frames = run.options.entry_frames;
  if (!frames) {
    auto encoded = entry_frames(c.entries);
    if (!encoded) co_return std::move(encoded).error();
    frames = std::make_shared<const EntryFrames>(std::move(*encoded));
  }
  for (const std::vector<std::uint8_t>& frame : *frames) {
    if (auto w = co_await run.session.write_all(frame); !w) co_return peer::write_error(std::move(w.error()));
  }
  const Msg end(Msg::OfferEnd{});
  co_return co_await peer::write_msg(run.session, end);
}

// The receiver's acceptance: where streaming starts.
struct Accepted {
  std::size_t first = 0;  // the resume index
  bool resumed = false;   // the answer carried "resume_from"
  bool complete = false;  // the receiver holds everything already
};

asio::awaitable<Result<Accepted>> await_answer(SendRun& run) {
  // A flag left from an earlier attempt must not speak for this one.
  run.ctl.offer_timed_out = false;
  auto& clock = run.clock;
  auto got = co_await async::race(clock, run.stop, clock.deadline_after(kAnswerWait), peer::read_msg(run.session));
  if (got.index() == 0) co_return co_await stopped_before_answer(run);
  if (got.index() == 1) {
    run.ctl.offer_timed_out = true;
    co_return MarnError::make(ErrorCode::timeout, "the other device did not answer the offer");
  }
  auto& read = std::get<2>(got);
  if (!read) {
    run.ctl.offer_timed_out = read.error().code == ErrorCode::timeout;
    co_return std::move(read).error();
  }
  if (const auto* e = read->get<Msg::Error>()) {
    run.ctl.offer_timed_out = e->code == ErrorCode::timeout;
    co_return peer_said(*e);
  }
  auto first = wire::judge_offer_answer(*read, run.options.peer_can_resume, run.content.entries);
  if (!first) co_return std::move(first).error();
  const auto& answer = *read->get<Msg::OfferAnswer>();
  co_return Accepted{*first, answer.resume_from.has_value(), answer.complete};
}

// Waits for "resume_at" of the file at `index`; gives its first chunk to send.
asio::awaitable<Result<std::uint32_t>> await_resume_at(SendRun& run, std::uint32_t index, std::uint32_t chunks) {
  auto got = co_await async::race(run.clock, run.stop, std::nullopt, peer::read_msg(run.session));
  if (got.index() != 2) co_return cancelled_error();
  auto& read = std::get<2>(got);
  if (!read) co_return std::move(read).error();
  co_return wire::judge_resume_at(*read, index, chunks);
}

std::uint64_t reset_code_for(const transfer::TransferCtl& ctl) {
  const transfer::StopReason reason = ctl.stop_reason.load();
  if (reason == transfer::StopReason::cancel) return kResetCancelled;
  if (is_pause(reason) && ctl.peer_pauses.load()) return kResetPaused;
  return kResetLost;
}

// One chunk on the file stream, in pieces paced to the send limit read again for each.
asio::awaitable<Result<void>> paced_write(const SendRun& run, quic::Stream& file, std::span<const std::uint8_t> chunk) {
  auto& clock = run.clock;
  auto& transfers = run.transfers;
  while (!chunk.empty()) {
    const auto limit = run.settings.limits_bps().first;
    const std::size_t piece = paced_piece(limit, chunk.size());
    if (auto wait = transfers.reserve_send(piece, limit, clock.now()); wait.count() > 0) co_await clock.sleep_for(wait);
    auto written = co_await file.write_all(chunk.first(piece));
    if (!written) co_return peer::write_error(std::move(written.error()));
    run.transfers.progress(run.ctl, piece);
    chunk = chunk.subspan(piece);
  }
  co_return Result<void>{};
}

// A chunk that goes out in one piece is handed to the stream, not copied; the stream keeps
// the buffer until the peer acknowledged it, and a later chunk is read into it again.
asio::awaitable<Result<void>> write_whole(const SendRun& run, quic::Stream& file, std::vector<std::uint8_t> chunk) {
  const std::size_t n = chunk.size();
  auto written = co_await file.write_owned(std::move(chunk));
  if (!written) co_return peer::write_error(std::move(written.error()));
  run.transfers.progress(run.ctl, n);
  co_return Result<void>{};
}

// A write that may wait, ended by the stop signal: the stream is then reset.
asio::awaitable<Result<void>> raced(SendRun& run, quic::Stream& file, asio::awaitable<Result<void>> write) {
  auto sent = co_await async::race(run.clock, run.stop, std::nullopt, std::move(write));
  if (sent.index() != 2) {
    file.reset(reset_code_for(run.ctl));
    run.told = true;
    co_return cancelled_error();
  }
  co_return std::move(std::get<2>(sent));
}

bool paced(const SendRun& run) { return run.settings.limits_bps().first.has_value(); }

// A chunk handed over whole: at once when the stream has room for it, else raced against the
// stop signal while it waits for room (the overshoot is one buffer at most).
asio::awaitable<Result<void>> hand_over(SendRun& run, quic::Stream& file, std::vector<std::uint8_t> chunk) {
  if (!run.stop.raised() && file.room_now() >= chunk.size()) co_return co_await write_whole(run, file, std::move(chunk));
  co_return co_await raced(run, file, write_whole(run, file, std::move(chunk)));
}

asio::awaitable<Result<void>> write_file_head(quic::Stream& file, const wire::FileHeader& header,
                                              std::span<const ChunkHash> hashes) {
  const auto head = header.encode();
  if (auto w = co_await file.write_all(head); !w) co_return peer::write_error(std::move(w.error()));
  for (auto part : chunk_list_writes(hashes)) {
    if (auto w = co_await file.write_all(part); !w) co_return peer::write_error(std::move(w.error()));
  }
  co_return Result<void>{};
}

// The chunks of one file from the reader's next on, each read again and checked while the one
// before it is on the wire. A chunk the file no longer matches resets the stream.
asio::awaitable<Result<void>> send_chunks(SendRun& run, quic::Stream& file, ChunkPrefetch& chunks) {
  while (!chunks.done()) {
    auto chunk = co_await chunks.next();
    if (!chunk) {
      file.reset(chunk.error().reset_code);
      run.told = true;
      co_return std::move(chunk.error().error);
    }
    Result<void> written;
    if (paced(run)) {
      written = co_await paced_write(run, file, *chunk);
    } else {
      // Named: a temporary with a destructor made inside a co_await expression is destroyed
      // twice by GCC 12.
      std::vector<std::uint8_t> buffer = chunks.take(file.reclaim());
      written = co_await write_whole(run, file, std::move(buffer));
    }
    if (!written) co_return std::move(written).error();
  }
  co_return Result<void>{};
}

// The data of one file from its first unsent chunk; the stream is reset when the send stops.
// One race for the whole file: a race per chunk ended its two losers (the stop and the
// deadline) by exceptions, each rethrown up three frames, 6,000 rethrows per GiB and 2.6 % of
// the sending loop.
asio::awaitable<Result<void>> stream_chunks(SendRun& run, quic::Stream& file, ChunkReader reader) {
  ChunkPrefetch chunks(std::move(reader), run.pool);
  co_return co_await raced(run, file, send_chunks(run, file, chunks));
}

// The root of a file the receiver already has: its pin when the chunk size matches, else
// hashed again.
asio::awaitable<Result<wire::manifest::Root>> held_file_root(SendRun& run, std::size_t index, const std::string& source,
                                                             const wire::Entry& entry, std::uint32_t chunk_size) {
  if (run.options.roots) {
    if (auto pinned = run.options.roots->pinned(static_cast<std::uint32_t>(index), chunk_size)) co_return *pinned;
  }
  // Named: a temporary in the awaited call is destroyed twice by this compiler.
  HashGuard guard{seen_at(run.content, index), run.stop};
  auto hashes = co_await hash_on_pool(run.pool, source, entry.size, chunk_size, std::move(guard));
  if (!hashes) co_return std::move(hashes).error();
  co_return wire::manifest::file_root(entry.size, chunk_size, *hashes);
}

// A file of one chunk goes in one read, unless the receiver holds part of it already.
bool sent_whole(const wire::Entry& entry, std::uint32_t chunk_size, bool resume_here) {
  return !resume_here && entry.size > 0 && entry.size <= chunk_size;
}

// The chunk hashes the pin of the file at `index` kept, while the file is as the scan found it.
std::optional<FileHashes> kept_hashes(const SendRun& run, std::size_t index, std::uint32_t chunk_size) {
  const std::optional<FileStamp> stamp = stamp_at(run.content, index);
  if (!run.options.roots || !stamp) return std::nullopt;
  return run.options.roots->kept_hashes(static_cast<std::uint32_t>(index), chunk_size, *stamp);
}

// The kept hash of a file sent in one read, when a stamp vouches for it: the read ahead then
// checks the stamp instead of hashing the file a second time.
std::optional<VouchedChunk> vouched_chunk(const SendRun& run, std::size_t index) {
  const auto chunk_size = chunk_size_for(run.content.entries[index].size);
  std::optional<FileHashes> kept = chunk_size ? kept_hashes(run, index, *chunk_size) : std::nullopt;
  if (!kept || !kept->vouching || kept->hashes.size() != 1) return std::nullopt;
  return VouchedChunk{kept->hashes.front(), *kept->vouching};
}

// The chunk hashes of the file at `index`: those its pin kept while the file is unchanged
// since, else hashed now. The scan's stamp vouches for hashes taken once the file had settled.
asio::awaitable<Result<FileHashes>> file_hashes(SendRun& run, std::size_t index, const std::string& source,
                                                const wire::Entry& entry, std::uint32_t chunk_size) {
  if (auto kept = kept_hashes(run, index, chunk_size)) co_return std::move(*kept);
  const std::optional<FileStamp> stamp = stamp_at(run.content, index);
  const std::int64_t began = wall_ms_now();
  // Named: a temporary in the awaited call is destroyed twice by this compiler.
  HashGuard guard{seen_at(run.content, index), run.stop};
  auto hashed = co_await hash_on_pool(run.pool, source, entry.size, chunk_size, std::move(guard));
  if (!hashed) co_return std::move(hashed).error();
  co_return FileHashes{std::move(*hashed), stamp && settled(*stamp, began) ? stamp : std::nullopt};
}

asio::awaitable<Result<wire::manifest::Root>> stream_file(SendRun& run, SmallFilesAhead& ahead, std::size_t index,
                                                          const std::string& source, const wire::Entry& entry,
                                                          std::uint32_t chunk_size, bool resume_here) {
  const std::optional<SourceIdentity> seen = seen_at(run.content, index);
  // A file of one chunk is read once, ahead of its turn: the bytes hashed are sent.
  const bool single = sent_whole(entry, chunk_size, resume_here);
  std::vector<ChunkHash> hashes;
  std::optional<FileStamp> vouching;
  std::vector<std::uint8_t> whole;
  if (single) {
    auto read = co_await ahead.take(index);
    if (!read) co_return std::move(read).error();
    hashes.push_back(read->hash);
    whole = std::move(read->bytes);
  } else {
    auto hashed = co_await file_hashes(run, index, source, entry, chunk_size);
    if (!hashed) co_return std::move(hashed).error();
    hashes = std::move(hashed->hashes);
    vouching = hashed->vouching;
  }
  if (run.stop.raised()) co_return cancelled_error();
  const auto file_index = static_cast<std::uint32_t>(index);
  const wire::FileHeader header = file_header(run.id, file_index, entry.size, chunk_size, hashes);
  if (run.options.roots) {
    const Result<void> pinned = run.options.roots->pin(file_index, chunk_size, header.file_root);
    if (!pinned) {
      MarnError e = MarnError::make(pinned.error().code, entry.path + ": " + pinned.error().message);
      e.path = entry.path;
      co_return e;
    }
  }
  auto opened = co_await run.conn.open_uni();
  if (!opened) co_return peer::connection_error(std::move(opened.error()));
  quic::Stream& file = *opened;
  if (auto r = co_await write_file_head(file, header, hashes); !r) co_return std::move(r).error();
  if (single) {
    Result<void> written;
    if (paced(run)) {
      written = co_await raced(run, file, paced_write(run, file, whole));
    } else {
      written = co_await hand_over(run, file, std::move(whole));
    }
    if (!written) co_return std::move(written).error();
  } else {
    auto reader = ChunkReader::open({source, entry.path, entry.size, chunk_size, std::move(hashes), seen, vouching},
                                    run.ctl.peer_withdraws.load());
    if (!reader) co_return std::move(reader).error();
    if (resume_here) {
      auto first = co_await await_resume_at(run, file_index, header.chunk_count);
      if (!first) co_return std::move(first).error();
      const std::uint64_t offset = wire::resume_offset(entry.size, chunk_size, *first);
      reader->start_at(*first);
      record(run, [&](records::TransferInfo& info) {
        info.resumed_bytes += offset;
        info.state = TransferState::transferring;
      });
      run.transfers.progress(run.ctl, offset);
    }
    if (auto r = co_await stream_chunks(run, file, std::move(*reader)); !r) co_return std::move(r).error();
  }
  if (!file.finish()) co_return MarnError::protocol("file stream closed early");
  co_return header.file_root;
}

// A queued file of several chunks waits for its job's pin pass to go past it: the pass runs
// beside the offer, and the hashes it keeps spare hashing the file a second time on the same
// cores. A file of one chunk is hashed at little cost, and waiting would tie a folder of
// small files to the pass's pace. A change the pass found ends the send, as the
// attempt's own scan would have ended it.
asio::awaitable<Result<void>> behind_pin_pass(SendRun& run, std::size_t index, bool wait) {
  if (!run.options.roots) co_return Result<void>{};
  const async::Watch<PinPass> pass = run.options.roots->pin_pass();
  auto ahead = [revision = run.options.revision, index](const PinPass& at) {
    return at.revision == revision && at.running && at.next <= index;
  };
  if (wait && ahead(pass.get())) {
    // Named first: GCC 12 destroys a temporary made inside a co_await expression twice.
    auto passed = [ahead](const PinPass& at) { return !ahead(at); };
    auto waited = co_await async::race(run.clock, run.stop, std::nullopt, pass.wait_for(std::move(passed)));
    if (waited.index() != 2) co_return cancelled_error();
  }
  PinPass now = pass.get();
  if (now.revision == run.options.revision && now.changed) co_return std::move(*now.changed);
  co_return Result<void>{};
}

// Every entry in order into the transfer root; files from `first` on are streamed.
asio::awaitable<Result<wire::manifest::Root>> stream_entries(SendRun& run, std::size_t first, bool resumed) {
  wire::TransferRoot root;
  const auto& entries = run.content.entries;
  SmallFilesAhead ahead(
      run.content,
      [&entries, first, resumed](std::size_t i) {
        auto chunk_size = chunk_size_for(entries[i].size);
        return i >= first && chunk_size && sent_whole(entries[i], *chunk_size, resumed && i == first);
      },
      run.stop, run.pool, [&run](std::size_t i) { return vouched_chunk(run, i); },
      // A queued job sends its snapshot: a file read must still be as the snapshot saw it.
      run.options.roots != nullptr);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const wire::Entry& entry = entries[i];
    const auto& source = run.content.sources[i];
    if (entry.kind != wire::EntryKind::file || !source) {
      root.add(entry, wire::manifest::Root{});
      continue;
    }
    record(run, [&](records::TransferInfo& info) { info.current_path = entry.path; });
    auto chunk_size = chunk_size_for(entry.size);
    if (!chunk_size) co_return std::move(chunk_size).error();
    if (auto behind = co_await behind_pin_pass(run, i, entry.size > *chunk_size); !behind) {
      co_return std::move(behind).error();
    }
    if (i < first) {
      auto held = co_await held_file_root(run, i, *source, entry, *chunk_size);
      if (!held) co_return std::move(held).error();
      root.add(entry, *held);
      record(run, [&](records::TransferInfo& info) { info.resumed_bytes += entry.size; });
      run.transfers.progress(run.ctl, entry.size);
      continue;
    }
    auto sent = co_await stream_file(run, ahead, i, *source, entry, *chunk_size, resumed && i == first);
    if (!sent) co_return std::move(sent).error();
    root.add(entry, *sent);
  }
  co_return root.finish();
}

// The verdict on "transfer_end". A pause lets the wait go on; only a later change of the
// stop signal is looked at again.
asio::awaitable<Result<void>> await_verdict(SendRun& run) {
  auto& clock = run.clock;
  std::optional<std::uint64_t> seen;  // the stop signal's version when a pause was let pass
  for (;;) {
    std::optional<Result<Msg>> read;
    if (!seen) {
      auto got = co_await async::race(clock, run.stop, std::nullopt, peer::read_msg(run.session));
      if (got.index() == 2) read = std::move(std::get<2>(got));
    } else {
      // Named: a temporary with a destructor made inside a co_await expression is destroyed twice by GCC 12.
      async::StopSignal never;
      auto got = co_await async::race(clock, std::move(never), std::nullopt, run.stop.changed(*seen),
                                      peer::read_msg(run.session));
      if (got.index() == 3) read = std::move(std::get<3>(got));
    }
    if (!read) {
      const auto now = run.stop.current();
      if (!now.value && !now.closed) {
        seen = now.version;
        continue;
      }
      if (!now.closed && is_pause(run.ctl.stop_reason.load())) {
        seen = now.version;
        continue;
      }
      co_return cancelled_error();
    }
    if (!*read) co_return std::move(*read).error();
    if (const auto* e = (*read)->get<Msg::Error>()) co_return peer_said(*e);
    co_return wire::judge_transfer_result(**read);
  }
}

}  // namespace

MarnError cancelled_error() { return MarnError::make(ErrorCode::cancelled, "cancelled"); }

asio::awaitable<Result<void>> Sending::send_inner(quic::Stream& session, const Scan& content,
                                                  const SendOptions& options, transfer::TransferCtl& ctl,
                                                  quic::Connection& conn, async::StopSignal stop, bool& told) {
  auto id = wire::parse_transfer_id(ctl.id);
  if (!id) co_return MarnError::protocol("malformed transfer id");
  SendRun run{session, content, options,         clock_, settings_,         transfers_,
              ctl,     conn,    std::move(stop), told,   runtime_.blocking, *id};

  if (auto r = co_await write_offer(run); !r) co_return r;
  // Hashing a direct send's first large file while the answer is awaited, rather than after
  // it, left the time to a 1 GiB file's first byte where it was (0.206 against 0.212 s, 5 runs
  // each, load 8-10).
  const std::uint64_t now_unix = async::unix_seconds(clock_.wall_now());
  record(run, [&](records::TransferInfo& info) {
    info.state = TransferState::awaiting_acceptance;
    info.answer_by = now_unix + kAnswerBySecs;
  });

  auto answer = co_await await_answer(run);
  if (!answer) co_return std::move(answer).error();
  if (answer->complete) {
    record(run, [&](records::TransferInfo& info) { info.resumed_bytes = content.total_bytes; });
    co_return Result<void>{};
  }
  record(run, [&](records::TransferInfo& info) {
    info.answer_by.reset();
    info.state = answer->resumed ? TransferState::resuming : TransferState::transferring;
  });

  auto root = co_await stream_entries(run, answer->first, answer->resumed);
  if (!root) co_return std::move(root).error();
  record(run, [&](records::TransferInfo& info) {
    info.state = TransferState::verifying_integrity;
    info.current_path.reset();
  });
  // Named: a temporary in the awaited call is destroyed twice by this compiler.
  const Msg end(Msg::TransferEnd{ids::hex(*root)});
  if (auto r = co_await peer::write_msg(session, end); !r) co_return r;
  co_return co_await await_verdict(run);
}

asio::awaitable<Result<void>> Sending::send_over(quic::Stream session, Scan content, SendOptions options,
                                                 transfer::CtlPtr ctl, quic::Connection conn) {
  bool told = false;
  auto result = co_await send_inner(session, content, options, *ctl, conn, ctl->stop, told);
  // Nothing more to say: the ended stream gives its place back, for a next session on the
  // same connection.
  if (result) (void)session.finish();
  if (!result &&
      (result.error().code == ErrorCode::source_changed || result.error().code == ErrorCode::source_missing) && !told &&
      ctl->peer_withdraws.load() && !conn.close_info()) {
    const Msg withdraw(
        Msg::Error{ErrorCode::withdrawn_by_peer, "the sender took the transfer back: its own file changed or is gone"});
    told = (co_await peer::write_msg(session, withdraw)).ok();
  }
  if (told) co_await async::within(clock_, kToldCloseWait, conn.closed());
  co_return result;
}

}  // namespace marn::sending
