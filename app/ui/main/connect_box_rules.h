#pragma once
// What the Internet box of a paired device shows for its latest connect attempt.
#include <optional>
#include <string>

#include "app/kit/protocol/devices.h"
#include "app/kit/strings/connection.h"

namespace marn::ui::main {

struct ConnectBoxShape {
  // Without a pair secret the box only offers to pair again.
  bool pairAgain = false;
  // An attempt runs: a spinner and Cancel stand in place of Connect.
  bool running = false;
  bool connectEnabled = false;
  // How the device is reached, shown beside a disabled Connect once connected.
  std::optional<kit::strings::Connection> path{};
  std::optional<std::string> sentence{};
  // The reason the pairing service cannot be used, else how Connect works.
  std::string explanation{};
  bool operator==(const ConnectBoxShape&) const = default;
};

// Every decision reads the one attempt state it is given.
ConnectBoxShape connectBoxShape(std::optional<bool> hasPairSecret, const std::optional<kit::protocol::ConnectUpdate>& attempt,
                                const std::optional<std::string>& serviceBlock,
                                const std::optional<std::string>& attemptSentence,
                                std::optional<kit::strings::Connection> connection);

}  // namespace marn::ui::main
