#pragma once
// A node in the test's own process, on a private data folder, without a network endpoint;
// its events are read straight from the node's channel.
#include <memory>
#include <optional>
#include <vector>

#include "daemon/async/channel.h"
#include "daemon/core/history/links.h"
#include "daemon/core/node/node.h"
#include "tests/support/sandbox.h"

namespace marn::test {

class NodeFixture {
public:
  // With `default_download_dir`, the folder that stands in for an unset download folder;
  // without a clock the node keeps the system's; wired as the daemon is, except that with
  // `history` the test stands in for what the history asks of the queue and the texts.
  explicit NodeFixture(std::optional<std::filesystem::path> default_download_dir = std::nullopt,
                       std::shared_ptr<async::Clock> clock = nullptr, std::optional<history::Links> history = std::nullopt);

  const node::Node& node() const { return *node_; }
  const Sandbox& box() const { return box_; }
  std::filesystem::path data_dir() const { return box_ / "data"; }

  // The events emitted so far, taken out.
  std::vector<records::Event> take_events();

private:
  Sandbox box_;
  async::Channel<records::Event> events_;
  std::optional<node::Node> node_;
};

}  // namespace marn::test
