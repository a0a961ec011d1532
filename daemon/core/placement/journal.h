#pragma once
// The journal of an incoming transfer: JSON lines in "incoming/{transfer id}.journal" that
// record which offer is received from which device into which folder, which files were
// started and verified in the staging folder, which items are being placed, and finally that
// the transfer was placed. A completed journal shrinks to a marker that answers a repeated
// offer; markers and abandoned journals go after 30 days.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/common/ids.h"
#include "daemon/common/result.h"
#include "daemon/core/wire/manifest.h"
#include "daemon/platform/unique_fd.h"

namespace marn::placement::journal {

inline constexpr std::uint32_t kFormat = 1;
inline constexpr std::uint64_t kMaxAgeSeconds = 2'592'000;  // 30 days

struct GuestJournal {
  std::string session_id;
  std::string key;
  std::string host_name;
  std::string host_os;
  std::vector<std::string> addresses;
  bool dialer = false;
  std::uint64_t resume_until = 0;

  bool operator==(const GuestJournal&) const = default;
};

struct Header {
  std::uint32_t format = kFormat;
  std::string transfer_id;
  DeviceId device_id;
  std::string destination;
  std::string offer_hash;
  std::uint64_t created_at = 0;
  std::optional<GuestJournal> guest;

  bool operator==(const Header&) const = default;
};

struct Done {
  std::uint32_t chunk_size = 0;
  wire::manifest::Root root{};

  bool operator==(const Done&) const = default;
};

// A top-level item of the staging folder and the name it is given in the receiving folder.
struct Placing {
  std::string name;
  std::string as;

  bool operator==(const Placing&) const = default;
};

using Starts = std::map<std::uint32_t, std::string>;
using Dones = std::map<std::uint32_t, Done>;

struct Record {
  Header header;
  Starts starts;
  Dones dones;
  // The placing announced before the first item was moved, one item per staged name, in
  // order; a later line for the same name replaces the earlier one.
  std::vector<Placing> placing;
  std::optional<std::vector<std::string>> complete;

  // destination / ".ondrix-marn-partial" / transfer id
  std::filesystem::path staging() const;
};

// The daemon's one id check names journals too.
using marn::is_valid_id;

// Ties a journal to one offer: the same id offered with other content hashes differently.
std::string offer_hash(std::string_view transfer_id, std::uint32_t revision, std::span<const wire::Entry> entries);

// The journal of one transfer, open for appending; only the task running it writes it.
class Journal {
public:
  // Rewrites the journal whole (atomically, forced to disk, mode 0600) and opens it for appending.
  static Result<Journal> write(const std::filesystem::path& data_dir, const Header& header, const Starts& starts,
                               const Dones& dones);
  // Opens the existing journal of `transfer_id` for appending, as it stands.
  static Result<Journal> open(const std::filesystem::path& data_dir, std::string_view transfer_id);

  // Appends without forcing: a lost line only makes a file be verified or received again.
  Result<void> start(std::uint32_t index, std::string_view name);
  Result<void> done(std::uint32_t index, std::uint32_t chunk_size, const wire::manifest::Root& root);
  // The "start" and "done" lines of files written whole, file by file in one append, without
  // forcing: as the two calls above for each, at the cost of one write. The lines take no
  // journal to make, so the thread that wrote the files makes them.
  struct Received {
    std::uint32_t index = 0;
    std::string name;
    std::uint32_t chunk_size = 0;
    wire::manifest::Root root{};
  };
  struct ReceivedLines {
    std::string text;
  };
  static Result<ReceivedLines> received_lines(std::span<const Received> files);
  Result<void> received(const ReceivedLines& lines);
  // Appends the items about to be placed and forces them to disk before anything moves, so
  // that a restart finishes the placing instead of receiving the transfer again.
  Result<void> placing(std::span<const Placing> items);
  // Appends the "complete" line and forces it to disk.
  Result<void> complete(std::span<const std::string> saved_as);

private:
  explicit Journal(int fd) : fd_(fd) {}
  Result<void> append(const std::string& lines);
  fsx::UniqueFd fd_;
};

// The journal of `transfer_id`, or none when it is missing or damaged beyond its records.
std::optional<Record> load(const std::filesystem::path& data_dir, std::string_view transfer_id);
// The record of a journal's text; none on a damaged header.
std::optional<Record> parse(std::string_view text, std::string_view transfer_id);
bool exists(const std::filesystem::path& data_dir, std::string_view transfer_id);
void remove(const std::filesystem::path& data_dir, std::string_view transfer_id);
// Removes the staging folder of an incomplete transfer, then the journal.
void discard(const std::filesystem::path& data_dir, const Record& record);
// Turns the journal into a completion marker, from its header line alone; a guest session's
// journal is deleted instead.
void finish(const std::filesystem::path& data_dir, std::string_view transfer_id);
// Compacts completed journals into markers and removes journals older than 30 days (and
// guest journals past their resume time) at `now` (Unix seconds). The count removed.
std::uint64_t collect_garbage(const std::filesystem::path& data_dir, std::uint64_t now);
// The journals that carry a guest part, in the folder's order; those that do not load are
// passed over. Any other journal costs a read of its first line only.
std::vector<Record> guest_records(const std::filesystem::path& data_dir);
// Discards every journal of the guest session (with its staged data unless it completed);
// the count removed.
std::uint64_t discard_guest_session(const std::filesystem::path& data_dir, std::string_view session_id);
// Empties "incoming" for an identity reset: a journal that loads is discarded (with its
// staging folder unless it records completion), every other entry with a UTF-8 name is
// deleted as a file. A missing or unreadable folder gives 0.
std::uint64_t discard_all(const std::filesystem::path& data_dir);
// A device re-paired with a new key: its journals name the new id, so that its next offers
// take them up. Only the header line changes; the count of journals rewritten.
std::uint64_t retarget(const std::filesystem::path& data_dir, const DeviceId& old_id, const DeviceId& new_id);

}  // namespace marn::placement::journal
