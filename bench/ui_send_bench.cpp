// marn-bench-ui-send: what a user sees of sends between two marn-cored processes on loopback,
// with the sending side's window open (Qt on the offscreen platform unless QT_QPA_PLATFORM
// says otherwise):
//   files  10,000 files of 1 KiB in one folder with the transfers overview open: from the
//          sending daemon's completion line to the window showing the transfer completed;
//   sends  2,000 sends of one file of 1 KiB, one a turn of the event loop, with the completed
//          list's page open: from the sending daemon's last completion line to the page showing
//          2,000 cards, with where that wait went (the events still waiting for the main
//          thread when the last line was read, when the model held every send ended, the
//          last queue listing read); then the page opened again on them, until every card
//          shows.
// The reference for "shown" is the moment the window's process reads the daemon's line from
// its pipe (on the client's thread, which reads lines as they come). For each part: the
// window's CPU seconds and its main thread's beside each daemon's, and the longest the main
// thread was busy without polling for input (the event loop's polls are timed; the bench's own
// checks run only where the loop would wait, and their time is left out). No sleeps: the bench
// runs the event loop. Arguments: `files` or `sends` runs that part alone.
#include <glib.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include "app/kit/client/daemon_marn_service.h"
#include "app/kit/client/queue_listing.h"
#include "app/kit/model/app_model.h"
#include "app/ui/base/context.h"
#include "app/ui/base/main_thread.h"
#include "app/ui/main/card_column.h"
#include "app/ui/main/transfer_card.h"
#include "app/ui/main/transfer_state_lines.h"
#include "app/ui/main/transfers_view.h"
#include "tests/support/sandbox.h"
#include "tests/support/trusted_pair.h"

namespace {

namespace fs = std::filesystem;
using namespace marn;
using Clock = std::chrono::steady_clock;
using kit::protocol::TransferList;

constexpr int kFiles = 10000;
constexpr std::size_t kFileBytes = 1024;
constexpr int kSends = 2000;
constexpr auto kLimit = std::chrono::minutes(10);
constexpr double kFrameMs = 16.0;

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

double clockSeconds(clockid_t id) {
  timespec now{};
  clock_gettime(id, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The calling thread's CPU time: unlike a burst's wall time, not inflated by other load.
double threadSeconds() { return clockSeconds(CLOCK_THREAD_CPUTIME_ID); }
double ownSeconds() { return clockSeconds(CLOCK_PROCESS_CPUTIME_ID); }

double since(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five;
  in >> one >> five;
  return one + " (5 min " + five + ")";
}

std::string allowedCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return "?";
  std::string out;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    if (!out.empty()) out += ",";
    out += std::to_string(cpu);
  }
  return out;
}

// The main thread between two polls of its event loop: a burst. `atRest` runs where the loop
// would wait (a poll with a timeout), outside every burst and the main thread's figure.
class MainThreadWatch {
public:
  std::function<void(Clock::time_point)> atRest;

  void beforePoll(bool mayWait) {
    const Clock::time_point now = Clock::now();
    const double cpu = threadSeconds();
    if (counting_) {
      const double wall = since(pollEnd_, now);
      if (wall > longest_) {
        longest_ = wall;
        longestAt_ = pollEnd_;
      }
      longestCPU_ = std::max(longestCPU_, cpu - pollEndCPU_);
      if (wall * 1000 > kFrameMs) {
        ++overFrame_;
        if (over_.size() < kOverListed) over_.push_back({since(started_, pollEnd_), wall, cpu - pollEndCPU_});
      }
      ++bursts_;
    }
    // A loop that never waits is checked too, at most every few frames.
    if (atRest && (mayWait || now - checked_ > std::chrono::milliseconds(50))) {
      checked_ = now;
      atRest(now);
      benchCPU_ += threadSeconds() - cpu;
    }
  }
  void afterPoll() {
    pollEnd_ = Clock::now();
    pollEndCPU_ = threadSeconds();
    counting_ = true;
  }

  // What ran before, outside the loop (the bench's own set-up), is no burst.
  void restart() {
    counting_ = false;
    longest_ = longestCPU_ = benchCPU_ = 0;
    overFrame_ = bursts_ = 0;
    over_.clear();
    mainBefore_ = threadSeconds();
    started_ = Clock::now();
  }
  double mainSeconds() const { return threadSeconds() - mainBefore_ - benchCPU_; }
  double benchSeconds() const { return benchCPU_; }
  void print() const {
    std::printf("  main thread: longest burst %.2f ms (its CPU %.2f ms) from %.3f s, %d over %.0f ms, %d bursts\n",
                longest_ * 1000, longestCPU_ * 1000, since(started_, longestAt_), overFrame_, kFrameMs, bursts_);
    // Where the long ones fall: the first fill of a page, a reopening, or throughout (the start
    // on the monotonic clock too, to find them in a profile taken with `perf record -k mono`).
    if (!over_.empty()) std::printf("    the part started at %.6f s on the monotonic clock\n", since(Clock::time_point{}, started_));
    for (const Over& o : over_) std::printf("    over a frame at %.3f s: %.2f ms (its CPU %.2f ms)\n", o.at, o.wall * 1000, o.cpu * 1000);
  }

private:
  struct Over {
    double at;
    double wall;
    double cpu;
  };
  static constexpr std::size_t kOverListed = 12;
  std::vector<Over> over_;
  bool counting_ = false;
  Clock::time_point checked_{};
  Clock::time_point pollEnd_{};
  Clock::time_point started_{};
  Clock::time_point longestAt_{};
  double pollEndCPU_ = 0;
  double longest_ = 0;
  double longestCPU_ = 0;
  double benchCPU_ = 0;
  double mainBefore_ = 0;
  int overFrame_ = 0;
  int bursts_ = 0;
};

MainThreadWatch* watching = nullptr;
GPollFunc systemPoll = nullptr;

gint watchedPoll(GPollFD* fds, guint count, gint timeout) {
  watching->beforePoll(timeout != 0);
  const gint ready = systemPoll(fds, count, timeout);
  watching->afterPoll();
  return ready;
}

// When the window's process read the daemon's lines: the distinct transfers seen ended
// (completed, failed or cancelled), and when the last of them first came. Kept on the client's
// thread.
class LineTimes {
public:
  void saw(const kit::protocol::TransferInfo& t) {
    const std::lock_guard lock(mu_);
    if (t.isFinal() && ended_.insert(t.transferId).second) last_ = Clock::now();
  }
  // When the n-th distinct transfer was first seen ended; none before.
  std::optional<Clock::time_point> ended(std::size_t n) {
    const std::lock_guard lock(mu_);
    return ended_.size() >= n ? std::optional(last_) : std::nullopt;
  }
  // A queue listing read: the last one's time.
  void listed() {
    const std::lock_guard lock(mu_);
    listed_ = Clock::now();
    ++listings_;
  }
  Clock::time_point lastListing() {
    const std::lock_guard lock(mu_);
    return listed_;
  }
  std::size_t listings() {
    const std::lock_guard lock(mu_);
    return listings_;
  }
  void clear() {
    const std::lock_guard lock(mu_);
    ended_.clear();
    listings_ = 0;
  }
  std::size_t count() {
    const std::lock_guard lock(mu_);
    return ended_.size();
  }

private:
  std::mutex mu_;
  std::set<std::string> ended_;
  Clock::time_point last_{};
  Clock::time_point listed_{};
  std::size_t listings_ = 0;
};

// The service's own handlers, with the line times noted on the way.
void noteLines(kit::client::DaemonMarnService& service, LineTimes& times) {
  kit::client::EventStream stream = service.events();
  service.client().setHandlers(
      [stream](const kit::client::DaemonState& state) {
        stream.send(kit::client::MarnEvent{kit::client::MarnEvent::Service{kit::client::DaemonMarnService::serviceState(state)}});
      },
      [stream, &times, queue = std::make_shared<kit::client::QueueListing>()](const std::string& name,
                                                                              const kit::protocol::JSONPayload& data) {
        // Listings read as the service reads them, from the jobs that changed.
        if (name == "queue_changed") {
          times.listed();
          if (auto jobs = queue->read(data)) stream.send(kit::client::MarnEvent{kit::client::MarnEvent::QueueChanged{std::move(*jobs)}});
          return;
        }
        std::optional<kit::client::MarnEvent> e = kit::client::DaemonMarnService::event(name, data);
        if (!e) return;
        if (const auto* updated = e->get<kit::client::MarnEvent::TransferUpdated>()) times.saw(updated->transfer);
        stream.send(std::move(*e));
      });
}

// Runs the event loop until `done` holds where the loop would wait; the time it first held.
std::optional<Clock::time_point> runUntil(MainThreadWatch& watch, const std::function<bool()>& done) {
  QEventLoop loop;
  std::optional<Clock::time_point> at;
  watch.atRest = [&](Clock::time_point now) {
    if (at || !done()) return;
    at = now;
    loop.quit();
  };
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  limit.start(std::chrono::duration_cast<std::chrono::milliseconds>(kLimit));
  loop.exec();
  watch.atRest = nullptr;
  return at;
}

// Runs the event loop until it would wait: a page just opened has painted, before a part
// starts measuring.
void runUntilIdle(MainThreadWatch& watch) {
  runUntil(watch, [] { return true; });
}

// The cards a page shows, counted in its card columns, found once (a page is built with them):
// a search of the whole page at each rest of the loop took the main thread a few ms a time while
// the page it waited for was filling, and the more often the loop rested, the longer the page
// seemed to take.
class CardCount {
public:
  // The column has no meta-object of its own, so findChildren would take every widget for one.
  explicit CardCount(const QWidget& page) {
    for (QWidget* widget : page.findChildren<QWidget*>()) {
      if (auto* column = dynamic_cast<ui::main::CardColumn*>(widget)) columns_.push_back(column);
    }
  }
  std::size_t operator()() const {
    std::size_t cards = 0;
    for (const ui::main::CardColumn* column : columns_) {
      cards += column->holder()->findChildren<ui::main::TransferCard*>(Qt::FindDirectChildrenOnly).size();
    }
    return cards;
  }

private:
  std::vector<const ui::main::CardColumn*> columns_;
};

// Whether the page shows the row's card drawing the transfer as the model has it now.
bool shows(const QWidget& page, const kit::model::AppModel& model, const kit::model::TransferGroup& row) {
  const kit::protocol::TransferInfo& t = row.first();
  const std::vector<ui::main::StateLine> expected = ui::main::transferStateLines(t, model.stateText(t), model.now());
  for (const QWidget* card : page.findChildren<QWidget*>(QString::fromStdString("transfer:" + row.id))) {
    const auto* lines = card->findChild<ui::main::TransferStateLines*>();
    if (card->isVisible() && lines != nullptr && lines->lines() == expected) return true;
  }
  return false;
}

std::unique_ptr<QWidget> openPage(ui::base::Context& context, std::optional<TransferList> list) {
  std::unique_ptr<QWidget> page(ui::main::makeTransfersView(context, list, nullptr));
  page->resize(820, 900);
  page->show();
  return page;
}

// CPU seconds of the window (and its main thread) and of the daemons over one part.
class Spent {
public:
  Spent(MainThreadWatch& watch, pid_t sender, std::optional<pid_t> receiver)
      : watch_(watch), sender_(sender), receiver_(receiver) {
    watch_.restart();
    own_ = ownSeconds();
    senderBefore_ = processSeconds(sender_);
    if (receiver_) receiverBefore_ = processSeconds(*receiver_);
  }
  void print() const {
    std::printf("  CPU s: window %.2f (its main thread %.2f), sending daemon %.2f", ownSeconds() - own_ - watch_.benchSeconds(),
                watch_.mainSeconds(), processSeconds(sender_) - senderBefore_);
    if (receiver_) std::printf(", receiving daemon %.2f", processSeconds(*receiver_) - receiverBefore_);
    std::printf("\n");
    watch_.print();
  }

private:
  MainThreadWatch& watch_;
  pid_t sender_;
  std::optional<pid_t> receiver_;
  double own_ = 0;
  double senderBefore_ = 0;
  double receiverBefore_ = 0;
};

bool fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  return false;
}

struct Bench {
  test::Sandbox& box;
  test::TrustedPair& pair;
  kit::client::DaemonMarnService& service;
  kit::model::AppModel& model;
  ui::base::Context& context;
  MainThreadWatch& watch;
  LineTimes& lines;

  pid_t sender() { return *service.client().processIdentifier(); }

  bool files() {
    const fs::path folder = box.path() / "outgoing" / "many";
    fs::create_directories(folder);
    const std::string bytes(kFileBytes, 'x');
    for (int i = 0; i < kFiles; ++i) std::ofstream(folder / ("f" + std::to_string(i) + ".txt")) << bytes;
    std::unique_ptr<QWidget> page = openPage(context, std::nullopt);
    runUntilIdle(watch);
    lines.clear();

    const Spent spent(watch, sender(), pair.b().daemon->pid());
    const auto started = Clock::now();
    model.run(model.send(std::vector<std::string>{folder.string()}, {pair.b().device_id}));
    const auto shown = runUntil(watch, [&] {
      const std::vector<kit::model::TransferGroup>& done = model.rows(TransferList::completed);
      return !done.empty() && shows(*page, model, done.front());
    });
    if (!shown) return fail(model.problem.get().value_or("the window never showed the send completed").c_str());
    const auto line = lines.ended(1);
    std::printf("10,000 files of 1 KiB in one folder, the transfers overview open:\n");
    std::printf("  the sending daemon's completion line %.3f s after \"send\"; the window showed it %.1f ms later\n",
                since(started, *line), since(*line, *shown) * 1000);
    spent.print();
    return true;
  }

  bool sends() {
    const std::vector<std::string> files = sendFiles();
    std::unique_ptr<QWidget> page = openPage(context, TransferList::completed);
    const CardCount cardsOn(*page);
    runUntilIdle(watch);
    lines.clear();
    bool whole = true;
    const std::size_t all = model.transfers.get().size() + kSends;
    auto ended = [&] {
      return model.transfers.get().size() == all && model.count(TransferList::active) == 0 &&
             model.count(TransferList::queued) == 0;
    };
    {
      const Spent spent(watch, sender(), pair.b().daemon->pid());
      const auto started = Clock::now();
      // One send a turn of the loop, as sends chosen one after another come: all 2,000 asked in
      // one turn were one burst of the bench's own making, their requests written in one go.
      QTimer sending;
      sendEachTurn(sending, files);
      // Where the wait after the daemon's last line goes: the first check after that line
      // (with what still waits for the main thread then), the model holding every send ended,
      // and the page's cards.
      struct Seen {
        Clock::time_point at;
        std::size_t waiting;
        std::size_t completed;
        std::size_t cards;
      };
      std::optional<Seen> afterLine, modelEnded;
      auto seen = [&] {
        return Seen{Clock::now(), service.events().size(), model.count(TransferList::completed), cardsOn()};
      };
      const auto shown = runUntil(watch, [&] {
        if (!afterLine && lines.ended(kSends)) afterLine = seen();
        if (!modelEnded && ended()) modelEnded = seen();
        return ended() && cardsOn() == model.count(TransferList::completed);
      });
      std::printf("2,000 one-file sends, one a turn of the loop, the completed list's page open:\n");
      if (shown) {
        const auto line = lines.ended(kSends);
        std::printf("  the sending daemon's last line of a send ended %.3f s after the first \"send\"; "
                    "the page showed its %zu cards %.1f ms later\n",
                    since(started, *line), cardsOn(), since(*line, *shown) * 1000);
        auto at = [&](const char* what, const Seen& s) {
          std::printf("    %s %.1f ms after that line: %zu events waiting for the main thread, %zu completed, %zu cards\n",
                      what, since(*line, s.at) * 1000, s.waiting, s.completed, s.cards);
        };
        if (afterLine) at("first check", *afterLine);
        if (modelEnded) at("the model held every send ended", *modelEnded);
        std::printf("    the daemon's last queue listing read %.1f ms after that line, %zu listings in the part\n",
                    since(*line, lines.lastListing()) * 1000, lines.listings());
      } else {
        // What the CPU went to until then is still worth the figures, and the page opened again.
        whole = false;
        std::printf("  not all shown within the limit: the daemon's lines ended %zu sends; the model holds %zu "
                    "transfers, %zu active, %zu queued, %zu completed, the page %zu cards; %s\n",
                    lines.count(), model.transfers.get().size(), model.count(TransferList::active),
                    model.count(TransferList::queued), model.count(TransferList::completed), cardsOn(),
                    model.problem.get().value_or("no problem shown").c_str());
      }
      for (const kit::protocol::TransferList list : {TransferList::attention}) {
        for (const kit::protocol::TransferInfo& t : model.transfersIn(list)) {
          std::printf("  not completed: %s %s\n", t.state.c_str(), t.error ? t.error->code.c_str() : "");
        }
      }
      spent.print();
    }
    page.reset();
    if (!whole) std::fprintf(stderr, "the completed page never showed every send\n");
    return reopen() && whole;
  }

  // The completed list filled with the same sends, unmeasured and with no page open, then its
  // page opened `times` times: the reopening alone, for a series of runs.
  bool reopenOnly(int times) {
    const std::vector<std::string> files = sendFiles();
    const std::size_t all = model.transfers.get().size() + kSends;
    QTimer sending;
    sendEachTurn(sending, files);
    if (!runUntil(watch, [&] { return model.transfers.get().size() == all && model.count(TransferList::completed) == std::size_t{kSends}; })) {
      return fail("the sends to fill the completed list never all completed");
    }
    bool ok = true;
    for (int i = 0; i < times && ok; ++i) ok = reopen();
    return ok;
  }

  // Sends the files one a turn of the loop while `sending` runs.
  void sendEachTurn(QTimer& sending, const std::vector<std::string>& files) {
    QObject::connect(&sending, &QTimer::timeout, [this, &sending, &files, next = std::size_t{0}]() mutable {
      model.run(model.send(std::vector<std::string>{files[next]}, {pair.b().device_id}));
      if (++next == files.size()) sending.stop();
    });
    sending.start(0);
  }

  std::vector<std::string> sendFiles() {
    std::vector<std::string> files;
    for (int i = 0; i < kSends; ++i) {
      files.push_back(test::Sandbox::write_pseudo_random(box / "sends" / ("s" + std::to_string(i)), kFileBytes,
                                                         static_cast<std::uint64_t>(i) + 1)
                          .string());
    }
    return files;
  }

  bool reopen() {
    std::unique_ptr<QWidget> page;
    // Opened from the running loop, so that building it is measured as the bursts it takes.
    const Spent spent(watch, sender(), pair.b().daemon->pid());
    Clock::time_point opened;
    QTimer::singleShot(0, [&] {
      opened = Clock::now();
      page = openPage(context, TransferList::completed);
    });
    const std::size_t cards = model.count(TransferList::completed);
    std::optional<CardCount> cardsOn;
    const auto shown = runUntil(watch, [&] {
      if (!page) return false;
      if (!cardsOn) cardsOn.emplace(*page);
      return (*cardsOn)() == cards;
    });
    if (!shown) return fail("the completed page opened again never showed every card");
    std::printf("the completed list's page opened on %zu transfers: every card shown %.1f ms after it opened\n", cards,
                since(opened, *shown) * 1000);
    spent.print();
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Each figure as it comes, also into a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // The pages come and go; the loop ends only when the bench says.
  QApplication::setQuitOnLastWindowClosed(false);
  const std::string only = argc > 1 ? argv[1] : "";
  if (!QAbstractEventDispatcher::instance()->inherits("QEventDispatcherGlib")) {
    std::fprintf(stderr, "the bench times the polls of Qt's GLib event loop; this Qt has another\n");
    return 1;
  }
  MainThreadWatch watch;
  watching = &watch;
  systemPoll = g_main_context_get_poll_func(g_main_context_default());
  g_main_context_set_poll_func(g_main_context_default(), watchedPoll);

  test::Sandbox box;
  test::TrustedPair pair(box.path());
  pair.accept_automatically();
  pair.kill(pair.a());

  kit::client::DaemonConfiguration configuration(test::cored_program(), pair.a().data_dir,
                                         kit::client::DaemonConfiguration::KeyStore::file, std::nullopt, pair.a().address);
  configuration.downloadsDirectory = pair.a().downloads.string();
  auto service = std::make_shared<kit::client::DaemonMarnService>(configuration);
  LineTimes lines;
  noteLines(*service, lines);
  ui::base::MainThreadContext thread;
  auto model =
      kit::model::AppModel::make({service, std::make_shared<kit::model::Preferences>(std::make_shared<kit::model::MemoryPreferencesStore>()),
                           std::make_shared<async::SystemClock>(), thread.executor()});
  ui::base::SettingsRouter router;
  ui::base::Context context(*model, router);

  std::printf("load average %s at the start; this process and the daemons on cores %s\n", loadAverage().c_str(),
              allowedCores().c_str());
  model->start();
  if (!runUntil(watch, [&] { return model->phase.get().isReady(); })) {
    std::fprintf(stderr, "the daemon never became ready\n");
    return 1;
  }
  Bench bench{box, pair, *service, *model, context, watch, lines};
  bool ok = true;
  if (only.empty() || only == "files") ok = bench.files() && ok;
  if (only.empty() || only == "sends") ok = bench.sends() && ok;
  if (only == "reopen") ok = bench.reopenOnly(3) && ok;
  std::printf("load average %s at the end\n", loadAverage().c_str());

  bool stopped = false;
  auto stop = [](std::shared_ptr<kit::model::AppModel> m, bool& flag) -> boost::asio::awaitable<void> {
    co_await m->stop();
    flag = true;
  };
  model->run(stop(model, stopped));
  runUntil(watch, [&] { return stopped; });
  g_main_context_set_poll_func(g_main_context_default(), systemPoll);
  return ok ? 0 : 1;
}
