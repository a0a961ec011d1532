#include "daemon/cored/forwarder.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>

#include "daemon/async/clock.h"
#include "daemon/core/queue/queue.h"
#include "daemon/cored/lines.h"

namespace marn::control {

namespace {

// A queue listing holds a record of every job: a burst of changes to many jobs is read by one
// listing this often, not by one listing each.
constexpr std::chrono::milliseconds kQueueListingGap{250};

}  // namespace

boost::asio::awaitable<void> forward_events(async::Channel<records::Event> events, node::Node node, OutputSender out) {
  std::optional<async::MonoTime> last_listing;
  while (auto event = co_await events.receive()) {
    if (event->name() == "queue_changed") {
      if (last_listing) co_await node.clock().sleep_until(*last_listing + kQueueListingGap);
      event = records::Event(records::QueueChanged{queue::queue(node).take_changed()});
      last_listing = node.clock().now();
    }
    if (event->name() != "devices_changed") {
      // Serialised by the writer: a transfer's many updates cost the event loop a copy each.
      out.put(std::move(*event));
      co_await out.room();
      continue;
    }
    // The list as it is now, not as it was when the event was emitted.
    json::Value line = json::Value::object();
    line["data"] = json::Value{{"devices", devices_json(node)}};
    line["event"] = std::string(event->name());
    line["t"] = "evt";
    out.put(std::move(line));
    co_await out.room();
  }
}

}  // namespace marn::control
