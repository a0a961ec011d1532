#pragma once
// The daemon's command line.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "daemon/common/addr_port.h"

namespace marn::control {

inline constexpr std::string_view kUsage =
    "usage: marn-cored --data-dir <folder> [--key-store os|file] [--key-file <file>] [--bind <address:port>] "
    "[--reset-identity [--reset-keep-devices]] [--downloads-dir <folder>|none]\n"
    "       marn-cored --version\n";

inline constexpr int kExitUsage = 64;
inline constexpr int kExitFatal = 2;

// "--downloads-dir none" turns the default receiving folder off.
struct NoDownloads {};

struct Args {
  std::filesystem::path data_dir;
  std::string key_store = "os";
  std::optional<std::filesystem::path> key_file;
  std::variant<std::monostate, NoDownloads, std::filesystem::path> downloads_dir;
  std::optional<AddrPort> bind;
  bool reset_identity = false;
  bool reset_keep_devices = false;
};

struct ShowVersion {};
struct UsageError {};

using ParsedArgs = std::variant<Args, ShowVersion, UsageError>;

// The arguments after the program name, taken in order.
ParsedArgs parse_args(int argc, const char* const* argv);

// "marn-cored 0.1.0 (control protocol 1)" and a newline.
std::string version_text();

}  // namespace marn::control
