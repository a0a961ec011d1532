#pragma once
// The main window's menu bar: File (add a device, choose files or a folder, settings, quit),
// View (the two sections) and Help (help, suggestions, support, the update item, about).
// Ctrl takes the Command key's place in the shortcuts. The update item follows the update
// checker; the rest never changes.
#include <functional>

#include <QUrl>

#include "app/ui/base/context.h"
#include "app/ui/base/redraw.h"

class QAction;
class QMenuBar;

namespace marn::ui::shell {

class AppMenus {
public:
  struct Actions {
    std::function<void()> showMain;
    std::function<void()> showAbout;
    std::function<void()> quit;
    // Hands an address to the desktop (browser, mail program).
    std::function<void(const QUrl&)> open;
  };

  AppMenus(QMenuBar& bar, base::Context& context, Actions actions);

  // The feature-suggestion page for a language ("ideas/new?app=marn" under its prefix).
  static QUrl suggestionUrl(std::string_view language);
  static QUrl contactUrl();

private:
  void drawUpdateItem();

  base::Context& context_;
  Actions actions_;
  QAction* update_ = nullptr;
  base::Redraw updateRedraw_;
};

}  // namespace marn::ui::shell
