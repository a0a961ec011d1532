/*
 * Turns the command line into settings, a version request or a usage error in one pass from left
 * to right. An option's value is taken as it stands, even if it looks like another option, and a
 * repeated option keeps its last value. Rules that involve several options, or a final value, are
 * checked after the loop, so option order does not matter to them.
 */
#include "daemon/cored/args.h"

#include "daemon/common/version.h"

namespace marn::control {

std::string version_text() {
  return "marn-cored " + std::string(kCoreVersion) + " (control protocol " + std::to_string(kProtocolVersion) + ")\n";
}

ParsedArgs parse_args(int argc, const char* const* argv) {
  Args args;
  bool have_data_dir = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--data-dir") {
      // A trailing "--data-dir" unsets the folder; the final check refuses that.
      have_data_dir = next != nullptr;
      args.data_dir = next ? next : "";
      ++i;
    } else if (arg == "--key-store") {
      if (!next) return UsageError{};
      args.key_store = next;
      ++i;
    } else if (arg == "--key-file") {
      if (next) {
        args.key_file = std::filesystem::path(next);
      } else {
        // A trailing "--key-file" is no usage error: it clears a file given earlier.
        args.key_file.reset();
      }
      ++i;
    } else if (arg == "--bind") {
      if (!next) return UsageError{};
      auto address = AddrPort::parse(next);
      if (!address) return UsageError{};
      args.bind = *address;
      ++i;
    } else if (arg == "--downloads-dir") {
      if (!next) return UsageError{};
      const std::string_view value = next;
      if (value == "none") {
        args.downloads_dir = NoDownloads{};
      } else if (value.starts_with('/')) {
        // Only absolute folders get here; a relative or empty value is a usage error.
        args.downloads_dir = std::filesystem::path(value);
      } else {
        return UsageError{};
      }
      ++i;
    } else if (arg == "--reset-identity") {
      args.reset_identity = true;
    } else if (arg == "--reset-keep-devices") {
      args.reset_keep_devices = true;
    } else if (arg == "--version") {
      // Returns before the final checks, so no data folder is needed; a bad argument further left
      // still wins.
      return ShowVersion{};
    } else {
      return UsageError{};
    }
  }
  if (args.reset_keep_devices && !args.reset_identity) return UsageError{};
  if (!have_data_dir || args.data_dir.empty() || !args.data_dir.is_absolute()) return UsageError{};
  // Checked on the last value only: "--key-store x --key-store file" passes.
  if (args.key_store != "os" && args.key_store != "file") return UsageError{};
  return args;
}

}  // namespace marn::control
