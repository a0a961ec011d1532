#pragma once
// How a widget follows the model: it draws inside a read tracker, and the first change of
// anything it read posts one redraw to the main thread, so a burst of changes costs one
// redraw and nothing polls. A widget owns its Redraw; a redraw still posted when the Redraw
// goes is dropped.
#include <functional>
#include <memory>

#include "app/kit/model/observable.h"

class QObject;

namespace marn::ui::base {

class Redraw {
public:
  explicit Redraw(std::function<void()> draw);
  ~Redraw();
  Redraw(const Redraw&) = delete;
  Redraw& operator=(const Redraw&) = delete;

  // Draws at once (a widget calls it when it is built) and records what was read.
  void now();
  // From a draw that did only part of its work so that the main thread stays free: posts one
  // more redraw, as a change would.
  void again() { changed(); }

private:
  void changed();

  std::function<void()> draw_;
  kit::model::ReadTracker tracker_;
  std::unique_ptr<QObject> receiver_;
  bool posted_ = false;
};

}  // namespace marn::ui::base
