#include "daemon/core/placement/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "daemon/base/blake3.h"
#include "daemon/base/json_fields.h"
#include "daemon/base/system_error.h"
#include "daemon/base/utf8.h"
#include "daemon/common/ids_json.h"
#include "daemon/common/text_bounds.h"
#include "daemon/core/intake/paths.h"
#include "daemon/core/placement/placing.h"
#include "daemon/core/wire/offer.h"
#include "daemon/platform/fsx.h"

namespace marn::placement::journal {

namespace fs = std::filesystem;

namespace {

// A journal larger than this is not one of ours: it is that of the largest offer taken in.
// Each path is in a "start" line, and a top-level item's name in a "placing" line twice (its
// name and the name it was saved as, which the collision rule may lengthen) and in the
// "complete" line once; JSON at most doubles a name (control characters are refused). Each
// entry adds a few lines' own members, and the header its folder and guest part.
constexpr std::uint64_t kLineBytes = 256;
constexpr std::uint64_t kRenameBytes = 32;
constexpr std::uint64_t kHeaderBytes = 64 << 10;
constexpr std::uint64_t kMaxFileBytes =
    kHeaderBytes + 2 * 4 * wire::kMaxOfferHeldBytes + wire::manifest::kMaxEntries * (4 * kLineBytes + 6 * kRenameBytes);

// The longest line of each kind, which a journal is read against a piece at a time: a record
// line holds one path or two names at most doubled by JSON; the "complete" line a saved name
// for each top-level item of the largest offer.
constexpr std::size_t kMaxRecordLineBytes = 64 << 10;
constexpr std::size_t kMaxCompleteLineBytes = wire::manifest::kMaxEntries * (2 * bounds::kSavedNameBytes + 3) + 64;
constexpr std::string_view kCompleteTag = R"({"k":"complete")";

constexpr std::string_view kFolder = "incoming";
constexpr std::string_view kSuffix = ".journal";

struct StartLine {
  std::uint32_t i = 0;
  std::string name;
};
struct DoneLine {
  std::uint32_t i = 0;
  std::uint32_t cs = 0;
  std::string root;
};
struct CompleteLine {
  std::vector<std::string> saved_as;
};

// Every text has the bound of what the receive path writes there: a longer one is damage.
using LineId = json::TextOfAtMost<bounds::kIdBytes>;
using LinePath = json::TextOfAtMost<bounds::kPathBytes>;
using LineSavedName = json::TextOfAtMost<bounds::kSavedNameBytes>;

inline constexpr auto kGuestTable = json::table<GuestJournal>(
    {.expecting = "struct GuestJournal"}, json::field_as<LineId>("session_id", &GuestJournal::session_id),
    json::field_as<LineId>("key", &GuestJournal::key),
    json::field_as<json::NameOfAtMost<bounds::kNameChars>>("host_name", &GuestJournal::host_name),
    json::field_as<json::TextOfAtMost<bounds::kOsBytes>>("host_os", &GuestJournal::host_os),
    json::field_as<json::List<json::TextOfAtMost<bounds::kAddressBytes>>>("addresses", &GuestJournal::addresses),
    json::field("dialer", &GuestJournal::dialer), json::field("resume_until", &GuestJournal::resume_until));

}  // namespace
}  // namespace marn::placement::journal

template <>
struct marn::json::Codec<marn::placement::journal::GuestJournal>
    : marn::json::RecordCodec<marn::placement::journal::kGuestTable> {};

namespace marn::placement::journal {
namespace {

inline constexpr auto kHeaderTable = json::table<Header>(
    {.expecting = "struct Header"}, json::field("format", &Header::format),
    json::field_as<LineId>("transfer_id", &Header::transfer_id), json::field("device_id", &Header::device_id),
    json::field_as<LinePath>("destination", &Header::destination), json::field_as<LineId>("offer_hash", &Header::offer_hash),
    json::field("created_at", &Header::created_at),
    json::field("guest", &Header::guest, json::Presence::optional, json::WriteRule::omit_absent));
inline constexpr auto kStartTable =
    json::table<StartLine>({}, json::field("i", &StartLine::i), json::field_as<LinePath>("name", &StartLine::name));
inline constexpr auto kDoneTable = json::table<DoneLine>(
    {}, json::field("i", &DoneLine::i), json::field("cs", &DoneLine::cs), json::field_as<LineId>("root", &DoneLine::root));
inline constexpr auto kPlacingTable =
    json::table<Placing>({}, json::field_as<json::TextOfAtMost<bounds::kFileNameBytes>>("name", &Placing::name),
                         json::field_as<LineSavedName>("as", &Placing::as));
inline constexpr auto kCompleteTable = json::table<CompleteLine>(
    {}, json::field_as<json::AtMost<LineSavedName, wire::manifest::kMaxEntries>>("saved_as", &CompleteLine::saved_as));

fs::path folder_of(const fs::path& data_dir) { return data_dir / kFolder; }
fs::path file_of(const fs::path& data_dir, std::string_view id) {
  return folder_of(data_dir) / (std::string(id) + std::string(kSuffix));
}

MarnError write_error(std::error_code error) {
  return MarnError::make(ErrorCode::io, "writing the journal of an incoming transfer: " + system_error_text(error));
}

// One compact line: the tag first when there is one, then the record's members in order.
template <const auto& Tbl>
Result<std::string> line(std::string_view tag, const typename std::decay_t<decltype(Tbl)>::record_type& record) {
  json::Value value = json::Value::object();
  if (!tag.empty()) value["k"] = std::string(tag);
  if (auto f = json::write_members<Tbl>(record, json::WriteContext{}, value); !f)
    return MarnError::make(ErrorCode::internal, std::move(f).error().text());
  auto text = json::write_compact(value);
  if (!text) return MarnError::make(ErrorCode::internal, text.error().text());
  return *text + "\n";
}

Result<std::string> start_line(std::uint32_t index, std::string_view name) {
  return line<kStartTable>("start", StartLine{index, std::string(name)});
}
Result<std::string> done_line(std::uint32_t index, std::uint32_t chunk_size, const wire::manifest::Root& root) {
  return line<kDoneTable>("done", DoneLine{index, chunk_size, ids::hex(root)});
}

Result<std::string> encode(const Header& header, const Starts& starts, const Dones& dones,
                           std::span<const Placing> placing, const std::optional<std::vector<std::string>>& complete) {
  auto out = line<kHeaderTable>("", header);
  if (!out) return out;
  auto add = [&](Result<std::string> one) -> bool {
    if (!one) {
      out = std::move(one);
      return false;
    }
    *out += *one;
    return true;
  };
  for (const auto& [index, name] : starts) {
    if (!add(start_line(index, name))) return out;
    if (auto d = dones.find(index); d != dones.end()) {
      if (!add(done_line(index, d->second.chunk_size, d->second.root))) return out;
    }
  }
  for (const auto& item : placing) {
    if (!add(line<kPlacingTable>("placing", item))) return out;
  }
  if (complete && !add(line<kCompleteTable>("complete", CompleteLine{*complete}))) return out;
  return out;
}

std::string_view next_line(std::string_view text, std::size_t& pos) {
  std::size_t end = text.find('\n', pos);
  if (end == std::string_view::npos) end = text.size();
  std::string_view one = text.substr(pos, end - pos);
  pos = end + 1;
  if (one.ends_with('\r')) one.remove_suffix(1);
  return one;
}

std::optional<Header> header_of(std::string_view first_line) {
  auto doc = json::parse(first_line);
  Header header;
  if (!doc || !json::read_members<kHeaderTable>(doc->root(), json::ReadContext{}, header)) return std::nullopt;
  return header;
}

// A journal's header from its first bytes alone: a choice made by the header costs no read of
// the rest, however large.
std::optional<Header> read_header(const fs::path& file) {
  auto head = fsx::read_head(file, kMaxFileBytes, kHeaderBytes);
  if (!head) return std::nullopt;
  // A first line that fills the whole head may go on past it.
  if (head->find('\n') == std::string::npos && head->size() == kHeaderBytes) return std::nullopt;
  std::size_t pos = 0;
  const std::string_view first = next_line(*head, pos);
  if (!utf8::is_valid(first)) return std::nullopt;
  return header_of(first);
}

template <const auto& Tbl, typename R>
bool read_line(const json::Element& root, R& out) {
  return json::read_members<Tbl>(root, json::ReadContext{}, out, json::MemberLayout{.skip_key = "k"}).ok();
}

// A record line into the record; a line that does not read is passed over.
void apply_line(std::string_view text, Record& record) {
  auto doc = json::parse(text);
  if (!doc || !doc->root().is_object()) return;
  const json::Element root = doc->root();
  auto k = root.find("k");
  if (!k || !k->is_string()) return;
  const std::string_view kind = k->as_string();
  if (kind == "start") {
    StartLine s;
    if (read_line<kStartTable>(root, s)) record.starts[s.i] = std::move(s.name);
  } else if (kind == "done") {
    DoneLine d;
    if (!read_line<kDoneTable>(root, d)) return;
    if (auto root_bytes = ids::unhex(d.root)) record.dones[d.i] = Done{d.cs, *root_bytes};
  } else if (kind == "placing") {
    Placing p;
    if (!read_line<kPlacingTable>(root, p)) return;
    std::erase_if(record.placing, [&](const Placing& q) { return q.name == p.name; });
    record.placing.push_back(std::move(p));
  } else if (kind == "complete") {
    CompleteLine c;
    if (read_line<kCompleteTable>(root, c)) record.complete = std::move(c.saved_as);
  }
}

std::string_view without_cr(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// A journal's record built line by line: the header first, then the record lines, each passed
// over when it does not read or was too long to be read at all.
class RecordLines {
public:
  explicit RecordLines(std::string_view transfer_id) : transfer_id_(transfer_id) {}

  void add(std::optional<std::string_view> line) {
    if (damaged_) return;
    if (line && !utf8::is_valid(*line)) {
      damaged_ = true;
      return;
    }
    if (record_) {
      if (line) apply_line(without_cr(*line), *record_);
      return;
    }
    auto header = line ? header_of(without_cr(*line)) : std::nullopt;
    if (!header || header->format != kFormat || header->transfer_id != transfer_id_) {
      damaged_ = true;
      return;
    }
    record_.emplace();
    record_->header = std::move(*header);
  }

  // None for a journal whose header does not hold, or with text that is not UTF-8.
  std::optional<Record> finish() && {
    if (damaged_) return std::nullopt;
    return std::move(record_);
  }

private:
  std::string_view transfer_id_;
  std::optional<Record> record_;
  bool damaged_ = false;
};

// Age in whole seconds at `now`; a file whose time cannot be read counts as very old.
std::uint64_t age_of(const fs::path& file, std::uint64_t now) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return now;
  const auto mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  if (mtime < 0) return now;
  const auto m = static_cast<std::uint64_t>(mtime);
  return m > now ? 0 : now - m;
}

// The names in "incoming" that are valid UTF-8; none when it cannot be read.
std::vector<std::string> utf8_names(const fs::path& data_dir) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder_of(data_dir), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().native();
    if (utf8::is_valid(name)) names.push_back(std::move(name));
  }
  return names;
}

std::string id_of(std::string_view file_name) {
  return std::string(file_name.substr(0, file_name.size() - kSuffix.size()));
}

bool is_marker(const Record& r) {
  return r.complete && r.complete->empty() && r.starts.empty() && r.placing.empty() && r.header.destination.empty() &&
         !r.header.guest;
}

}  // namespace

fs::path Record::staging() const {
  return fs::path(header.destination) / intake::paths::kStagingFolderName / header.transfer_id;
}

std::string offer_hash(std::string_view transfer_id, std::uint32_t revision, std::span<const wire::Entry> entries) {
  auto hasher = blake3::Hasher::derive_key("Ondrix Marn v1 offer record");
  auto le = [&](std::uint64_t v, int bytes) {
    std::array<std::uint8_t, 8> b{};
    for (int i = 0; i < bytes; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    hasher.update(std::span<const std::uint8_t>(b.data(), static_cast<std::size_t>(bytes)));
  };
  le(transfer_id.size(), 4);
  hasher.update(transfer_id);
  le(revision, 4);
  le(entries.size(), 8);
  for (const auto& e : entries) {
    le(e.kind == wire::EntryKind::file ? 1 : 2, 1);
    le(e.path.size(), 4);
    hasher.update(e.path);
    le(e.size, 8);
    le(e.mtime_ms ? static_cast<std::uint64_t>(*e.mtime_ms) : 0x8000000000000000ull, 8);
  }
  return ids::hex(hasher.finalize());
}

Result<Journal> Journal::write(const fs::path& data_dir, const Header& header, const Starts& starts,
                               const Dones& dones) {
  if (auto made = fsx::create_private_dir(folder_of(data_dir)); !made)
    return MarnError::make(ErrorCode::io,
                           "creating the folder for incoming transfers: " + system_error_text(made.error()));
  if (!is_valid_id(header.transfer_id)) return MarnError::protocol("malformed transfer id");
  auto text = encode(header, starts, dones, {}, std::nullopt);
  if (!text) return text.error();
  const fs::path file = file_of(data_dir, header.transfer_id);
  if (auto written = fsx::write_atomic(file, *text, true); !written) return write_error(written.error());
  return open(data_dir, header.transfer_id);
}

Result<Journal> Journal::open(const fs::path& data_dir, std::string_view transfer_id) {
  if (!is_valid_id(transfer_id)) return MarnError::protocol("malformed transfer id");
  auto fd = fsx::open_appending(file_of(data_dir, transfer_id), std::nullopt);
  if (!fd) {
    return MarnError::make(ErrorCode::io, "opening the journal of an incoming transfer: " + system_error_text(fd.error()));
  }
  return Journal(fd->release());
}

Result<void> Journal::append(const std::string& lines) {
  std::size_t off = 0;
  while (off < lines.size()) {
    ssize_t n = ::write(fd_.get(), lines.data() + off, lines.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return write_error(fsx::errno_code(errno));
    }
    if (n == 0) return write_error(fsx::make_error_code(fsx::IoErrc::write_zero));
    off += static_cast<std::size_t>(n);
  }
  return {};
}

Result<void> Journal::start(std::uint32_t index, std::string_view name) {
  auto text = start_line(index, name);
  if (!text) return text.error();
  return append(*text);
}

Result<void> Journal::done(std::uint32_t index, std::uint32_t chunk_size, const wire::manifest::Root& root) {
  auto text = done_line(index, chunk_size, root);
  if (!text) return text.error();
  return append(*text);
}

Result<Journal::ReceivedLines> Journal::received_lines(std::span<const Received> files) {
  ReceivedLines lines;
  for (const Received& file : files) {
    auto started = start_line(file.index, file.name);
    if (!started) return started.error();
    auto done = done_line(file.index, file.chunk_size, file.root);
    if (!done) return done.error();
    lines.text += *started;
    lines.text += *done;
  }
  return lines;
}

Result<void> Journal::received(const ReceivedLines& lines) { return append(lines.text); }

Result<void> Journal::placing(std::span<const Placing> items) {
  std::string text;
  for (const auto& item : items) {
    auto one = line<kPlacingTable>("placing", item);
    if (!one) return one.error();
    text += *one;
  }
  if (auto r = append(text); !r) return r;
  // Unlike the "complete" line, a placing line that is lost lets a restart place the items
  // a second time, so its forcing must succeed.
  while (::fdatasync(fd_.get()) != 0) {
    if (errno != EINTR) return write_error(fsx::errno_code(errno));
  }
  return {};
}

Result<void> Journal::complete(std::span<const std::string> saved_as) {
  auto text = line<kCompleteTable>("complete", CompleteLine{{saved_as.begin(), saved_as.end()}});
  if (!text) return text.error();
  if (auto r = append(*text); !r) return r;
  while (::fsync(fd_.get()) != 0 && errno == EINTR) {}
  return {};
}

std::optional<Record> parse(std::string_view text, std::string_view transfer_id) {
  RecordLines lines(transfer_id);
  std::size_t pos = 0;
  do {
    lines.add(next_line(text, pos));
  } while (pos < text.size());
  return std::move(lines).finish();
}

std::optional<Record> load(const fs::path& data_dir, std::string_view transfer_id) {
  if (!is_valid_id(transfer_id)) return std::nullopt;
  // Read a piece at a time, each line within the bound of its kind: a journal that is one
  // line of hundreds of megabytes, however it came about, costs no more than a short one.
  RecordLines lines(transfer_id);
  bool first = true;
  auto bound = [&first](std::string_view start) -> std::size_t {
    if (first) return kHeaderBytes;
    const bool complete = start.size() < kCompleteTag.size() ? kCompleteTag.starts_with(start) : start.starts_with(kCompleteTag);
    return complete ? kMaxCompleteLineBytes : kMaxRecordLineBytes;
  };
  auto take = [&](std::optional<std::string_view> line) {
    first = false;
    lines.add(line);
  };
  if (!fsx::read_lines(file_of(data_dir, transfer_id), kMaxFileBytes, bound, take)) return std::nullopt;
  return std::move(lines).finish();
}

bool exists(const fs::path& data_dir, std::string_view transfer_id) {
  struct stat st {};
  return is_valid_id(transfer_id) && ::stat(file_of(data_dir, transfer_id).c_str(), &st) == 0;
}

void remove(const fs::path& data_dir, std::string_view transfer_id) {
  if (is_valid_id(transfer_id)) ::unlink(file_of(data_dir, transfer_id).c_str());
}

void discard(const fs::path& data_dir, const Record& record) {
  if (!record.complete && record.header.destination.starts_with('/')) remove_staging(record.staging());
  remove(data_dir, record.header.transfer_id);
}

void finish(const fs::path& data_dir, std::string_view transfer_id) {
  if (!is_valid_id(transfer_id)) return;
  // The header alone: a receiver finishes the journal of 10,000 files right after its last
  // byte, and reading its 20,000 lines back cost more than the flushes around it.
  std::optional<Header> header = read_header(file_of(data_dir, transfer_id));
  if (!header || header->format != kFormat || header->transfer_id != transfer_id) return;
  // A guest session's journal goes with the session: a marker without its guest part would
  // outlive the session's discard by 30 days.
  if (header->guest) {
    remove(data_dir, transfer_id);
    return;
  }
  Header marker = std::move(*header);
  marker.destination.clear();
  auto text = encode(marker, {}, {}, {}, std::vector<std::string>{});
  if (!text || !fsx::write_atomic(file_of(data_dir, transfer_id), *text, true)) remove(data_dir, transfer_id);
}

std::uint64_t collect_garbage(const fs::path& data_dir, std::uint64_t now) {
  std::uint64_t removed = 0;
  for (const auto& name : utf8_names(data_dir)) {
    if (!name.ends_with(kSuffix)) continue;
    const std::string id = id_of(name);
    const fs::path file = folder_of(data_dir) / name;
    const std::uint64_t age = age_of(file, now);
    auto record = load(data_dir, id);
    if (record && record->complete && !is_marker(*record)) {
      finish(data_dir, id);
      record = load(data_dir, id);
    }
    bool expired = age > kMaxAgeSeconds;
    if (record && record->header.guest && now >= record->header.guest->resume_until) expired = true;
    if (!expired) continue;
    if (record) {
      discard(data_dir, *record);
    } else {
      ::unlink(file.c_str());
    }
    ++removed;
  }
  return removed;
}

std::vector<Record> guest_records(const fs::path& data_dir) {
  std::vector<Record> out;
  for (const auto& name : utf8_names(data_dir)) {
    if (!name.ends_with(kSuffix)) continue;
    // The start-up asks this before "ready": only a guest session's journal is read whole.
    auto header = read_header(folder_of(data_dir) / name);
    if (!header || !header->guest) continue;
    if (auto record = load(data_dir, id_of(name)); record && record->header.guest) out.push_back(std::move(*record));
  }
  return out;
}

std::uint64_t discard_guest_session(const fs::path& data_dir, std::string_view session_id) {
  std::uint64_t count = 0;
  for (const Record& record : guest_records(data_dir)) {
    if (record.header.guest->session_id != session_id) continue;
    discard(data_dir, record);
    ++count;
  }
  return count;
}

std::uint64_t retarget(const fs::path& data_dir, const DeviceId& old_id, const DeviceId& new_id) {
  std::uint64_t count = 0;
  for (const auto& name : utf8_names(data_dir)) {
    if (!name.ends_with(kSuffix)) continue;
    const fs::path file = folder_of(data_dir) / name;
    auto header = read_header(file);
    if (!header || header->device_id != old_id) continue;
    auto text = fsx::read_file(file, kMaxFileBytes);
    if (!text) continue;
    const std::size_t end = text->find('\n');
    const std::string_view rest = end == std::string::npos ? std::string_view() : std::string_view(*text).substr(end);
    header->device_id = new_id;
    auto first = line<kHeaderTable>("", *header);
    if (!first) continue;
    // The encoded line ends in its own newline; the rest starts with the old one.
    first->pop_back();
    if (fsx::write_atomic(file, *first + std::string(rest), true)) ++count;
  }
  return count;
}

std::uint64_t discard_all(const fs::path& data_dir) {
  std::uint64_t count = 0;
  for (const auto& name : utf8_names(data_dir)) {
    ++count;
    std::optional<Record> record;
    if (name.ends_with(kSuffix)) record = load(data_dir, id_of(name));
    if (record) {
      discard(data_dir, *record);
    } else {
      ::unlink((folder_of(data_dir) / name).c_str());
    }
  }
  return count;
}

}  // namespace marn::placement::journal
