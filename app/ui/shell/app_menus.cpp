/*
 * Fills the given menu bar and connects each item to a callback. Items that act on the main window
 * go through `showThen`, which shows the window first; the others run their callback directly.
 * Once built, only the update item is touched again: drawUpdateItem sets its text, visibility and
 * enabled state from the updates service. The two static functions build the suggestion and mail
 * addresses and need no instance.
 */
#include "app/ui/shell/app_menus.h"

#include <QAction>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>

#include "app/kit/strings/l10n.h"
#include "app/ui/base/app_variant.h"
#include "app/ui/base/website.h"
#include "app/ui/widgets/send_panel.h"

namespace marn::ui::shell {

namespace {

// The connection has the menu as its receiver, so it ends with the menu. An empty key sequence,
// passed as {}, leaves the item without a shortcut.
QAction* addItem(QMenu& menu, const std::string& text, const QKeySequence& shortcut, std::function<void()> run) {
  QAction* action = menu.addAction(QString::fromStdString(text));
  action->setShortcut(shortcut);
  // The window's shortcuts work in its sheets and popovers as well.
  action->setShortcutContext(Qt::ApplicationShortcut);
  QObject::connect(action, &QAction::triggered, &menu, [run = std::move(run)] { run(); });
  return action;
}

}  // namespace

QUrl AppMenus::suggestionUrl(std::string_view language) {
  QString text = QString::fromStdString(base::Website::url(base::Website::Page::support, language));
  // Swaps the last part of the support page's address, so one ending in /support ends in
  // /ideas/new?app=marn. QString::replace changes every occurrence, so the word may stand in the
  // address only once.
  text.replace(QStringLiteral("support"), QStringLiteral("ideas/new?app=marn"));
  return QUrl(text);
}

QUrl AppMenus::contactUrl() {
  QUrl mail(QStringLiteral("mailto:support@") + QString::fromStdString(base::Website::host()));
  // Percent-encoded so that a space arrives as %20 and an & in the name can't begin another mail
  // field.
  mail.setQuery(QStringLiteral("subject=") + QString::fromUtf8(QUrl::toPercentEncoding(QString::fromStdString(base::AppVariant::name()))));
  return mail;
}

AppMenus::AppMenus(QMenuBar& bar, base::Context& context, Actions actions)
    : context_(context), actions_(std::move(actions)), updateRedraw_([this] { drawUpdateItem(); }) {
  using kit::strings::L10n;
  // The items capture this pointer, or copies of the callbacks, and not `this`: they belong to the
  // bar's menus and don't depend on this object's lifetime. The context itself must outlive them.
  base::Context* c = &context_;
  const Actions& a = actions_;
  // Wraps an action on the context so that the main window is shown before it runs, since its
  // result or dialog belongs there.
  auto showThen = [c, show = a.showMain](std::function<void(base::Context&)> then) {
    return [c, show, then = std::move(then)] {
      show();
      then(*c);
    };
  };

  QMenu* file = bar.addMenu(QStringLiteral("&File"));
  addItem(*file, L10n::toolbarAddDevice(), QKeySequence(QStringLiteral("Ctrl+N")),
          showThen([](base::Context& context) { context.model().addDevice(); }));
  file->addSeparator();
  addItem(*file, L10n::sendChooseFiles(), QKeySequence(QStringLiteral("Ctrl+O")), showThen([](base::Context& context) {
            widgets::SendPanel::choose(context, false, kit::model::SendRequest::Origin::toolbar, std::nullopt);
          }));
  addItem(*file, L10n::sendChooseFolder(), QKeySequence(QStringLiteral("Shift+Ctrl+O")), showThen([](base::Context& context) {
            widgets::SendPanel::choose(context, true, kit::model::SendRequest::Origin::toolbar, std::nullopt);
          }));
  file->addSeparator();
  addItem(*file, L10n::menuSettings(), QKeySequence(QStringLiteral("Ctrl+,")), [c] { c->settings().show(); });
  file->addSeparator();
  addItem(*file, L10n::trayQuit(), QKeySequence(QStringLiteral("Ctrl+Q")), a.quit);

  QMenu* view = bar.addMenu(QStringLiteral("&View"));
  addItem(*view, L10n::navDevices(), QKeySequence(QStringLiteral("Ctrl+1")),
          showThen([](base::Context& context) { context.model().section.set(kit::model::SidebarItem{kit::model::SidebarItem::Devices{}}); }));
  addItem(*view, L10n::navTransfers(), QKeySequence(QStringLiteral("Ctrl+2")), showThen([](base::Context& context) {
            context.model().section.set(kit::model::SidebarItem{kit::model::SidebarItem::Transfers{}});
          }));

  QMenu* help = bar.addMenu(QStringLiteral("&Help"));
  auto open = a.open;
  addItem(*help, L10n::menuHelp(), QKeySequence(QStringLiteral("Ctrl+?")),
          [open] { open(QUrl(QString::fromStdString(base::Website::url(base::Website::Page::help)))); });
  help->addSeparator();
  addItem(*help, L10n::menuSuggest(), {}, [open] { open(suggestionUrl({})); });
  help->addSeparator();
  addItem(*help, L10n::menuContact(), {}, [open] { open(contactUrl()); });
  help->addSeparator();
  // Which of the two happens is decided at the click, from the service's state then: a version
  // already found is shown, otherwise a check starts.
  update_ = addItem(*help, L10n::menuCheckUpdates(), {}, [c] {
    base::UpdatesService& updates = c->updates();
    if (updates.availableVersion.get()) {
      updates.showAvailable();
    } else {
      updates.checkNow();
    }
  });
  addItem(*help, L10n::menuAbout(), {}, a.showAbout);
  // The first drawing waits until here because drawUpdateItem uses update_, which is null until
  // the item above has been made.
  updateRedraw_.now();
}

void AppMenus::drawUpdateItem() {
  base::UpdatesService& updates = context_.updates();
  const std::optional<std::string>& version = updates.availableVersion.get();
  const bool checking = updates.isChecking.get();
  update_->setVisible(updates.isAvailable());
  update_->setText(QString::fromStdString(version ? kit::strings::L10n::updateMenu(*version) : kit::strings::L10n::menuCheckUpdates()));
  // A known version keeps the item usable even during a check, since it then shows that version.
  // Without one it is disabled while a check runs, so a second can't be started from here.
  update_->setEnabled(version || !checking);
}

}  // namespace marn::ui::shell
