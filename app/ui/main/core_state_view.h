#pragma once
// Fills the detail while the daemon is not ready: a progress line while it starts or waits
// for the keyring, and when starting failed the reason with its remedies (Try Again, and for
// a lost key Quit and a new identity). Reads the model's phase and nothing else.
#include <functional>
#include <string>

#include <QPointer>
#include <QWidget>

#include "app/ui/base/context.h"
#include "app/ui/base/redraw.h"

class QPushButton;
class QVBoxLayout;

namespace marn::ui::main {

class CoreStateView : public QWidget {
  Q_OBJECT

public:
  // `quit` asks the application to end by its normal quit path.
  CoreStateView(base::Context& context, std::function<void()> quit, QWidget* parent = nullptr);

  // The sentence for a daemon's fatal code, matched exactly; any other code gets the
  // general one.
  static std::string reason(const std::string& code);

protected:
  // Return presses "Try Again" wherever the focus is in the view, as a default button does.
  void keyPressEvent(QKeyEvent* event) override;

private:
  void draw();
  void progress(const std::string& text);
  void problem(const std::string& title, const std::string& detail, bool keyMissing);

  base::Context& context_;
  std::function<void()> quit_;
  QWidget* content_ = nullptr;
  QVBoxLayout* frame_;
  QPointer<QPushButton> tryAgain_;
  base::Redraw redraw_;
};

}  // namespace marn::ui::main
