#include "tests/core/node/node_fixture.h"

#include <gtest/gtest.h>

#include "daemon/core/ops/compose.h"

namespace marn::test {

NodeFixture::NodeFixture(std::optional<std::filesystem::path> default_download_dir, std::shared_ptr<async::Clock> clock,
                         std::optional<history::Links> history) {
  std::filesystem::create_directories(data_dir());
  auto identity = identity::Identity::generate();
  EXPECT_TRUE(identity);
  auto settings = store::Settings::load(data_dir());
  auto trust = identity::TrustStore::load(data_dir());
  auto secrets = trust::PairSecrets::load(data_dir());
  EXPECT_TRUE(settings && trust && secrets);
  ops::Links links = ops::concern_links();
  if (history) links.history = std::move(*history);
  ops::NodeParts parts{.core = {.identity = std::move(*identity),
                                .key_store = "file",
                                .config = node::NodeConfig::make(data_dir()),
                                .settings = std::move(*settings),
                                .trust = std::move(*trust),
                                .endpoint = {},
                                .local_addr = AddrPort::v4({127, 0, 0, 1}, 47470),
                                .default_download_dir = std::move(default_download_dir),
                                .events = events_,
                                .clock = std::move(clock)},
                       .pair_secrets = std::move(*secrets),
                       .links = std::move(links)};
  node_.emplace(ops::build_node(std::move(parts)));
}

std::vector<records::Event> NodeFixture::take_events() {
  std::vector<records::Event> out;
  while (auto event = events_.try_receive()) out.push_back(std::move(*event));
  return out;
}

}  // namespace marn::test
