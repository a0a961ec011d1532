/*
 * Reads a JSON file whole, parses it and lets the caller's decoder judge its root.
 */
#include "daemon/core/store/data_file.h"

#include <string>

#include "daemon/platform/fsx.h"

namespace marn::store::data_file {

Result<bool> load(const std::filesystem::path& file, std::uint64_t max_bytes,
                  const std::function<json::Outcome(const json::Element&)>& decode) {
  const std::string name = file.filename().string();
  auto text = fsx::read_file(file, max_bytes);
  if (!text) {
    // Only a missing file is no error, so a caller can tell a first start from a file that exists
    // but cannot be read.
    if (fsx::io_kind(text.error()) == fsx::IoKind::not_found) return false;
    return MarnError::io("reading " + name, text.error());
  }
  auto unreadable = [&name](const json::Error& e) {
    return MarnError::make(ErrorCode::io, name + " is not readable: " + e.text());
  };
  auto doc = json::parse(*text);
  if (!doc) return unreadable(doc.error());
  // The parsed document lives only until this function returns.
  if (auto f = decode(doc->root()); !f) return unreadable(f.error());
  return true;
}

}  // namespace marn::store::data_file
