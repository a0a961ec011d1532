#pragma once
// The small indicator of work under way beside a button (Qt has no spinner of its own): a
// short bar in its busy mode.
class QProgressBar;
class QWidget;

namespace marn::ui::widgets {

QProgressBar* busyIndicator(QWidget* parent);

}  // namespace marn::ui::widgets
