// The part of the incoming-transfer journals that an identity reset needs: telling a
// journal that loads from any other file, and discarding it as a cancelled transfer is.
#include "daemon/core/store/incoming_discard.h"

#include <unistd.h>

#include <optional>
#include <string>

#include "daemon/base/json_read.h"
#include "daemon/base/utf8.h"
#include "daemon/core/common/ids.h"
#include "daemon/platform/fsx.h"

namespace marn::store::incoming {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSuffix = ".journal";
constexpr std::string_view kPartialFolder = ".ondrix-marn-partial";

// An id is exactly 32 lower-case hexadecimal digits. As it is used as a folder name below, this
// also keeps separators and dots out of the path.
bool is_valid_id(std::string_view id) {
  if (id.size() != 32) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

struct Loaded {
  std::string destination;
  bool complete = false;
};

// Returns the line at pos without its line end and moves pos past it. For "a\r\nb" it gives "a"
// with pos 3, then "b" with pos 5, one beyond the text's size. The caller must therefore check pos
// against the size before each further call, as substr throws when it starts past the end.
std::string_view line_at(std::string_view text, std::size_t& pos) {
  std::size_t end = text.find('\n', pos);
  if (end == std::string_view::npos) end = text.size();
  std::string_view line = text.substr(pos, end - pos);
  pos = end + 1;
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

bool is_string_member(const json::Element& obj, std::string_view key) {
  auto m = obj.find(key);
  return m && m->is_string();
}

// The header must name this transfer in format 1; record lines that do not parse are
// passed over.
std::optional<Loaded> load(const fs::path& file, std::string_view id) {
  if (!is_valid_id(id)) return std::nullopt;
  auto read = fsx::read_file(file);
  if (!read || read->empty() || !utf8::is_valid(*read)) return std::nullopt;
  const std::string& text = *read;
  std::size_t pos = 0;
  auto header = json::parse(line_at(text, pos));
  if (!header || !header->root().is_object()) return std::nullopt;
  auto h = header->root();
  auto format = h.find("format");
  auto transfer_id = h.find("transfer_id");
  auto device_id = h.find("device_id");
  auto created_at = h.find("created_at");
  auto guest = h.find("guest");
  if (!format || !format->is_integer() || format->as_u64() != 1u) return std::nullopt;
  if (!transfer_id || !transfer_id->is_string() || transfer_id->as_string() != id) return std::nullopt;
  if (!device_id || !device_id->is_string() || !DeviceId::from_str(device_id->as_string()).ok())
    return std::nullopt;
  // The offer hash is not used here, but a file without it does not pass for a journal.
  if (!is_string_member(h, "destination") || !is_string_member(h, "offer_hash")) return std::nullopt;
  if (!created_at || !created_at->as_u64()) return std::nullopt;
  // The guest member may be absent, null or an object.
  if (guest && !guest->is_null() && !guest->is_object()) return std::nullopt;

  Loaded loaded{std::string(h.find("destination")->as_string()), false};
  while (pos < text.size()) {
    auto record = json::parse(line_at(text, pos));
    if (!record || !record->root().is_object()) continue;
    auto k = record->root().find("k");
    auto saved = record->root().find("saved_as");
    // A completion counts only with its list of saved names, wherever it stands after the header,
    // and no later record takes it back.
    if (k && k->is_string() && k->as_string() == "complete" && saved && saved->is_array())
      loaded.complete = true;
  }
  return loaded;
}

// Links inside are removed, never followed; failures are passed over.
void remove_staging(const fs::path& staging) {
  std::error_code ec;
  fs::remove_all(staging, ec);
  // rmdir removes only an empty folder, so the partial folder stays while other transfers still
  // have data in it. The name check keeps any other parent from being removed.
  if (staging.parent_path().filename() == kPartialFolder) ::rmdir(staging.parent_path().c_str());
}

}  // namespace

// Returns how many entries with a UTF-8 name were met, whether or not they loaded as journals or
// could be unlinked. A folder that cannot be opened gives 0.
std::uint64_t discard_all(const fs::path& data_dir) {
  std::error_code ec;
  fs::directory_iterator it(data_dir / "incoming", ec);
  if (ec) return 0;
  std::uint64_t count = 0;
  // Incrementing with an error code avoids the exception that ++ could throw; a failure ends the
  // walk with the count so far.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& entry = it->path();
    std::string name = entry.filename().native();
    // Such an entry is neither counted nor removed.
    if (!utf8::is_valid(name)) continue;
    ++count;
    std::optional<Loaded> journal;
    if (name.ends_with(kSuffix)) journal = load(entry, std::string_view(name).substr(0, name.size() - kSuffix.size()));
    // A completed transfer's folder is left alone, and so is a relative destination, which would
    // depend on the working directory. The staging goes before the journal: if the process stops
    // in between, the journal still tells the next run where to look.
    if (journal && !journal->complete && journal->destination.starts_with("/")) {
      // load has already checked this id, so the path built from it names a direct child of the
      // partial folder.
      std::string id = name.substr(0, name.size() - kSuffix.size());
      remove_staging(fs::path(journal->destination) / kPartialFolder / id);
    }
    ::unlink(entry.c_str());
  }
  return count;
}

}  // namespace marn::store::incoming
