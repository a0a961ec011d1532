#pragma once
// The small floating window of an update under way: the application's icon, the title, a
// status line and a bar for the phase, and Cancel while it can still stop or Restart when
// the application has to quit to finish.
#include <functional>

#include <QDialog>

#include "app/kit/model/observable.h"
#include "app/ui/base/redraw.h"
#include "app/ui/shell/self_update_phase.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace marn::ui::shell {

class SelfUpdateWindow final : public QDialog {
public:
  SelfUpdateWindow(const kit::model::Observable<SelfUpdatePhase>& phase, std::function<void()> cancel,
                   std::function<void()> quit);

  static std::string statusLine(SelfUpdatePhase::Kind kind);

protected:
  void reject() override;
  void closeEvent(QCloseEvent* event) override;

private:
  void draw();

  const kit::model::Observable<SelfUpdatePhase>& phase_;
  QLabel* status_;
  QProgressBar* bar_;
  QPushButton* cancel_;
  QPushButton* restart_;
  base::Redraw redraw_;
};

}  // namespace marn::ui::shell
