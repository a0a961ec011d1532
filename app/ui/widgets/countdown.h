#pragma once
// The once-a-second countdown of the sheets' steps and its bar. The countdown redraws its
// content every second from the model's clock; the expiry itself is the model's tick.
#include <cstdint>
#include <functional>
#include <string>

#include <QLabel>
#include <QObject>
#include <QProgressBar>
#include <QTimer>

#include "app/kit/model/observable.h"
#include "app/ui/base/redraw.h"

namespace marn::ui::widgets {

class Countdown : public QObject {
public:
  // `show` gets the whole seconds left until `until`, now and every second after.
  Countdown(QObject* owner, std::function<double()> now, std::function<void(std::int64_t)> show);

  void setUntil(double until);
  // Draws the seconds left at once, as the timer does every second.
  void tick();

private:
  std::function<double()> now_;
  std::function<void(std::int64_t)> show_;
  double until_ = 0;
  QTimer timer_;
};

// A bar that empties as the seconds run out; it carries no text of its own.
class CountdownBar : public QProgressBar {
public:
  explicit CountdownBar(QWidget* parent = nullptr);
  void setSeconds(std::int64_t seconds, std::int64_t total);
};

// The bar over its line of text, as the code and request steps show a countdown: the line's
// text is made from the whole seconds left. While the desktop asks for less motion
// (`reduceMotion`) the bar is left out and the line closes up.
class CountdownLine : public QWidget {
public:
  CountdownLine(std::function<double()> now, std::function<std::string(std::int64_t)> text,
                const kit::model::Observable<bool>& reduceMotion, QWidget* parent);
  void setUntil(double until, std::int64_t total);

private:
  std::int64_t total_ = 0;
  CountdownBar* bar_;
  QLabel* line_;
  Countdown* countdown_;
  base::Redraw motion_;
};

}  // namespace marn::ui::widgets
