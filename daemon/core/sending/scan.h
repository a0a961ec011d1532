#pragma once
// What the user chose to send, turned into the flat, ordered entries that an offer
// announces. The order is also the order in which the files are streamed.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/async/one_shot.h"
#include "daemon/common/result.h"
#include "daemon/core/sending/source_file.h"
#include "daemon/core/wire/manifest.h"

namespace marn::sending {

// A folder's contents are read while its depth (components of its relative path) is at
// most this, so relative paths have at most 64 components.
inline constexpr std::size_t kMaxListedDepth = 63;

struct Scan {
  std::vector<wire::Entry> entries;                 // walk order
  std::vector<std::optional<std::string>> sources;  // one per entry; none for a folder
  std::vector<std::optional<SourceIdentity>> identities;  // one per entry; none for a folder
  std::uint64_t total_bytes = 0;
  std::uint32_t file_count = 0;
  std::uint32_t skipped = 0;  // links, special files, bad names, unreadable things
};

// Blocking. Each path must be absolute; top-level names that differ only in letter case
// get alternative names. Links and special files are counted in `skipped`, never followed.
Result<Scan> scan(std::span<const std::string> paths);

// The scan of `paths` started on `pool` now and taken later, by one waiter: work that fails to
// run at all is "internal" with its text.
class ScanAhead {
public:
  ScanAhead(boost::asio::thread_pool& pool, std::vector<std::string> paths);
  boost::asio::awaitable<Result<Scan>> take() const;

private:
  async::OneShot<std::shared_ptr<Result<Scan>>> done_;
};

// The stamp of the file at `index` as the scan saw it; none for a folder, a scan that did
// not record the file's identity, or a time it could not express.
std::optional<FileStamp> stamp_at(const Scan& scan, std::size_t index);

// Milliseconds since the Unix epoch, truncated toward the epoch; none when the time does
// not fit.
std::optional<std::int64_t> mtime_ms(std::int64_t seconds, std::int64_t nanoseconds);

}  // namespace marn::sending
