#pragma once
// A file read at explicit offsets: several threads may read one open file at once, and a
// resumed read needs no separate positioning step.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "daemon/common/result.h"

namespace marn::sending {

// The file a scan found at a source path; the file opened for sending must still be it.
struct SourceIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  bool operator==(const SourceIdentity&) const = default;
};

// A file as it was when its chunks were hashed: while all of it stays the same, the hashes
// serve again without reading the file (each chunk is still checked as it is sent).
struct FileStamp {
  SourceIdentity file;
  std::uint64_t size = 0;
  std::int64_t mtime_ms = 0;

  bool operator==(const FileStamp&) const = default;
};

// How long before its hashing began a file must have last changed for its stamp to vouch for
// the bytes hashed. A write after that leaves a newer time; one within the file system's time
// granularity of the stamp's time may keep it, and a file system may keep times as coarse as
// two seconds.
inline constexpr std::int64_t kSettledMs = 2000;

// The wall clock in milliseconds since the epoch, truncated as file times are.
std::int64_t wall_ms_now();
// Whether chunk hashes taken from `began_ms` on may rely on `stamp`.
inline bool settled(const FileStamp& stamp, std::int64_t began_ms) { return began_ms - stamp.mtime_ms >= kSettledMs; }

// A source that ends before the size the scan saw: `source_changed`, with the path.
MarnError became_shorter(const std::string& path);
// A source that is not the file the scan found, or no longer as it found it: `source_changed`,
// with the path.
MarnError not_as_chosen(const std::string& path);
// A queued job's file that is no longer as its snapshot saw it (`source_changed`), or no
// longer there (`source_missing`), named by the entry's relative path as the job names it.
MarnError modified_after_queued(const std::string& entry_path);
MarnError gone_after_queued(const std::string& entry_path);
// A queued folder that gained an entry since its snapshot, or whose entries differ from it in
// another way (`source_changed`), named the same way.
MarnError added_after_queued(const std::string& entry_path);
MarnError changed_after_queued(const std::string& entry_path);

class SourceFile {
public:
  // Opens the regular file at `path` without following a link in its place and without
  // waiting for a pipe's writer. A path that names no regular file any more, another file than
  // `seen`, or one shorter than `size` is `source_changed`; any other failure is the path,
  // ": " and the system's text, code `io`.
  static Result<SourceFile> open(const std::string& path, std::uint64_t size,
                                 const std::optional<SourceIdentity>& seen = std::nullopt);

  SourceFile(SourceFile&& other) noexcept;
  SourceFile& operator=(SourceFile&& other) noexcept;
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  ~SourceFile();

  enum class Read { full, ended_early, failed };
  struct ReadResult {
    Read status = Read::full;
    std::error_code error;  // set when failed
  };
  // Fills all of `into` from `offset`, repeating short and interrupted reads. Thread-safe.
  ReadResult read_at(std::span<std::uint8_t> into, std::uint64_t offset) const;

  // The open file as it is now; none when it cannot be looked at.
  std::optional<FileStamp> stamp() const;

  // Tells the kernel the whole file will be read front to back once.
  void expect_sequential() const;

private:
  explicit SourceFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace marn::sending
