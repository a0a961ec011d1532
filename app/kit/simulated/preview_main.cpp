// marn-simulated-preview: the demo world on real time, without a daemon. Starts the service,
// sends a file to the first demo device, offers a pairing code and a text, and prints every
// event as it comes until the playback has finished.
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/kit/simulated/event_line.h"
#include "app/kit/simulated/fake_marn_service.h"

namespace asio = boost::asio;
using marn::kit::simulated::FakeMarnService;

namespace {

asio::awaitable<void> printEvents(marn::kit::client::EventStream events) {
  while (auto event = co_await events.receive()) std::cout << marn::kit::simulated::eventLine(*event) << '\n';
}

asio::awaitable<void> showDemo(std::shared_ptr<FakeMarnService> service) {
  co_await service->start();
  auto devices = co_await service->devices();
  if (devices.ok() && !devices.value().empty()) {
    const std::string first = devices.value().front().deviceId;
    std::vector<std::string> to{first};
    std::vector<std::string> paths{"/etc/hostname"};
    auto sent = co_await service->send(to, paths);
    if (!sent.ok()) std::cerr << "send: " << marn::kit::client::describe(sent.error()) << '\n';
    service->simulateTextOffer(first, "https://example.org/notes");
  }
  auto code = co_await service->createPairingCode();
  if (!code.ok()) std::cerr << "pairing code: " << marn::kit::client::describe(code.error()) << '\n';
  // The playback of a send takes about seven seconds with the approval step.
  asio::steady_timer wait(co_await asio::this_coro::executor, std::chrono::seconds(8));
  co_await wait.async_wait(asio::use_awaitable);
  co_await service->stop();
}

}  // namespace

int main() {
  asio::io_context io;
  auto service = FakeMarnService::demo({io.get_executor(), std::make_shared<marn::async::SystemClock>()}, true);
  asio::co_spawn(io, printEvents(service->events()), asio::detached);
  asio::co_spawn(io, showDemo(service), asio::detached);
  io.run();
  return 0;
}
