#include "daemon/core/reception/receive_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "daemon/async/blocking.h"
#include "daemon/base/system_error.h"
#include "daemon/base/utf8.h"
#include "daemon/core/node/current_settings.h"
#include "daemon/core/reception/reception.h"
#include "daemon/core/peer/stream.h"
#include "daemon/core/peer/stream_errors.h"
#include "daemon/core/intake/paths.h"
#include "daemon/core/reception/chunk_stores.h"
#include "daemon/core/reception/stream_reader.h"
#include "daemon/core/sending/hash.h"
#include "daemon/core/sending/pacing.h"
#include "daemon/core/placement/placing.h"
#include "daemon/core/transfer/transfer_list.h"
#include "daemon/platform/dir_handle.h"
#include "daemon/platform/io_error.h"

namespace marn::reception {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using fsx::DirHandle;

constexpr std::uint32_t kMaxStagedCandidates = 1000;
// A sent modification time further ahead than this is not believed.
constexpr std::int64_t kMtimeSlackSeconds = 31'622'400;

// The time an entry's mtime_ms names, unless it lies more than the slack ahead of `now`.
std::optional<timespec> mtime_to_set(std::int64_t mtime_ms, async::WallTime now) {
  std::int64_t seconds = mtime_ms / 1000;
  std::int64_t millis = mtime_ms % 1000;
  if (millis < 0) {
    millis += 1000;
    seconds -= 1;
  }
  const auto now_seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  if (seconds > now_seconds + kMtimeSlackSeconds ||
      (seconds == now_seconds + kMtimeSlackSeconds &&
       millis * 1'000'000 > (now.time_since_epoch() - std::chrono::seconds(now_seconds)).count()))
    return std::nullopt;
  return timespec{static_cast<time_t>(seconds), static_cast<long>(millis * 1'000'000)};
}

}  // namespace

std::optional<timespec> Reception::mtime_to_keep(const wire::Entry& entry) const {
  if (!entry.mtime_ms || !settings_.preserve_mtime()) return std::nullopt;
  return mtime_to_set(*entry.mtime_ms, clock_.wall_now());
}

MarnError stopped_here() { return MarnError::make(ErrorCode::connection_lost, "stopped before it was complete"); }

asio::awaitable<Result<void>> Reception::paced_read(peer::ReadLimit& reads, quic::Stream& stream,
                                                    std::span<std::uint8_t> buffer, async::StopSignal stop) {
  async::Clock& clock = clock_;
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    if (stop.raised()) co_return stopped_here();
    const std::optional<std::uint64_t> limit = settings_.limits_bps().second;
    // Reads go in bounded pieces even without a limit, so a stop is seen between them. Reads of
    // the rest of the chunk without a limit, so that more of a burst would land straight in the
    // buffer rather than be queued and copied again, were no faster: a 1 GiB send's data took
    // 2.68 against 2.74 s direct and 2.65 against 2.81 s queued, but 1.76 against 1.20x and 1.53
    // against 1.39x `cp` + sync of the same rounds, and the receiving loop's CPU stayed at 1.47 s
    // per GiB (5 alternating rounds, two cores a side, load 4.3-6.8).
    const std::size_t piece = std::min(sending::paced_piece(limit, buffer.size() - filled), sending::kMaxPacedPiece);
    auto got = co_await reads.read_some(stream, buffer.subspan(filled, piece), "file data");
    if (!got) co_return got.error();
    if (*got == 0) co_return MarnError::protocol("a file stream ended early");
    const auto wait = receive_throttle_.reserve(*got, limit, clock.now());
    if (wait > std::chrono::nanoseconds::zero()) co_await clock.sleep_for(wait);
    filled += *got;
  }
  co_return Result<void>{};
}

fsx::IoResult<const DirHandle*> StagedFolder::open(const fs::path& staging, const fs::path& staged) {
  fs::path wanted = staged.parent_path();
  if (!handle_ || path_ != wanted) {
    path_.clear();
    auto opened = placement::open_staged_folder(staging, staged);
    if (!opened) return opened.error();
    handle_ = std::move(*opened);
    path_ = std::move(wanted);
  }
  return &handle_;
}

Result<StagedFile> create_new_file(const fs::path& staging, const fs::path& staged, StagedFolder& folder) {
  const std::string base = staged.filename().native();
  if (!utf8::is_valid(base) || !intake::paths::validate_component(base, false))
    return MarnError::make(ErrorCode::internal, "file without a name");
  // Errors name the file by its path in the transfer, as the write's errors do; put together
  // only for one.
  const auto shown = [&] { return staged.lexically_relative(staging).generic_string(); };
  auto dir = folder.open(staging, staged);
  if (!dir) return MarnError::io("creating " + shown(), dir.error());
  for (std::uint32_t n = 1; n <= kMaxStagedCandidates; ++n) {
    std::string candidate = n == 1 ? base : intake::paths::alternative_name(base, n);
    const int fd =
        ::openat((*dir)->fd(), candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return StagedFile{fsx::UniqueFd(fd), staged.parent_path() / candidate, 0};
    if (errno != EEXIST) {
      const std::error_code error = fsx::last_error();
      return MarnError::io("creating " + shown(), error);
    }
  }
  return MarnError::make(ErrorCode::io, "no free name for " + shown());
}

Result<StagedFile> open_partial(const fs::path& staging, const fs::path& path, std::uint64_t size,
                                std::uint32_t chunk_size, std::span<const wire::manifest::Root> hashes) {
  const auto not_regular = [] {
    return MarnError::make(ErrorCode::io, "the partly received file is not a regular file any more");
  };
  auto folder = placement::open_staged_folder(staging, path);
  if (!folder) return not_regular();
  const std::string name = path.filename().native();
  auto seen = folder->lstat_at(name);
  if (!seen || !S_ISREG(seen->st_mode)) return not_regular();
  fsx::UniqueFd fd(::openat(folder->fd(), name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return MarnError::io("opening a partly received file", fsx::last_error());
  // What was opened must be what was looked at: nothing swapped in between.
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != seen->st_ino ||
      opened.st_dev != seen->st_dev)
    return not_regular();

  std::uint32_t verified = 0;
  std::uint64_t at = 0;
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size, size)));
  for (const auto& hash : hashes) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size - at, chunk_size));
    std::size_t got = 0;
    while (got < want) {
      const ssize_t n = ::pread(fd.get(), buffer.data() + got, want - got, static_cast<off_t>(at + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got < want || hash_chunk(std::span(buffer.data(), want)) != hash) break;
    ++verified;
    at += want;
  }
  if (::ftruncate(fd.get(), static_cast<off_t>(at)) != 0)
    return MarnError::io("cutting a partly received file", fsx::last_error());
  if (::lseek(fd.get(), static_cast<off_t>(at), SEEK_SET) < 0)
    return MarnError::io("positioning a partly received file", fsx::last_error());
  return StagedFile{std::move(fd), path, verified};
}

namespace {

// The file's staged copy as the pool writes it, and what the chunk loop needs of the stream.
struct Staged {
  fsx::UniqueFd fd;
  std::shared_ptr<const std::vector<wire::manifest::Root>> list;
  wire::FileHeader header;
  std::uint32_t verified = 0;  // leading chunks already on disk
};

// Creates the staged file, or reopens a resumed one and cuts it after its verified chunks;
// journals a new one and tells a resumed one's first chunk on the control stream.
asio::awaitable<Result<Staged>> open_staged(const std::optional<ResumeHint>& hint, transfer::TransferList& transfers,
                                            transfer::TransferCtl& ctl, const FileTarget& target,
                                            const wire::FileHeader& header, std::vector<wire::manifest::Root> hashes,
                                            asio::thread_pool& pool) {
  // Shared with the blocking pool, which may still be at work when an abandoned receive ends.
  const auto list = std::make_shared<const std::vector<wire::manifest::Root>>(std::move(hashes));
  if (hint && !hint->control) co_return MarnError::make(ErrorCode::internal, "no control stream for the resume point");
  const std::optional<std::string> resume_name = hint ? hint->name : std::nullopt;
  // The blocking steps are named before they are awaited: a lambda with captures made inside
  // a co_await expression is destroyed twice by this compiler.
  auto open = [staging = target.staging, staged = target.staged, folder = target.folder, resume_name, header,
               list]() -> Result<StagedFile> {
    if (!resume_name) {
      StagedFolder once;
      return create_new_file(staging, staged, folder ? *folder : once);
    }
    return open_partial(staging, staged.parent_path() / *resume_name, header.size, header.chunk_size, *list);
  };
  auto opened = co_await async::run_blocking(pool, std::move(open));
  if (!opened) co_return opened.error();
  Staged out{.fd = std::move(opened->fd), .list = list, .header = header, .verified = opened->verified};
  ctl.set_partial(opened->path);
  if (!resume_name && target.journal) {
    if (auto r = target.journal->start(target.file_index, opened->path.filename().native()); !r) co_return r.error();
  }
  if (hint) {
    const std::uint64_t present = wire::resume_offset(header.size, header.chunk_size, out.verified);
    // Named: a temporary with a destructor made inside a co_await expression is destroyed twice by GCC 12.
    const wire::Msg resume_at(wire::msg::ResumeAt{target.file_index, out.verified});
    if (auto r = co_await peer::write_msg(*hint->control, resume_at); !r) co_return r.error();
    transfers.update_transfer(ctl, [present](records::TransferInfo& info) {
      info.resumed_bytes += present;
      info.state = records::TransferState::transferring;
    });
    transfers.progress(ctl, present);
  }
  co_return out;
}

// Reads the chunks after the verified ones, each verified and written on the pool while the
// next is read; the file is closed (its time set, a large one forced to disk) with the last.
asio::awaitable<Result<void>> write_chunks(Reception& reception, transfer::TransferList& transfers,
                                           transfer::TransferCtl& ctl, peer::ReadLimit& reads, quic::Stream& stream,
                                           const wire::Entry& entry, Staged staged, asio::thread_pool& pool) {
  const wire::FileHeader& header = staged.header;
  ChunkStores stores({.fd = std::move(staged.fd),
                      .list = staged.list,
                      .path = entry.path,
                      .size = header.size,
                      .chunk_size = header.chunk_size,
                      .force = header.size >= kForcedOnEndBytes,
                      .mtime = reception.mtime_to_keep(entry)},
                     staged.verified, pool, [&](std::uint64_t n) { transfers.progress(ctl, n); });
  while (!stores.done()) {
    auto read = co_await reception.paced_read(reads, stream, stores.next_buffer(), ctl.stop);
    if (!read) {
      co_await stores.abandon();
      co_return read.error();
    }
    auto stored = co_await stores.store();
    if (!stored) co_return stored.error();
  }
  co_return co_await stores.finish();
}

}  // namespace

asio::awaitable<Result<wire::manifest::Root>> Reception::receive_file(
    const std::optional<ResumeHint>& hint, transfer::TransferCtl& ctl, peer::ReadLimit& reads, quic::Stream& stream,
    const wire::Entry& entry, const FileTarget& target, asio::thread_pool& pool) {
  const OfferedFile offered{.transfer_id = target.transfer_id, .file_index = target.file_index, .size = entry.size};
  auto header = co_await read_file_header(reads, stream, offered);
  if (!header) co_return header.error();
  auto hashes = co_await read_chunk_list(reads, stream, *header, entry.path);
  if (!hashes) co_return hashes.error();
  auto staged = co_await open_staged(hint, transfers_, ctl, target, *header, std::move(*hashes), pool);
  if (!staged) co_return staged.error();
  if (auto r = co_await write_chunks(*this, transfers_, ctl, reads, stream, entry, std::move(*staged), pool); !r)
    co_return r.error();
  if (auto r = co_await read_stream_end(reads, stream, "a file"); !r) co_return r.error();

  if (target.journal) {
    if (auto r = target.journal->done(target.file_index, header->chunk_size, header->file_root); !r)
      co_return r.error();
  }
  ctl.set_partial(std::nullopt);
  ctl.files_done.fetch_add(1);
  co_return header->file_root;
}

placement::StagedData staged_data(std::span<const wire::Entry> entries, bool kept_from_before) {
  const auto unforced =
      static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [&](const wire::Entry& e) {
        return e.kind == wire::EntryKind::file && (kept_from_before || e.size < kForcedOnEndBytes);
      }));
  if (unforced == 0) return placement::StagedData::forced;
  return unforced <= kFewUnforcedFiles ? placement::StagedData::few_unforced : placement::StagedData::unforced;
}

}  // namespace marn::reception
