/*
 * Turns the command line into launch options, and those into the daemon's configuration. Defaults
 * are filled in first and each argument then overwrites its own, so a repeated option keeps its
 * last value. Parsing stops at the first problem and returns the options as they stand, so a
 * caller has to look at `problem` before using the rest.
 */
#include "app/ui/shell/daemon_setup.h"

#include <filesystem>

#include <QStandardPaths>

namespace marn::ui::shell {

LaunchOptions launchOptions(const std::vector<std::string>& arguments, const std::string& programFolder,
                            const std::string& fallbackDaemon) {
  LaunchOptions options;
  options.dataFolder =
      QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString() + "/Ondrix Marn";
  const std::filesystem::path beside = std::filesystem::path(programFolder) / "marn-cored";
  std::error_code ignored;
  // Reads as (exists or no fallback) ? beside : fallback. With neither a file nor a fallback, the
  // path beside the program is still returned. The error_code overload doesn't throw; a failed
  // lookup counts as missing.
  options.daemon = std::filesystem::exists(beside, ignored) || fallbackDaemon.empty() ? beside.string() : fallbackDaemon;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& name = arguments[i];
    if (name == "--autostart") {
      options.autostart = true;
      continue;
    }
    const bool known = name == "--data-dir" || name == "--key-store" || name == "--daemon" || name == "--bind";
    if (!known) {
      options.problem = "unknown argument: " + name;
      return options;
    }
    if (i + 1 >= arguments.size()) {
      options.problem = name + " needs a value";
      return options;
    }
    // Steps over the value, which is taken as it is even if it looks like an option: "--bind
    // --autostart" binds to "--autostart" and leaves autostart off.
    const std::string& value = arguments[++i];
    if (name == "--data-dir") {
      options.dataFolder = value;
    } else if (name == "--daemon") {
      options.daemon = value;
    } else if (name == "--bind") {
      options.bind = value;
    } else if (value == "os" || value == "file") {
      // Only --key-store gets this far, as the branches above take the other known names.
      options.keyStore = value == "os" ? kit::client::DaemonConfiguration::KeyStore::os : kit::client::DaemonConfiguration::KeyStore::file;
    } else {
      options.problem = "--key-store takes os or file";
      return options;
    }
  }
  return options;
}

kit::client::DaemonConfiguration daemonConfiguration(const LaunchOptions& options) {
  return kit::client::DaemonConfiguration(options.daemon, options.dataFolder, options.keyStore, std::nullopt, options.bind);
}

}  // namespace marn::ui::shell
