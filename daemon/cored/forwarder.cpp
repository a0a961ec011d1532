#include "daemon/cored/forwarder.h"

#include <nlohmann/json.hpp>

#include "daemon/core/queue/jobs.h"
#include "daemon/cored/lines.h"

namespace marn::control {

boost::asio::awaitable<void> forward_events(async::Channel<records::Event> events, node::Node node, OutputSender out) {
  while (auto event = co_await events.receive()) {
    if (event->name() == "queue_changed") event = records::Event(records::QueueChanged{queue::take_changed(node)});
    auto line = event->serialize();
    if (!line || !line->is_object()) continue;
    (*line)["t"] = "evt";
    // The list as it is now, not as it was when the event was emitted.
    if (event->name() == "devices_changed") (*line)["data"] = json::Value{{"devices", devices_json(node)}};
    out.put(std::move(*line));
    co_await out.room();
  }
}

}  // namespace marn::control
