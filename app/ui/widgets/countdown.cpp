/*
 * Shows the time left to a deadline, as text and as a shrinking bar. Setting a deadline on the
 * line stores the total and passes the deadline to its countdown, which draws at once and then on
 * each timer beat. Every draw asks the clock again, so a late beat causes no drift.
 */
#include "app/ui/widgets/countdown.h"

#include <algorithm>

#include <QVBoxLayout>

#include "app/ui/base/plain_label.h"
#include "app/ui/base/style.h"
#include "app/ui/widgets/countdown_seconds.h"

namespace marn::ui::widgets {

Countdown::Countdown(QObject* owner, std::function<double()> now, std::function<void(std::int64_t)> show)
    : QObject(owner), now_(std::move(now)), show_(std::move(show)) {
  timer_.setInterval(1000);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
}

void Countdown::setUntil(double until) {
  until_ = until;
  tick();
  // A timer already running keeps its beat; only the deadline changes.
  if (!timer_.isActive()) timer_.start();
}

void Countdown::tick() { show_(secondsLeft(until_, now_())); }

namespace {
constexpr int barSteps = 1000;
}

CountdownBar::CountdownBar(QWidget* parent) : QProgressBar(parent) {
  setTextVisible(false);
  setRange(0, barSteps);
  setFixedHeight(6);
  QPalette colours = palette();
  colours.setColor(QPalette::Highlight, base::app_style::accent());
  setPalette(colours);
}

void CountdownBar::setSeconds(std::int64_t seconds, std::int64_t total) {
  // The cast cuts fractions off: 45 of 60 seconds give 750 steps, 1 of 3 gives 333.
  setValue(static_cast<int>(countdownFraction(seconds, total) * barSteps));
}

CountdownLine::CountdownLine(std::function<double()> now, std::function<std::string(std::int64_t)> text,
                             const kit::model::Observable<bool>& reduceMotion, QWidget* parent)
    : QWidget(parent), motion_([this, &reduceMotion] { bar_->setHidden(reduceMotion.get()); }) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  bar_ = new CountdownBar(this);
  line_ = base::plainTextLabel(this);
  QFont font = line_->font();
  font.setPointSizeF(font.pointSizeF() - 1);
  line_->setFont(font);
  line_->setForegroundRole(QPalette::PlaceholderText);
  column->addWidget(bar_);
  column->addWidget(line_);
  countdown_ = new Countdown(this, std::move(now), [this, text = std::move(text)](std::int64_t seconds) {
    bar_->setSeconds(seconds, total_);
    line_->setText(QString::fromStdString(text(seconds)));
  });
  motion_.now();
}

void CountdownLine::setUntil(double until, std::int64_t total) {
  // Must come first: setUntil draws at once, and that draw reads total_.
  total_ = total;
  countdown_->setUntil(until);
}

}  // namespace marn::ui::widgets
