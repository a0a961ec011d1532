#pragma once
// Where the application's daemon and data live: the command line's choices, else the
// user's data folder ($XDG_DATA_HOME/Ondrix Marn), the keyring (the Secret Service) for the
// device key, and marn-cored next to the program.
#include <optional>
#include <string>
#include <vector>

#include "app/kit/client/daemon_configuration.h"

namespace marn::ui::shell {

struct LaunchOptions {
  std::string dataFolder;
  kit::client::DaemonConfiguration::KeyStore keyStore = kit::client::DaemonConfiguration::KeyStore::os;
  std::string daemon;
  // The daemon's listening address, passed on as it is (as for a machine with several).
  std::optional<std::string> bind;
  // Started by the login item: the window stays closed until the user opens it.
  bool autostart = false;
  // Anything the command line held that is not an option here, or an option without value.
  std::optional<std::string> problem;
};

// --data-dir <folder>, --key-store os|file, --daemon <program>, --bind <address:port>, --autostart; `fallbackDaemon` serves
// when no marn-cored lies next to the program.
LaunchOptions launchOptions(const std::vector<std::string>& arguments, const std::string& programFolder,
                            const std::string& fallbackDaemon);
kit::client::DaemonConfiguration daemonConfiguration(const LaunchOptions& options);

}  // namespace marn::ui::shell
