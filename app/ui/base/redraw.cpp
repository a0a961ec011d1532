#include "app/ui/base/redraw.h"

#include <QMetaObject>
#include <QObject>

#include "app/ui/base/main_thread.h"

namespace marn::ui::base {

Redraw::Redraw(std::function<void()> draw)
    : draw_(std::move(draw)), tracker_([this] { changed(); }), receiver_(std::make_unique<QObject>()) {}

Redraw::~Redraw() = default;

void Redraw::now() {
  posted_ = false;
  tracker_.read([this] { draw_(); });
}

void Redraw::changed() {
  if (posted_) return;
  posted_ = true;
  detail::countMainThreadWork(1);
  // The guard counts the redraw down whether it runs or is dropped with the receiver.
  struct Pending {
    Pending() = default;
    Pending(const Pending&) = delete;
    Pending(Pending&& other) noexcept : live(std::exchange(other.live, false)) {}
    ~Pending() {
      if (live) detail::countMainThreadWork(-1);
    }
    bool live = true;
  };
  QMetaObject::invokeMethod(
      receiver_.get(),
      [this, pending = std::make_shared<Pending>()] {
        if (!posted_) return;
        now();
      },
      Qt::QueuedConnection);
}

}  // namespace marn::ui::base
