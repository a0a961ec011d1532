/*
 * Draws a transfer's state lines as child widgets and keeps them current. New data through show
 * and each timer tick both end in draw, which asks transferStateLines for the wanted lines and
 * compares them with those drawn last. Unchanged lines cost nothing more, changed content updates
 * the widgets in place, and a different sequence of kinds rebuilds them.
 */
#include "app/ui/main/transfer_state_lines.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "app/kit/model/app_model.h"
#include "app/ui/base/plain_label.h"
#include "app/ui/base/style.h"
#include "app/ui/base/wrapping_label.h"

namespace marn::ui::main {

namespace {

QFont stateLineCaptionFont(const QWidget& widget) {
  QFont font = widget.font();
  font.setPointSizeF(font.pointSizeF() * 0.85);
  return font;
}

}  // namespace

TransferStateLines::TransferStateLines(const kit::model::AppModel& model, int spacing, QWidget* parent)
    : QWidget(parent), model_(model) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  timer_.setInterval(1000);
  connect(&timer_, &QTimer::timeout, this, &TransferStateLines::tick);
}

void TransferStateLines::show(const kit::protocol::TransferInfo& transfer) {
  transfer_ = transfer;
  if (countsDown(transfer_)) {
    // Starting a running timer restarts its interval, so frequent updates could keep putting off
    // the next tick.
    if (!timer_.isActive()) timer_.start();
  } else {
    timer_.stop();
  }
  draw();
}

void TransferStateLines::tick() { draw(); }

void TransferStateLines::draw() {
  std::vector<StateLine> next = transferStateLines(transfer_, model_.stateText(transfer_), model_.now());
  // Stops here when a tick or update changes nothing visible, leaving the widgets untouched.
  if (next == lines_) return;
  // Kinds are compared in order, because the widgets are later found by position: a countdown
  // going from one text to the next keeps its label, while an added line forces a rebuild.
  const bool sameKinds = next.size() == lines_.size() &&
                         std::equal(next.begin(), next.end(), lines_.begin(),
                                    [](const StateLine& a, const StateLine& b) { return a.kind == b.kind; });
  lines_ = std::move(next);
  if (!sameKinds) {
    // Deleting a child widget also takes it out of the layout, so only the pointers are left to
    // clear.
    for (QWidget* w : shown_) delete w;
    shown_.clear();
    auto* column = static_cast<QVBoxLayout*>(layout());
    for (const StateLine& line : lines_) {
      if (line.fraction) {
        auto* bar = new QProgressBar(this);
        // The bar counts in thousandths: a fraction of 0.4567 becomes 456.
        bar->setRange(0, 1000);
        bar->setTextVisible(false);
        bar->setMaximumHeight(6);
        QPalette tint = bar->palette();
        tint.setColor(QPalette::Highlight, base::app_style::accent());
        bar->setPalette(tint);
        column->addWidget(bar);
        shown_.push_back(bar);
      }
      // A line may name the device or a file: it wraps or elides, and never widens the card.
      QLabel* label = line.wraps ? static_cast<QLabel*>(new base::WrappingLabel(this)) : new base::PlainLabel(this);
      if (line.kind != StateLine::Kind::state) label->setFont(stateLineCaptionFont(*this));
      if (!line.primary) label->setForegroundRole(QPalette::PlaceholderText);
      column->addWidget(label);
      shown_.push_back(label);
    }
  }
  // Walks shown_ in the order it was filled: a line with a fraction takes two entries, its bar and
  // then its label, and other lines take one.
  std::size_t at = 0;
  for (const StateLine& line : lines_) {
    if (line.fraction) {
      auto* bar = static_cast<QProgressBar*>(shown_[at++]);
      // A progress bar paints itself at once on each visible step; with updates off it only
      // asks for a paint, which Qt joins with the window's others.
      if (const int value = static_cast<int>(*line.fraction * 1000); value != bar->value()) {
        bar->setUpdatesEnabled(false);
        bar->setValue(value);
        bar->setUpdatesEnabled(true);
      }
      bar->setAccessibleDescription(QString::fromStdString(line.text));
    }
    auto* label = static_cast<QLabel*>(shown_[at++]);
    // Set on reused labels too, since a state line can become primary without changing its kind.
    label->setForegroundRole(line.primary ? QPalette::WindowText : QPalette::PlaceholderText);
    if (auto* wrapping = qobject_cast<base::WrappingLabel*>(label)) {
      wrapping->setPlain(line.text);
    } else {
      static_cast<base::PlainLabel*>(label)->setPlain(line.text);
    }
  }
}

}  // namespace marn::ui::main
