#include "app/ui/base/redraw.h"

#include <algorithm>
#include <vector>

#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include "app/ui/base/main_thread.h"

namespace marn::ui::base {

namespace {

// The redraws held for the end of their frame, oldest first (main thread only).
std::vector<Redraw*>& heldRedraws() {
  static std::vector<Redraw*> held;
  return held;
}

}  // namespace

Redraw::Redraw(std::function<void()> draw)
    : draw_(std::move(draw)), tracker_([this] { changed(); }), receiver_(std::make_unique<QObject>()) {}

Redraw::~Redraw() {
  if (posted_) detail::countMainThreadWork(-1);
  release();
}

void Redraw::now() {
  if (std::exchange(posted_, false)) detail::countMainThreadWork(-1);
  release();
  drawn_ = Clock::now();
  tracker_.read([this] { draw_(); });
  spent_ = Clock::now() - *drawn_;
}

void Redraw::changed(Clock::duration gap) {
  if (posted_) return;
  posted_ = true;
  // Counted until drawn, or dropped with the Redraw.
  detail::countMainThreadWork(1);
  if (drawn_) {
    const Clock::duration wait = *drawn_ + gap - Clock::now();
    if (wait > Clock::duration::zero()) {
      hold(wait);
      return;
    }
  }
  QMetaObject::invokeMethod(
      receiver_.get(),
      [this] {
        if (posted_ && !held_) now();
      },
      Qt::QueuedConnection);
}

void Redraw::hold(Clock::duration wait) {
  held_ = true;
  heldRedraws().push_back(this);
  if (!frameEnd_) {
    frameEnd_ = std::make_unique<QTimer>();
    frameEnd_->setSingleShot(true);
    frameEnd_->setTimerType(Qt::PreciseTimer);
    QObject::connect(frameEnd_.get(), &QTimer::timeout, receiver_.get(), [this] {
      if (posted_) now();
    });
  }
  // Rounded up, so that the draw comes no sooner than a frame after the last.
  frameEnd_->start(std::chrono::ceil<std::chrono::milliseconds>(wait));
}

void Redraw::release() {
  if (!std::exchange(held_, false)) return;
  frameEnd_->stop();
  std::erase(heldRedraws(), this);
}

void drawHeldRedraws() {
  const std::vector<Redraw*> now = heldRedraws();
  for (Redraw* redraw : now) {
    // A draw may drop another Redraw, which leaves the list as it goes.
    const std::vector<Redraw*>& held = heldRedraws();
    if (std::find(held.begin(), held.end(), redraw) != held.end()) redraw->now();
  }
}

}  // namespace marn::ui::base
