#include "daemon/cored/forwarder.h"

#include <nlohmann/json.hpp>

#include "daemon/core/queue/jobs.h"
#include "daemon/cored/lines.h"

namespace marn::control {

boost::asio::awaitable<void> forward_events(async::Channel<records::Event> events, node::Node node, OutputSender out) {
  while (auto event = co_await events.receive()) {
    if (event->name() == "queue_changed") event = records::Event(records::QueueChanged{queue::take_changed(node)});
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
