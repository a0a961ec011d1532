#pragma once
// A sheet that shows one step for the case its flow is in, swapping the step when the flow moves
// to another case, and as high as the step, whatever it shows. `StepT` is the flow's step
// frame: it has `show(const Flow&)`.
#include <cstddef>
#include <optional>

#include <QString>
#include <QVBoxLayout>

#include "app/ui/base/context.h"
#include "app/ui/base/sheet.h"
#include "app/ui/sheets/sheet_look.h"

namespace marn::ui::sheets {

template <class StepT>
class StepSheet : public base::Sheet {
protected:
  StepSheet(base::Context& context, const char* name) : base::Sheet(context.window()), context_(context) {
    setObjectName(QString::fromLatin1(name));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(22, 22, 22, 22);
    setFixedWidth(480);
    followContentHeight(*this);
  }

  base::Context& context() const { return context_; }
  StepT* step() const { return step_; }

  // Each case is a step of its own: entering it from another case starts its step afresh, with
  // its typed text, busy flags, popovers and focus at their first values. `make` gives the new
  // case's step and its object name, or no step. Returns whether the step was swapped.
  template <class Make>
  bool enterCase(std::optional<std::size_t> position, Make make) {
    if (position == case_) return false;
    case_ = position;
    delete step_;
    step_ = nullptr;
    auto [step, name] = make();
    if (!step) return true;
    step->setObjectName(QString::fromLatin1(name));
    layout_->addWidget(step);
    // Shown now, not on the next turn of the event loop as a child added to a shown sheet
    // would be, so that the sheet is fitted to it before any key can reach it.
    step->setVisible(true);
    step_ = step;
    return true;
  }

  template <class Flow>
  void showStep(const Flow& flow) {
    if (!step_) return;
    step_->show(flow);
    fitContentHeight(*this);
  }

private:
  base::Context& context_;
  QVBoxLayout* layout_;
  StepT* step_ = nullptr;
  std::optional<std::size_t> case_;
};

}  // namespace marn::ui::sheets
