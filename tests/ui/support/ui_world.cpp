#include "tests/ui/support/ui_world.h"

#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include "app/kit/model/preferences.h"
#include "app/ui/base/redraw.h"
#include "tests/ui/support/hostile_world.h"
#include "tests/ui/support/ui_app.h"

namespace marn::ui::test {

namespace {
// The demo world's clock starts at a fixed date, so that texts with dates stay the same.
constexpr long worldStart = 1795123000;

// Counts the layout requests Qt delivers. A card's change of size travels up to its page as
// one posted request per level (card, column, section, page), which the main thread's own
// count of work does not see: a round that delivered one is not yet quiet.
class LayoutRequests : public QObject {
public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::LayoutRequest) ++delivered;
    return false;
  }
  std::uint64_t delivered = 0;
};

std::uint64_t layoutRequestsDelivered() {
  static LayoutRequests* const counter = [] {
    auto* made = new LayoutRequests;
    QCoreApplication::instance()->installEventFilter(made);
    return made;
  }();
  return counter->delivered;
}
}  // namespace

void settle() {
  constexpr int rounds = 10000;
  int quiet = 0;
  for (int round = 0; round < rounds; ++round) {
    const std::uint64_t layouts = layoutRequestsDelivered();
    // A redraw held for its frame's end is drawn at once: the steps wait for no frame.
    base::drawHeldRedraws();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // Twice quiet in a row: work a redraw posts while it runs is seen too.
    const bool idle = base::pendingMainThreadWork() == 0 && layoutRequestsDelivered() == layouts;
    quiet = idle ? quiet + 1 : 0;
    if (quiet == 2) return;
  }
  ADD_FAILURE() << "the main thread never ran out of work";
}

void runEventLoop(int milliseconds) {
  // Without the application the loop's timer never starts, and the loop never ends.
  uiApplication();
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}

UiWorld::UiWorld() : UiWorld(Options{}) {}

UiWorld::UiWorld(Options options) {
  uiApplication();
  thread_ = std::make_unique<base::MainThreadContext>();
  clock_ = std::make_shared<async::ManualClock>(async::WallTime(std::chrono::seconds(worldStart)));
  const kit::simulated::FakeMarnService::Timing timing{thread_->executor(), clock_};
  if (options.hostile) {
    service_ = hostileService(timing, options.autoplay);
  } else if (options.demo) {
    service_ = kit::simulated::FakeMarnService::demo(timing, options.autoplay);
  } else {
    service_ = kit::simulated::FakeMarnService::make(timing, {}, {}, {}, options.autoplay, false, true, true);
  }
  auto preferences = std::make_shared<kit::model::Preferences>(std::make_shared<kit::model::MemoryPreferencesStore>());
  model_ = kit::model::AppModel::make({service_, preferences, clock_, thread_->executor()});
  model_->pairingServiceURL = kit::simulated::FakeMarnService::serviceURL();
  context_ = std::make_unique<base::Context>(*model_, router_);
}

UiWorld::~UiWorld() {
  if (model_) run(model_->stop());
  model_.reset();
  service_.reset();
  context_.reset();
  settle();
  thread_.reset();
}

void UiWorld::start() {
  model_->start();
  settle();
  EXPECT_TRUE(model_->phase.get().isReady());
}

void UiWorld::settle() { test::settle(); }

void UiWorld::advance(double seconds) {
  settle();
  const long steps = std::lround(seconds / 0.05);
  for (long i = 0; i < steps; ++i) {
    clock_->advance(std::chrono::milliseconds(50));
    settle();
  }
}

void UiWorld::run(boost::asio::awaitable<void> operation) {
  model_->run(std::move(operation));
  settle();
}

}  // namespace marn::ui::test
