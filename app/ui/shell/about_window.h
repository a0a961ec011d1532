#pragma once
// The about window: the application's icon, name, version (selectable), what it does, the
// way to its settings, links to the maker's pages and the legal lines. Made once by the shell
// and shown again on each call; it keeps no state.
#include <functional>

#include <QUrl>
#include <QWidget>

#include "app/ui/base/context.h"

namespace marn::ui::shell {

class AboutWindow : public QWidget {
  Q_OBJECT

public:
  // `open` hands an address to the browser.
  AboutWindow(base::Context& context, std::function<void(const QUrl&)> open);

  // Brings the window forward, centred the first time.
  void present();

private:
  bool placed_ = false;
};

}  // namespace marn::ui::shell
