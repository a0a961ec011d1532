#pragma once
// What receiving one file's stream into the staging folder works with (the receive itself and
// the read of data at the receive limit are the reception object's, reception.h): the staged
// file created or reopened, how staged data reach the disk, and the peer read bounded in time
// that every receive path shares.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/async/clock.h"
#include "daemon/common/result.h"
#include "daemon/async/within.h"
#include "daemon/core/peer/read_limit.h"
#include "daemon/core/transfer/ctl.h"
#include "daemon/core/sending/file_stream.h"
#include "daemon/core/placement/journal.h"
#include "daemon/core/placement/placing.h"
#include "daemon/core/wire/manifest.h"
#include "daemon/platform/dir_handle.h"
#include "daemon/platform/unique_fd.h"
#include "daemon/quic/stream.h"

namespace marn::reception {

// Every read from a peer while a transfer runs is given this long.
inline constexpr std::chrono::seconds kReadLimit{30};

// A file this large is forced to disk as it ends, on the pool, so placing finds nothing of it
// left to write; smaller ones cost a disk flush each that way and are forced together.
inline constexpr std::uint64_t kForcedOnEndBytes = 1ull << 20;

// Up to this many files not forced as they ended are forced one by one at placing; more go
// together with their file system. One by one cost at most about 8 ms more on a quiet disk.
inline constexpr std::size_t kFewUnforcedFiles = 64;

// How the staged files of a transfer with `entries` reach the disk at placing; with
// `kept_from_before`, files staged before a restart were not forced as they ended.
placement::StagedData staged_data(std::span<const wire::Entry> entries, bool kept_from_before);

// The read's own result, or `timeout` "timeout: {label}" once kReadLimit passed first (the
// read is then dropped).
template <class T>
boost::asio::awaitable<Result<T>> step(async::Clock& clock, std::string_view label,
                                       boost::asio::awaitable<Result<T>> read) {
  auto done = co_await async::within(clock, kReadLimit, std::move(read));
  if (!done) co_return MarnError::make(ErrorCode::timeout, "timeout: " + std::string(label));
  co_return std::move(*done);
}

// A running incoming transfer that was told to stop (the ending replaces it for a cancel).
MarnError stopped_here();

// Only for the one file at which a resumed transfer continues.
struct ResumeHint {
  std::optional<std::string> name;  // the staging name the file was started under, if any
  quic::Stream* control = nullptr;  // the transfer's control stream, for "resume_at"
};

// A staged file opened for writing at its end, and how many leading chunks it holds already.
struct StagedFile {
  fsx::UniqueFd fd;
  std::filesystem::path path;  // as created or opened
  std::uint32_t verified = 0;
};

// The folder the last file of a transfer was created in, kept open for the next one: the
// files of one folder follow each other. One file at a time uses it.
class StagedFolder {
public:
  // Blocking. The folder of `staged`, opened from `staging` one folder at a time, never
  // through a link; opened again only for another folder.
  fsx::IoResult<const fsx::DirHandle*> open(const std::filesystem::path& staging, const std::filesystem::path& staged);

private:
  std::filesystem::path path_;
  fsx::DirHandle handle_;
};

// Blocking. Creates the file exclusively under the staged path's last name or the first free
// alternative of it (up to 1000), in its folder as `folder` opens it; no candidate is a link
// followed. The caller journals the name used.
Result<StagedFile> create_new_file(const std::filesystem::path& staging, const std::filesystem::path& staged,
                                   StagedFolder& folder);

// Blocking. Opens the partly received file (its folder as above, never through a link),
// verifies its leading chunks against `hashes` and cuts it after the last one that verifies.
Result<StagedFile> open_partial(const std::filesystem::path& staging, const std::filesystem::path& path,
                                std::uint64_t size, std::uint32_t chunk_size,
                                std::span<const wire::manifest::Root> hashes);

// What receive_file needs besides the stream and the offer entry.
struct FileTarget {
  sending::TransferId transfer_id{};
  std::uint32_t file_index = 0;
  std::filesystem::path staged;          // in the staging folder, ending in the offered name; its folder exists
  placement::journal::Journal* journal = nullptr;  // none when the transfer keeps no journal
  std::filesystem::path staging;         // the transfer's staging folder, above `staged`
  std::shared_ptr<StagedFolder> folder;  // kept between the files of a transfer; none: opened for this one
};

}  // namespace marn::reception
