/*
 * Rebuilds the given menu from the model as it stands at the moment of the call: transfer rows or
 * one status line first, then the window and send commands, settings and about, the update command
 * and quit. Texts and enabled states are a snapshot, so a handler whose condition may change while
 * the menu is open tests it again when it runs. The handlers hold the context and its updates
 * service by reference, so both must outlive the menu's actions.
 */
#include "app/ui/shell/status_menu.h"

#include <QAction>
#include <QMenu>

#include "app/kit/strings/l10n.h"
#include "app/kit/strings/safe_text.h"
#include "app/kit/strings/texts.h"
#include "app/ui/base/icons.h"
#include "app/ui/base/plain_label.h"
#include "app/ui/widgets/send_panel.h"

namespace marn::ui::shell {

namespace {

// The rest are only counted, in one further row.
constexpr std::size_t shownTransfers = 3;

// Only the two states named here get the progress text; the others take the model's wording for
// the state.
QString rowText(const kit::model::AppModel& model, const kit::protocol::TransferInfo& transfer) {
  const bool progressing = transfer.state == "transferring" || transfer.state == "verifying_integrity";
  const std::string state = progressing ? kit::strings::Texts::progress(transfer) : model.stateText(transfer);
  // The file's and the device's names stand isolated, so that neither turns the row around.
  // A menu reads "&" as a mnemonic mark; a file name's own stays literal.
  return base::plainText(kit::strings::SafeText::isolated(model.title(transfer)) + " \u2014 " + kit::strings::Texts::direction(transfer) +
                   " \u00b7 " + state)
      .replace(QLatin1Char('&'), QStringLiteral("&&"));
}

void addInfo(QMenu& menu, const QString& text) {
  QAction* row = menu.addAction(text);
  row->setEnabled(false);
}

// The menu is the context object of the connection, so the handler goes when the menu does. The
// returned action lets the caller add a shortcut or disable it.
QAction* addCommand(QMenu& menu, const std::string& text, std::string_view symbol, std::function<void()> run) {
  QAction* action = menu.addAction(base::symbolIcon(symbol), QString::fromStdString(text));
  QObject::connect(action, &QAction::triggered, &menu, [run = std::move(run)] { run(); });
  return action;
}

}  // namespace

void fillStatusMenu(QMenu& menu, base::Context& context, const StatusMenuActions& actions) {
  using kit::strings::L10n;
  kit::model::AppModel& model = context.model();
  // This deletes the actions that belong to the menu alone, so a pointer kept from an earlier fill
  // must not be used after it.
  menu.clear();

  const std::vector<kit::protocol::TransferInfo>& active = model.transfersIn(kit::protocol::TransferList::active);
  if (active.empty()) {
    const auto offers = static_cast<std::int64_t>(model.offers.get().size());
    const auto queued = static_cast<std::int64_t>(model.count(kit::protocol::TransferList::queued));
    // An offer outranks the queue: with 2 offers and 5 queued the line is trayAttention(2), with
    // no offers and 5 queued trayWaiting(5), with neither trayIdle.
    addInfo(menu, QString::fromStdString(offers > 0   ? L10n::trayAttention(offers)
                                         : queued < 1 ? L10n::trayIdle()
                                                      : L10n::trayWaiting(queued)));
  }
  for (std::size_t i = 0; i < active.size() && i < shownTransfers; ++i) addInfo(menu, rowText(model, active[i]));
  // With 5 active transfers, three rows stand above and this one says 2 more. The test also keeps
  // the unsigned subtraction from wrapping.
  if (active.size() > shownTransfers) {
    addInfo(menu, QString::fromStdString(L10n::trayMore(static_cast<std::int64_t>(active.size() - shownTransfers))));
  }
  menu.addSeparator();

  addCommand(menu, L10n::trayOpen(), "macwindow", actions.showMain);
  QAction* send = addCommand(menu, L10n::traySend(), "paperplane", [&context, show = actions.showMain] {
    // The phase may have left ready since the menu was filled, when the enabled state below was
    // set.
    if (!context.model().phase.get().isReady()) return;
    show();
    widgets::SendPanel::choose(context, false, kit::model::SendRequest::Origin::menuBar, std::nullopt);
  });
  send->setEnabled(model.phase.get().isReady());
  menu.addSeparator();

  QAction* settings = addCommand(menu, L10n::menuSettings(), "gearshape", [&context] { context.settings().show(); });
  settings->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
  addCommand(menu, L10n::menuAbout(), "info.circle",
             [&context] { context.settings().show(base::SettingsSection::about); });
  base::UpdatesService& updates = context.updates();
  if (updates.isAvailable()) {
    // A known version takes the place of the check command, so the menu holds one or the other.
    if (const std::optional<std::string>& version = updates.availableVersion.get()) {
      addCommand(menu, L10n::updateMenu(*version), "arrow.down.circle", [&updates] {
        // The version can be gone by the time the user clicks; then nothing happens.
        if (updates.availableVersion.get()) updates.showAvailable();
      });
    } else {
      QAction* check = addCommand(menu, L10n::menuCheckUpdates(), "arrow.clockwise", [&updates] { updates.checkNow(); });
      check->setEnabled(!updates.isChecking.get());
    }
  }
  menu.addSeparator();

  QAction* quit = addCommand(menu, L10n::trayQuit(), "power", actions.quit);
  quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
}

}  // namespace marn::ui::shell
