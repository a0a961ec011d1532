#pragma once
// The filled accent button: a capsule in the accent colour with a semibold label, dimmed
// while pressed and drawn at 45 % when disabled, its colours kept.
#include <string>

#include <QPushButton>

namespace marn::ui::base {

class PillButton : public QPushButton {
  Q_OBJECT

public:
  explicit PillButton(const std::string& label, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace marn::ui::base
