#pragma once
// What the daemon client starts and the limits it obeys, and the states it reports.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/kit/protocol/marn_error.h"
#include "app/kit/protocol/raw_values.h"
#include "app/kit/protocol/status.h"

namespace marn::kit::client {

struct DaemonConfiguration {
  enum class KeyStore { os, file };

  DaemonConfiguration(std::filesystem::path executable, std::filesystem::path dataDirectory, KeyStore keyStore,
                      std::optional<std::filesystem::path> keyFile = std::nullopt,
                      std::optional<std::string> bind = std::nullopt);

  // The command line after the program name, built anew on every call: data folder, key
  // store, then key file, bind text and receiving folder when set. Nothing is quoted.
  std::vector<std::string> arguments() const;

  // min(0.5 × 2^(n−1), 8) seconds.
  static double defaultBackoff(std::int64_t failures);

  std::filesystem::path executable;
  std::filesystem::path dataDirectory;
  KeyStore keyStore;
  std::optional<std::filesystem::path> keyFile;
  std::optional<std::string> bind;
  // A folder or "none".
  std::optional<std::string> downloadsDirectory;
  // Seconds.
  double readyTimeout = 30;
  double stopTimeout = 10;
  double requestTimeout = 30;
  std::int64_t maxFailures = 4;
  double healthyAfter = 30;
  // Seconds before the relaunch that follows the n-th failure in a row.
  std::function<double(std::int64_t)> backoff = &DaemonConfiguration::defaultBackoff;
};

}  // namespace marn::kit::client

// The texts of its enumerations, where the protocol folder's rule looks for them.
namespace marn::kit::protocol {

template <>
struct RawValues<client::DaemonConfiguration::KeyStore> {
  static constexpr std::array<std::string_view, 2> texts{"os", "file"};
};

}  // namespace marn::kit::protocol

namespace marn::kit::client {

// The client's lifecycle state; a new client is stopped.
struct DaemonState {
  struct Starting {
    // This launch within the current run of failures: the failure count plus 1.
    std::int64_t attempt = 1;
    bool operator==(const Starting&) const = default;
  };
  struct WaitingForKeyStore {
    // The daemon's key-store backend, empty when the event did not name one.
    std::string backend{};
    bool operator==(const WaitingForKeyStore&) const = default;
  };
  struct Ready {
    protocol::DaemonReady ready{};
    bool operator==(const Ready&) const = default;
  };
  struct Restarting {
    double seconds = 0;
    // The launch that follows.
    std::int64_t attempt = 0;
    bool operator==(const Restarting&) const = default;
  };
  struct Fatal {
    protocol::MarnError error{};
    bool operator==(const Fatal&) const = default;
  };
  struct Failed {
    // The last 20 lines of the client's log, joined with "\n".
    std::string log{};
    bool operator==(const Failed&) const = default;
  };
  struct Stopped {
    bool operator==(const Stopped&) const = default;
  };

  std::variant<Starting, WaitingForKeyStore, Ready, Restarting, Fatal, Failed, Stopped> value{Stopped{}};

  template <typename S>
  bool is() const {
    return std::holds_alternative<S>(value);
  }
  template <typename S>
  const S* get() const {
    return std::get_if<S>(&value);
  }

  bool operator==(const DaemonState&) const = default;
};

// For test failures and the log: "starting(2)", "restarting(0.5, 2)", "stopped".
std::string describe(const DaemonState& state);

}  // namespace marn::kit::client
