// marn-bench-model-views: what the application model's derived views cost a window that reads
// them on every redraw: history() and rows() with 2,000 ended transfers, the first read after a
// change of one transfer and every read after it.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "app/kit/model/app_model.h"
#include "app/kit/simulated/fake_marn_service.h"
#include "daemon/async/clock.h"

namespace {

using namespace marn::kit::model;
using namespace marn::kit::protocol;
using marn::kit::simulated::FakeMarnService;
using Clock = std::chrono::steady_clock;

constexpr int kTransfers = 2000;
constexpr int kReads = 200;

std::vector<TransferInfo> endedTransfers() {
  std::vector<TransferInfo> out;
  for (int i = 0; i < kTransfers; ++i) {
    TransferInfo t{};
    t.transferId = "t" + std::to_string(i);
    t.direction = i % 2 == 0 ? "send" : "receive";
    t.deviceId = "d" + std::to_string(i % 5);
    t.deviceName = "Device " + std::to_string(i % 5);
    t.state = i % 7 == 0 ? "failed" : "completed";
    t.entryCount = 1;
    t.totalBytes = 1000;
    t.bytesDone = 1000;
    t.startedAt = 1795000000.0 + i;
    t.finishedAt = 1795000000.0 + i + 5;
    t.items = std::vector<std::string>{"report-" + std::to_string(i) + ".pdf"};
    if (i % 3 == 0) t.jobId = "j" + std::to_string(i / 3);
    out.push_back(std::move(t));
  }
  return out;
}

// Milliseconds a read takes, on average over `times` rounds; `before` runs ahead of each read,
// untimed.
template <typename Before, typename Read>
double perRead(Before&& before, Read&& read, int times) {
  Clock::duration spent{};
  std::size_t sink = 0;
  for (int i = 0; i < times; ++i) {
    before();
    const auto start = Clock::now();
    sink += read();
    spent += Clock::now() - start;
  }
  if (sink == 0) std::printf("(no rows)\n");
  return std::chrono::duration<double, std::milli>(spent).count() / times;
}

}  // namespace

int main() {
  boost::asio::io_context io;
  auto clock = std::make_shared<marn::async::ManualClock>(marn::async::WallTime(std::chrono::seconds(1795123000)));
  auto service = FakeMarnService::make({io.get_executor(), clock}, {}, {}, endedTransfers(), false, false, true, true);
  auto preferences = std::make_shared<Preferences>(std::make_shared<MemoryPreferencesStore>());
  auto model = AppModel::make({service, preferences, clock, io.get_executor()});
  model->start();
  io.poll();
  if (!model->phase.get().isReady()) {
    std::fprintf(stderr, "the model did not get ready\n");
    return 1;
  }
  const auto history = [&] { return model->history().size(); };
  const auto rows = [&] { return model->rows(TransferList::completed).size(); };
  std::printf("%d ended transfers, history %s\n", kTransfers,
              model->historyFromCore.get() ? "from the core's store" : "from the model's transfers");
  const auto nothing = [] {};
  // One transfer changes before every read, as a window redrawing on each event would see.
  TransferInfo changed = endedTransfers().front();
  int round = 0;
  const auto change = [&] {
    changed.deviceName = "Renamed " + std::to_string(++round);
    model->transferUpdated(changed);
  };
  std::printf("history(), first read after a change: %.3f ms\n", perRead(change, history, kReads / 4));
  std::printf("history(), read again: %.4f ms\n", perRead(nothing, history, kReads));
  std::printf("rows(completed), first read after a change: %.3f ms\n", perRead(change, rows, kReads / 4));
  std::printf("rows(completed), read again: %.4f ms\n", perRead(nothing, rows, kReads));
}
