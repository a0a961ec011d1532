#pragma once
// How a widget follows the model: it draws inside a read tracker, and the first change of
// anything it read posts one redraw to the main thread, so a burst of changes costs one
// redraw and nothing polls. A widget draws at most once a frame: a change within a frame of
// its last draw is drawn when that frame is over, so a stream of events (progress, thousands
// of files) costs the window sixty draws a second at most, not one per event. A draw that took
// long (a page of thousands of cards) is followed by a pause of a few times its length, so that
// a stream of changes costs the main thread a share of its time however large the page. A
// widget owns its Redraw; a redraw still posted or held when the Redraw goes is dropped.
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/kit/model/observable.h"

class QObject;
class QTimer;

namespace marn::ui::base {

class Redraw {
public:
  // The least time from one draw of a widget to its next.
  static constexpr std::chrono::milliseconds frame{16};

  explicit Redraw(std::function<void()> draw);
  ~Redraw();
  Redraw(const Redraw&) = delete;
  Redraw& operator=(const Redraw&) = delete;

  // Draws at once (a widget calls it when it is built) and records what was read.
  void now();
  // From a draw that did only part of its work so that the main thread stays free: posts one
  // more redraw, a frame after this one however long it took.
  void again() { changed(frame); }

private:
  friend void drawHeldRedraws();
  using Clock = std::chrono::steady_clock;

  void changed() { changed(std::max<Clock::duration>(frame, spent_ * kPauseForDraw)); }
  void changed(Clock::duration gap);
  void hold(Clock::duration wait);

  // The least time from a draw to the next, in lengths of the draw.
  static constexpr int kPauseForDraw = 3;
  void release();

  std::function<void()> draw_;
  kit::model::ReadTracker tracker_;
  std::unique_ptr<QObject> receiver_;
  // Made for the first redraw held to a frame's end.
  std::unique_ptr<QTimer> frameEnd_;
  std::optional<Clock::time_point> drawn_;
  Clock::duration spent_{};
  bool posted_ = false;
  bool held_ = false;
};

// Draws every redraw now held for the end of its frame: a test's settle step calls it, so
// that its steps never wait for frames. Redraws held by these draws wait for the next call.
void drawHeldRedraws();

}  // namespace marn::ui::base
