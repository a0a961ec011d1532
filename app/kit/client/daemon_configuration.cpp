/*
 * Turns the daemon's launch settings into its command line, computes the default wait before a
 * relaunch and writes lifecycle states as short texts. The client takes the arguments and limits
 * from here; nothing in this code starts a process or keeps state between calls.
 */
#include "app/kit/client/daemon_configuration.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace marn::kit::client {

DaemonConfiguration::DaemonConfiguration(std::filesystem::path executable_, std::filesystem::path dataDirectory_,
                                         KeyStore keyStore_, std::optional<std::filesystem::path> keyFile_,
                                         std::optional<std::string> bind_)
    : executable(std::move(executable_)),
      dataDirectory(std::move(dataDirectory_)),
      keyStore(keyStore_),
      keyFile(std::move(keyFile_)),
      bind(std::move(bind_)) {}

std::vector<std::string> DaemonConfiguration::arguments() const {
  std::vector<std::string> out{"--data-dir", dataDirectory.string(), "--key-store",
                               std::string(protocol::rawValue(keyStore))};
  // Each optional flag is left out entirely when unset, so the daemon's own default applies; a
  // value that is set but empty is still passed.
  if (keyFile) {
    out.emplace_back("--key-file");
    out.push_back(keyFile->string());
  }
  if (bind) {
    out.emplace_back("--bind");
    out.push_back(*bind);
  }
  if (downloadsDirectory) {
    out.emplace_back("--downloads-dir");
    out.push_back(*downloadsDirectory);
  }
  return out;
}

double DaemonConfiguration::defaultBackoff(std::int64_t failures) {
  // n − 1 in 64 bits, so a huge count only saturates the result.
  const double exponent = static_cast<double>(failures - 1);
  // Failures 1 to 5 give 0.5, 1, 2, 4 and 8 seconds; the sixth would give 16 and is capped at 8,
  // as is a power that overflows to infinity.
  return std::min(0.5 * std::pow(2.0, exponent), 8.0);
}

std::string describe(const DaemonState& state) {
  struct Describe {
    std::string operator()(const DaemonState::Starting& s) const { return "starting(" + std::to_string(s.attempt) + ")"; }
    std::string operator()(const DaemonState::WaitingForKeyStore& s) const {
      return "waitingForKeyStore(" + s.backend + ")";
    }
    std::string operator()(const DaemonState::Ready&) const { return "ready"; }
    std::string operator()(const DaemonState::Restarting& s) const {
      char seconds[32];
      // %g drops trailing zeros, giving "0.5" and "8" where std::to_string would give "8.000000".
      std::snprintf(seconds, sizeof seconds, "%g", s.seconds);
      return std::string("restarting(") + seconds + ", " + std::to_string(s.attempt) + ")";
    }
    std::string operator()(const DaemonState::Fatal& s) const { return "fatal(" + s.error.code + ")"; }
    std::string operator()(const DaemonState::Failed&) const { return "failed"; }
    std::string operator()(const DaemonState::Stopped&) const { return "stopped"; }
  };
  // std::visit needs an overload for each alternative, so a new state does not compile until it
  // has a text here.
  return std::visit(Describe{}, state.value);
}

}  // namespace marn::kit::client
