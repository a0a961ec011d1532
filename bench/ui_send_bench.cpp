// marn-bench-ui-send: 10,000 files of 1 KiB in one folder sent between two marn-cored
// processes on loopback while the sender's transfers page is open (Qt on the offscreen
// platform unless QT_QPA_PLATFORM says otherwise): the longest time the Qt main thread is
// busy with one burst of events, and the CPU seconds of the window's process beside each
// daemon's, from "send" to the sender's completed row.
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include "app/kit/client/daemon_marn_service.h"
#include "app/kit/model/app_model.h"
#include "app/ui/base/context.h"
#include "app/ui/base/main_thread.h"
#include "app/ui/main/transfers_view.h"
#include "tests/support/sandbox.h"
#include "tests/support/trusted_pair.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 10000;
constexpr std::size_t kFileBytes = 1024;
constexpr auto kLimit = std::chrono::minutes(10);

double processSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 1; i <= 13 && rest >> field; ++i) {
    if (i >= 12) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The calling thread's CPU time: unlike a burst's wall time, not inflated by other load.
std::int64_t threadNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

double ownSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs the event loop until the condition holds or the limit passes.
bool until(const std::function<bool()>& done) {
  const auto end = Clock::now() + kLimit;
  while (!done()) {
    if (Clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  return true;
}

// The folder the bench sends: kFiles files of kFileBytes each.
fs::path write_folder(const fs::path& folder) {
  fs::create_directories(folder);
  const std::string bytes(kFileBytes, 'x');
  for (int i = 0; i < kFiles; ++i) std::ofstream(folder / ("f" + std::to_string(i) + ".txt")) << bytes;
  return folder;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  marn::test::Sandbox box;
  marn::test::TrustedPair pair(box.path());
  pair.accept_automatically();
  pair.kill(pair.a());

  const fs::path folder = write_folder(box.path() / "outgoing" / "many");

  using namespace marn;
  kit::client::DaemonConfiguration configuration(test::cored_program(), pair.a().data_dir,
                                         kit::client::DaemonConfiguration::KeyStore::file, std::nullopt, pair.a().address);
  configuration.downloadsDirectory = pair.a().downloads.string();
  auto service = std::make_shared<kit::client::DaemonMarnService>(configuration);
  ui::base::MainThreadContext thread;
  auto model =
      kit::model::AppModel::make({service, std::make_shared<kit::model::Preferences>(std::make_shared<kit::model::MemoryPreferencesStore>()),
                           std::make_shared<async::SystemClock>(), thread.executor()});
  ui::base::SettingsRouter router;
  ui::base::Context context(*model, router);
  std::unique_ptr<QWidget> page(ui::main::makeTransfersView(context, std::nullopt, nullptr));
  page->resize(820, 900);
  page->show();

  model->start();
  if (!until([&] { return model->phase.get().isReady(); })) {
    std::fprintf(stderr, "the daemon never became ready\n");
    return 1;
  }

  const pid_t sender = *service->client().processIdentifier();
  const pid_t receiver = pair.b().daemon->pid();
  const double ownBefore = ownSeconds();
  const double senderBefore = processSeconds(sender);
  const double receiverBefore = processSeconds(receiver);
  const auto started = Clock::now();
  model->run(model->send(std::vector<std::string>{folder.string()}, {pair.b().device_id}));
  // A burst: everything the main thread finds to do at once, without waiting in between.
  qint64 longest = 0;
  std::int64_t longestCPU = 0;
  qint64 bursts = 0;
  const std::int64_t mainBefore = threadNanoseconds();
  bool done = false;
  const auto end = Clock::now() + kLimit;
  while (!(done = !model->rows(kit::protocol::TransferList::completed).empty()) && Clock::now() < end) {
    QElapsedTimer burst;
    burst.start();
    const std::int64_t cpuStart = threadNanoseconds();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    const qint64 busy = burst.nsecsElapsed();
    longestCPU = std::max(longestCPU, threadNanoseconds() - cpuStart);
    if (busy > 50000) ++bursts;
    longest = std::max(longest, busy);
    if (busy < 1000000) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  if (!done) {
    std::fprintf(stderr, "the send did not complete: %s\n", model->problem.get().value_or("no problem shown").c_str());
    return 1;
  }
  std::printf("10,000 files of 1 KiB, one folder, transfers page open: %.2f s\n", seconds);
  std::printf("  longest main-thread burst: %.2f ms (its CPU %.2f ms at most) over %lld bursts\n",
              static_cast<double>(longest) / 1e6, static_cast<double>(longestCPU) / 1e6,
              static_cast<long long>(bursts));
  std::printf("  CPU s: window %.2f (its main thread %.2f), sending daemon %.2f, receiving daemon %.2f\n",
              ownSeconds() - ownBefore, static_cast<double>(threadNanoseconds() - mainBefore) / 1e9,
              processSeconds(sender) - senderBefore, processSeconds(receiver) - receiverBefore);

  bool stopped = false;
  auto stop = [](std::shared_ptr<kit::model::AppModel> m, bool& flag) -> boost::asio::awaitable<void> {
    co_await m->stop();
    flag = true;
  };
  model->run(stop(model, stopped));
  until([&] { return stopped; });
  page.reset();
  return 0;
}
