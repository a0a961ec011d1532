/*
 * Turns send jobs, their snapshots and their content pins into JSON files and reads them back.
 * Tables near the top tie the stored structs to their keys, and the Codec specialisations hand
 * those tables to the JSON layer. Jobs and snapshots are replaced whole, while pins are appended
 * line by line. A revision number ties snapshot and pins together, so data of another revision is
 * passed over when read. load_all renames job files it cannot accept, and damaged_ids lists them
 * afterwards.
 */
#include "daemon/core/queue/store.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "daemon/base/json_fields.h"
#include "daemon/base/utf8.h"
#include "daemon/common/error_json.h"
#include "daemon/common/ids_json.h"
#include "daemon/common/text_bounds.h"
#include "daemon/core/identity/trust_store_json.h"
#include "daemon/core/records/transfer_json.h"
#include "daemon/core/wire/manifest_json.h"
#include "daemon/platform/fsx.h"
#include "daemon/platform/unique_fd.h"

namespace fs = std::filesystem;

namespace marn::queue {
namespace {

// The snapshot file.
struct StoredEntries {
  std::uint32_t format = 1;
  std::uint32_t revision = 0;
  std::vector<wire::Entry> entries;
};

// One line of the pins file; the root stays text until it is checked.
struct RootLine {
  std::uint32_t r = 0;
  std::uint32_t i = 0;
  std::uint32_t cs = 0;
  std::string root;
};

// Keys not listed are skipped, but any key given twice makes the record unreadable.
constexpr json::TableOptions options(std::string_view name) {
  return {.expecting = name, .short_length = name, .unique_keys = true};
}

using json::Presence;
// Every text has the bound of what a send stores there: a longer one is damage.
using JobId = json::TextOfAtMost<bounds::kIdBytes>;
using JobPath = json::TextOfAtMost<bounds::kPathBytes>;

// An entry of a snapshot, its path within the bound of a path before anything is copied.
struct SnapshotEntry {
  static std::string expecting() { return json::Codec<wire::Entry>::expecting(); }
  // Looks only at the length of a path that is a string; one that is absent or of another type is
  // left to the entry codec below.
  static json::Outcome read(const json::Element& e, const json::ReadContext& ctx, wire::Entry& out) {
    if (auto path = e.find("path"); path && path->is_string() && path->as_string().size() > bounds::kPathBytes) {
      return json::detail::fault(ctx, *path, json::detail::too_long_text(bounds::kPathBytes, "bytes"));
    }
    return json::Codec<wire::Entry>::read(e, ctx, out);
  }
  static json::Outcome write(const wire::Entry& v, const json::WriteContext& ctx, json::Value& out) {
    return json::Codec<wire::Entry>::write(v, ctx, out);
  }
};

inline const auto kJobMetaTable =
    json::table<JobMeta>(options("struct JobMeta"), json::field("kind", &JobMeta::kind, Presence::optional),
                         json::field("origin", &JobMeta::origin, Presence::optional),
                         json::field_as<json::Optional<JobId>>("text_hint", &JobMeta::text_hint, Presence::optional),
                         json::field("outbox", &JobMeta::outbox, Presence::optional));

}  // namespace
}  // namespace marn::queue

namespace marn::json {
// Has to stand before the StoredJob table, which holds a JobMeta: the language wants a
// specialisation declared before a use that would instantiate the general template. This is why
// the namespace is closed and reopened between the tables.
template <>
struct Codec<queue::JobMeta> : RecordCodec<queue::kJobMetaTable> {};
}  // namespace marn::json

namespace marn::queue {
namespace {

inline const auto kStoredDestTable =
    json::table<StoredDest>(options("struct StoredDest"), json::field_as<JobId>("transfer_id", &StoredDest::transfer_id),
                            json::field("device_id", &StoredDest::device_id), json::field("state", &StoredDest::state),
                            json::field("error", &StoredDest::error, Presence::optional),
                            json::field("attempts", &StoredDest::attempts, Presence::optional),
                            json::field("last_attempt_at", &StoredDest::last_attempt_at, Presence::optional),
                            json::field("finished_at", &StoredDest::finished_at, Presence::optional),
                            json::field("address", &StoredDest::address, Presence::optional));

}  // namespace
}  // namespace marn::queue

namespace marn::json {
template <>
struct Codec<queue::StoredDest> : RecordCodec<queue::kStoredDestTable> {};
}  // namespace marn::json

namespace marn::queue {
namespace {

// format, job_id, created_at, paths and destinations must be present; the rest may be missing. A
// key added later has to be optional too, or job files already on disk would stop reading and be
// renamed as damaged.
inline const auto kStoredJobTable = json::table<StoredJob>(
    options("struct StoredJob"), json::field("format", &StoredJob::format),
    json::field_as<JobId>("job_id", &StoredJob::job_id), json::field("created_at", &StoredJob::created_at),
    json::field_as<json::List<JobPath>>("paths", &StoredJob::paths),
    json::field("revision", &StoredJob::revision, Presence::optional),
    json::field("snapshot_taken", &StoredJob::snapshot_taken, Presence::optional),
    json::field("entry_count", &StoredJob::entry_count, Presence::optional),
    json::field("file_count", &StoredJob::file_count, Presence::optional),
    json::field("total_bytes", &StoredJob::total_bytes, Presence::optional),
    json::field("skipped", &StoredJob::skipped, Presence::optional),
    json::field("destinations", &StoredJob::destinations), json::field("meta", &StoredJob::meta, Presence::optional));

inline const auto kStoredEntriesTable = json::table<StoredEntries>(
    options("struct StoredEntries"), json::field("format", &StoredEntries::format),
    json::field("revision", &StoredEntries::revision),
    json::field_as<json::List<SnapshotEntry>>("entries", &StoredEntries::entries));

inline const auto kRootLineTable =
    json::table<RootLine>(options("struct RootLine"), json::field("r", &RootLine::r), json::field("i", &RootLine::i),
                          json::field("cs", &RootLine::cs), json::field_as<JobId>("root", &RootLine::root));

}  // namespace
}  // namespace marn::queue

namespace marn::json {
template <>
struct Codec<queue::StoredJob> : RecordCodec<queue::kStoredJobTable> {};
template <>
struct Codec<queue::StoredEntries> : RecordCodec<queue::kStoredEntriesTable> {};
template <>
struct Codec<queue::RootLine> : RecordCodec<queue::kRootLineTable> {};
}  // namespace marn::json

namespace marn::queue {
namespace {

// Joined to a job id to make file names: "ab" gives ab.json, ab.entries.json and ab.roots. The
// second ends like the first, so load_all depends on the id check to tell a snapshot from a job.
constexpr std::string_view kJobSuffix = ".json";
constexpr std::string_view kEntriesSuffix = ".entries.json";
constexpr std::string_view kRootsSuffix = ".roots";
constexpr std::string_view kDamagedSuffix = ".damaged";

// Appends whole lines; the caller holds the job's pins lock, so lines never interleave.
fsx::IoResult<> append_line(const fs::path& file, std::string_view line) {
  auto fd = fsx::open_appending(file, 0600);
  if (!fd) return fd.error();
  while (!line.empty()) {
    // One call may take fewer bytes than it was given: of 100 bytes with 60 written, the next
    // round offers the last 40.
    const ssize_t n = ::write(fd->get(), line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fsx::errno_code(errno);
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::optional<Pin> JobRoots::find(std::uint32_t index) const {
  auto it = pins_.find(index);
  if (it == pins_.end()) return std::nullopt;
  return it->second;
}

// Runs pin_all on a span of one. The held count can be ignored, since a single pin is either held
// or comes back as the error.
Result<void> JobRoots::pin(std::uint32_t index, std::uint32_t chunk_size, const wire::manifest::Root& root) {
  const NewPin one{index, Pin{chunk_size, root}};
  PinnedAll pinned = pin_all({&one, 1});
  if (pinned.error) return std::move(*pinned.error);
  return {};
}

// Failures break out of the loop instead of returning, so lines gathered so far still reach the
// file. With three new pins of which the second clashes, the first is written, held is 1 and the
// third is not looked at.
JobRoots::PinnedAll JobRoots::pin_all(std::span<const NewPin> pins) {
  PinnedAll out;
  std::string lines;
  for (const NewPin& p : pins) {
    // Roots are compared only at equal chunk size, because a root depends on the size it was
    // computed with. A pin with another size falls through and replaces the held one.
    if (auto it = pins_.find(p.index); it != pins_.end() && it->second.chunk_size == p.pin.chunk_size) {
      if (it->second.root != p.pin.root) {
        out.error = MarnError::make(ErrorCode::source_changed, "a file has other content than when it was queued");
        break;
      }
      ++out.held;
      continue;
    }
    // The line is built before the map is touched, so a pin that cannot be turned into JSON leaves
    // the held pins as they were.
    auto text = json::to_value(RootLine{revision_, p.index, p.pin.chunk_size, ids::hex(p.pin.root)});
    if (!text) {
      out.error = MarnError::make(ErrorCode::internal, text.error().text());
      break;
    }
    auto line = json::write_compact(*text);
    if (!line) {
      out.error = MarnError::make(ErrorCode::internal, line.error().text());
      break;
    }
    // When this replaces a pin of another chunk size, the file ends up with two lines for the
    // index, and roots keeps the later one.
    pins_[p.index] = p.pin;
    lines += *line + "\n";
    ++out.held;
  }
  // The pins hold in memory either way; a lost line only costs hashing the file again.
  if (!lines.empty()) (void)append_line(file_, lines);
  return out;
}

// A failed unlink is passed over: leftover lines still carry their old r, so roots skips them when
// asked for a different revision. A default-built object has no file to delete.
void JobRoots::reset(std::uint32_t revision) {
  pins_.clear();
  revision_ = revision;
  if (!file_.empty()) ::unlink(file_.c_str());
}

Result<QueueStore> QueueStore::open(const fs::path& data_dir) {
  fs::path folder = data_dir / "queue";
  if (auto made = fsx::create_private_dir(folder); !made)
    return MarnError::io("creating the queue folder", made.error());
  return QueueStore(std::move(folder));
}

// The id becomes part of the path as it is, so it has to be valid by then; job_text, remove and
// load_all test it with is_valid_id first.
fs::path QueueStore::file(std::string_view job_id, std::string_view suffix) const {
  std::string name(job_id);
  name += suffix;
  return folder_ / name;
}

std::filesystem::path QueueStore::job_file(std::string_view job_id) const { return file(job_id, kJobSuffix); }

Result<std::string> QueueStore::job_text(const StoredJob& job) {
  if (!is_valid_id(job.job_id)) return MarnError::make(ErrorCode::internal, "malformed job id");
  auto value = json::to_value(job);
  if (!value)
    return MarnError::make(ErrorCode::invalid_request, "this cannot be stored in the queue: " + value.error().text());
  auto text = json::write_pretty(*value);
  if (!text)
    return MarnError::make(ErrorCode::invalid_request, "this cannot be stored in the queue: " + text.error().text());
  return std::move(*text);
}

// The text is made first because job_text also checks the id, so job_file is reached only with one
// that passed.
Result<void> QueueStore::save(const StoredJob& job) const {
  auto text = job_text(job);
  if (!text) return std::move(text).error();
  if (auto written = fsx::write_atomic(job_file(job.job_id), *text, true); !written) {
    return MarnError::io("writing the queue", written.error());
  }
  return {};
}

Result<void> QueueStore::save_entries(std::string_view job_id, std::uint32_t revision,
                                      const std::vector<wire::Entry>& entries) const {
  // The leading 1 is the format that load_entries insists on; the entries are copied into the
  // temporary.
  auto value = json::to_value(StoredEntries{1, revision, entries});
  if (!value) return MarnError::make(ErrorCode::internal, value.error().text());
  auto text = json::write_compact(*value);
  if (!text) return MarnError::make(ErrorCode::internal, text.error().text());
  if (auto written = fsx::write_atomic(file(job_id, kEntriesSuffix), *text, true); !written) {
    return MarnError::io("writing the queue snapshot", written.error());
  }
  return {};
}

std::optional<std::vector<wire::Entry>> QueueStore::load_entries(std::string_view job_id,
                                                                 std::uint32_t revision) const {
  // The largest offer: every entry with a path of the longest length.
  constexpr std::uint64_t kMaxFileBytes = 512 << 20;
  auto text = fsx::read_file(file(job_id, kEntriesSuffix), kMaxFileBytes);
  if (!text) return std::nullopt;
  auto stored = json::read_owned_text<StoredEntries>(std::move(*text));
  // An intact file of another revision counts as missing: with revision 3 on disk and 4 asked for,
  // the caller gets nothing.
  if (!stored || stored->format != 1 || stored->revision != revision) return std::nullopt;
  return std::move(stored->entries);
}

JobRoots QueueStore::roots(std::string_view job_id, std::uint32_t revision) const {
  JobRoots out(file(job_id, kRootsSuffix), revision);
  constexpr std::uint64_t kMaxFileBytes = 64 << 20;  // a short line per entry of the largest offer
  auto text = fsx::read_file(out.file_, kMaxFileBytes);
  // A file that cannot be read, or is not valid UTF-8 as a whole, gives an empty set. It is still
  // bound to its path and revision, so new pins can be appended.
  if (!text || !utf8::is_valid(*text)) return out;
  std::string_view rest = *text;
  while (!rest.empty()) {
    // When the last line has no newline, end is npos: substr takes the whole remainder and rest
    // becomes empty, which ends the loop.
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto parsed = json::read_text<RootLine>(line);
    // A line that is broken or of another revision costs just that pin; the lines after it are
    // still read.
    if (!parsed || parsed->r != revision) continue;
    auto root = ids::unhex(parsed->root);
    if (!root) continue;
    out.pins_[parsed->i] = Pin{parsed->cs, *root};
  }
  return out;
}

// The job file goes first: once it is gone, load_all no longer finds the job even if the other two
// remain. The results of unlink are ignored, so files that were never made do not matter.
void QueueStore::remove(std::string_view job_id) const {
  if (!is_valid_id(job_id)) return;
  for (std::string_view suffix : {kJobSuffix, kEntriesSuffix, kRootsSuffix}) ::unlink(file(job_id, suffix).c_str());
}

// Whether the job's other files are regular files where they exist: anything else (a FIFO
// would hold every later write to it) makes the job damaged.
bool QueueStore::companions_are_files(std::string_view job_id) const {
  for (std::string_view suffix : {kEntriesSuffix, kRootsSuffix}) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link fails this test even when its target is a
    // regular file. A failed lstat, as for an absent file, is accepted.
    if (::lstat(file(job_id, suffix).c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
  }
  return true;
}

Result<std::vector<StoredJob>> QueueStore::load_all() const {
  std::error_code ec;
  fs::directory_iterator it(folder_, ec);
  if (ec) return MarnError::io("reading the queue", ec);
  std::vector<StoredJob> jobs;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().native();
    if (!utf8::is_valid(name) || !name.ends_with(kJobSuffix)) continue;
    const std::string_view id = std::string_view(name).substr(0, name.size() - kJobSuffix.size());
    if (!is_valid_id(id)) continue;
    constexpr std::uint64_t kMaxFileBytes = 16 << 20;  // the job's request, itself at most a control line
    auto text = fsx::read_file(it->path(), kMaxFileBytes);
    if (text) {
      auto job = json::read_text<StoredJob>(*text);
      // The id inside has to equal the one in the file name: ab.json holding job cd is set aside,
      // since saving cd would write cd.json and leave this file unchanged.
      if (job && job->format == 1 && job->job_id == id && companions_are_files(id)) {
        jobs.push_back(std::move(*job));
        continue;
      }
    }
    // Never read again, never deleted: kept for whoever wants to see what went wrong.
    const fs::path damaged = it->path().native() + std::string(kDamagedSuffix);
    (void)std::rename(it->path().c_str(), damaged.c_str());
  }
  // A directory lists its files in no particular order, so the order is made here.
  std::stable_sort(jobs.begin(), jobs.end(), [](const StoredJob& a, const StoredJob& b) {
    return a.created_at != b.created_at ? a.created_at < b.created_at : a.job_id < b.job_id;
  });
  return jobs;
}

// Works from names alone and opens none of the files: ab.json.damaged yields ab. A folder that
// cannot be read gives an empty list rather than an error.
std::vector<std::string> QueueStore::damaged_ids() const {
  const std::string suffix = std::string(kJobSuffix) + std::string(kDamagedSuffix);
  std::vector<std::string> ids;
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (!name.ends_with(suffix)) continue;
    std::string id = name.substr(0, name.size() - suffix.size());
    if (is_valid_id(id)) ids.push_back(std::move(id));
  }
  return ids;
}

}  // namespace marn::queue
