/*
 * Builds the General settings page from groups: appearance and name, notification area,
 * notifications, learning, updates and install count. Each add function appends its group to the
 * page and wires rows to a source of truth: the preferences, the model's settings, the login item
 * or a service. Controls read that source through one callback and write it through another, so
 * they hold little state of their own. Callbacks keep references to these sources, which must
 * therefore outlive the page.
 */
#include <QBoxLayout>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>

#include "app/kit/strings/l10n.h"
#include "app/ui/base/icons.h"
#include "app/ui/base/plain_label.h"
#include "app/ui/base/style.h"
#include "app/ui/base/website.h"
#include "app/ui/settings/general_rules.h"
#include "app/ui/settings/login_item.h"
#include "app/ui/settings/settings_kit.h"
#include "app/ui/settings/settings_pages.h"

namespace marn::ui::settings {

using kit::strings::L10n;

namespace {

void openAddress(const std::string& address) { QDesktopServices::openUrl(QUrl(qs(address))); }

// System, Light and Dark side by side; the stored preference is applied at once.
QWidget* appearancePicker(kit::model::Preferences& preferences) {
  // Each button gets a test for being the chosen one and an action for a click. All of them read
  // the same preference, so at most one matches at a time.
  auto* picker = new QWidget;
  picker->setAccessibleName(qs(L10n::settingsGeneralAppearance()));
  auto* layout = new QHBoxLayout(picker);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  const std::pair<base::Appearance, std::string> choices[] = {{base::Appearance::system, L10n::macAppearanceSystem()},
                                                        {base::Appearance::light, L10n::macAppearanceLight()},
                                                        {base::Appearance::dark, L10n::macAppearanceDark()}};
  for (const auto& choice : choices) {
    // Copied out of the loop because the callbacks run long after `choices` is gone.
    const base::Appearance appearance = choice.first;
    layout->addWidget(new base::FollowChoiceButton(
        choice.second,
        [&preferences, appearance] {
          // A stored value that appearanceFrom() does not recognise counts as System, so one
          // button is still marked.
          return base::appearanceFrom(preferences.appearance().get()).value_or(base::Appearance::system) == appearance;
        },
        [&preferences, appearance] {
          preferences.setAppearance(std::string(rawValue(appearance)));
          base::applyAppearance(appearance);
        },
        picker));
  }
  return picker;
}

// The field takes the stored name when it changes; what the user typed in between stays until then.
QLineEdit* nameField(kit::model::AppModel& model) {
  auto* field = new QLineEdit;
  field->setPlaceholderText(qs(L10n::settingsGeneralName()));
  field->setAccessibleName(field->placeholderText());
  field->setFixedWidth(240);
  // The stored name last put into the field, shared with the follower so that it lasts as long as
  // the callback. It starts empty, which differs even from an empty name, so the first settings to
  // arrive fill the field.
  auto last = std::make_shared<std::optional<std::string>>();
  follow(field, [&model, field, last] {
    const std::optional<kit::protocol::Settings>& settings = model.settings.get();
    // Settings can change for other reasons than the name. With "Desk" stored and "Desk 2" half
    // typed, such a change finds `last` equal to "Desk" and leaves the text alone; without this
    // test it would be overwritten.
    if (!settings || *last == settings->deviceName) return;
    *last = settings->deviceName;
    field->setText(qs(settings->deviceName));
  });
  // Only Return sends the name; leaving the field does not. The field is not touched here: it
  // takes the new name through the follower above once the model's settings carry it.
  QObject::connect(field, &QLineEdit::returnPressed, field, [&model, field] {
    const std::optional<std::string> name = nameToSend(field->text().toStdString(), model.settings.get());
    if (!name) return;
    // Only deviceName is filled in, so the change asks for nothing else.
    kit::protocol::SettingsChange change;
    change.deviceName = *name;
    model.run(model.update(change));
  });
  return field;
}

void addAppearanceGroup(SettingsPage& page, base::Context& context) {
  SettingsBox* box = page.addGroup(std::nullopt)->box();
  box->addRow(settingsRow(L10n::settingsGeneralAppearance(), appearancePicker(context.model().preferences())));
  box->addRow(settingsRow(L10n::settingsGeneralName(), nameField(context.model())));
}

void addTrayGroup(SettingsPage& page, base::Context& context) {
  kit::model::Preferences& preferences = context.model().preferences();
  SettingsGroup* group = page.addGroup(L10n::settingsGeneralNotificationArea());
  SettingsBox* box = group->box();
  // Without a panel that shows status items (stock GNOME) the switch says what it cannot do.
  auto* showIcon = new SettingsSwitch(
      L10n::settingsGeneralShowIcon(), [&preferences] { return preferences.showMenuBarIcon().get(); },
      [&preferences, &context](bool on) {
        // The preference is stored before the desktop is told to apply it, so that the new value
        // is there to be read.
        preferences.setShowMenuBarIcon(on);
        context.desktop().applyStatusItem();
      });
  // Asked once while the page is built. The same text goes under the switch for the eye and into
  // its accessible description for screen readers.
  std::optional<std::string> noTray;
  if (!context.desktop().trayHostAvailable()) {
    noTray = L10n::settingsGeneralNoTrayHost();
    showIcon->setAccessibleDescription(qs(*noTray));
  }
  box->addRow(settingsRow(L10n::settingsGeneralShowIcon(), showIcon, box, noTray));
  // The last callback ties this row to the icon switch above, as it reads showMenuBarIcon and not
  // keepRunning.
  box->addRow(toggleRow(
      L10n::settingsGeneralKeepRunning(), [&preferences] { return preferences.keepRunning().get(); },
      [&preferences](bool on) { preferences.setKeepRunning(on); }, box,
      [&preferences] { return preferences.showMenuBarIcon().get(); }));
  // The login item is the desktop's, not the model's: the switch shows what the file says
  // after each change, so a refused one flips back.
  auto openAtLogin = std::make_shared<kit::model::Observable<bool>>(LoginItem::forThisUser().isEnabled());
  // The observable stands between the switch and the login item, which cannot be followed itself.
  // It is shared by both callbacks, and its first value is read when the page is built.
  box->addRow(toggleRow(
      L10n::settingsGeneralOpenAtLogin(), [openAtLogin] { return openAtLogin->get(); },
      [openAtLogin](bool on) {
        const LoginItem item = LoginItem::forThisUser();
        // Nothing is written if the item is already in the wanted state. Turning it on while
        // isEnabled() is false calls set(true); if that fails, the observable takes what
        // isEnabled() now reports, not what was asked for.
        if (item.isEnabled() != on && !item.set(on)) {
          openAtLogin->set(item.isEnabled());
          return;
        }
        openAtLogin->set(on);
      },
      box));
  group->setFooter({joined({L10n::settingsGeneralKeepRunningHelp(), L10n::limitsAsleep()}).toStdString()});
}

void addNotificationsGroup(SettingsPage& page, base::Context& context) {
  kit::model::Preferences& preferences = context.model().preferences();
  SettingsBox* box = page.addGroup(L10n::settingsNotificationsTitle())->box();
  // Pairing has a fixed check mark in place of a switch, because no preference here turns it off.
  auto* always = new QLabel;
  always->setPixmap(base::ownSymbolIcon("checkmark").pixmap(16, 16));
  box->addRow(settingsRow(L10n::settingsNotificationsPairing(), always));
  using Flag = const kit::model::Observable<bool>& (kit::model::Preferences::*)() const;
  using Setter = void (kit::model::Preferences::*)(bool);
  // Label, getter and setter of each switch. A further notification preference needs just one more
  // entry here, and getter and setter must belong to the same preference.
  const std::tuple<std::string, Flag, Setter> flags[] = {
      {L10n::settingsNotificationsRequests(), &kit::model::Preferences::notifyRequests, &kit::model::Preferences::setNotifyRequests},
      {L10n::settingsNotificationsCompleted(), &kit::model::Preferences::notifyCompleted, &kit::model::Preferences::setNotifyCompleted},
      {L10n::settingsNotificationsAttention(), &kit::model::Preferences::notifyAttention, &kit::model::Preferences::setNotifyAttention},
      {L10n::settingsNotificationsNames(), &kit::model::Preferences::notifyNames, &kit::model::Preferences::setNotifyNames},
  };
  for (const auto& entry : flags) {
    // The member pointers are copied into the callbacks, since the table ends with this function
    // while the switches live on.
    const Flag flag = std::get<1>(entry);
    const Setter setter = std::get<2>(entry);
    box->addRow(toggleRow(
        std::get<0>(entry), [&preferences, flag] { return (preferences.*flag)().get(); },
        [&preferences, setter](bool on) { (preferences.*setter)(on); }, box));
  }
}

void addLearningGroup(SettingsPage& page, base::Context& context) {
  SettingsBox* box = page.addGroup(L10n::macLearningTitle())->box();
  box->addRow(settingsRow(L10n::macWelcomeGuide(), pageButton(L10n::macShow(), [&context] {
                            context.desktop().showWelcome();
                          })));
  box->addRow(settingsRow(L10n::settingsGeneralHelp(), pageButton(L10n::macOpen(), [] {
                            openAddress(base::Website::url(base::Website::Page::help));
                          })));
  box->addRow(settingsRow(L10n::menuSuggest(), pageButton(L10n::macOpen(), [] {
                            // The ideas address is made from the support address: "support" is
                            // replaced and the rest is kept. It relies on that word being in the
                            // address; otherwise the support address opens unchanged.
                            QString address = qs(base::Website::url(base::Website::Page::support));
                            address.replace(QStringLiteral("support"), QStringLiteral("ideas/new?app=marn"));
                            openAddress(address.toStdString());
                          })));
}

void addUpdatesGroup(SettingsPage& page, base::UpdatesService& updates) {
  // Without an update service the page has no such group at all, not a disabled one.
  if (!updates.isAvailable()) return;
  SettingsGroup* group = page.addGroup(L10n::settingsUpdatesTitle());
  SettingsBox* box = group->box();
  box->addRow(toggleRow(
      L10n::settingsUpdatesAuto(), [&updates] { return updates.checksAutomatically.get(); },
      [&updates](bool on) { updates.setChecksAutomatically(on); }, box));
  // The label is empty here because the text names a version; the follower below fills it in
  // before showing the row. The click tests the version again, as it may have been withdrawn
  // meanwhile.
  QWidget* available = settingsRow("", pageButton(L10n::settingsUpdatesUpdateNow(), [&updates] {
                                     if (updates.availableVersion.get()) updates.showAvailable();
                                   }));
  QPushButton* checkNow = pageButton(L10n::settingsUpdatesCheckNow(), [&updates] { updates.checkNow(); });
  QWidget* check = settingsRow(L10n::menuCheckUpdates(), checkNow);
  box->addRow(available);
  box->addRow(check);
  // Finds the row's own label by its object name. The follower uses the result directly, so
  // settingsRow must go on naming its label "rowLabel".
  auto* label = available->findChild<QLabel*>("rowLabel");
  // Exactly one of the two rows is visible: the offer when a version is known, the check button
  // otherwise. While a check is running the button is disabled, so a second one cannot be started
  // from here.
  follow(box, [&updates, available, check, checkNow, label] {
    const std::optional<std::string>& version = updates.availableVersion.get();
    if (version) label->setText(qs(L10n::updateAvailable(*version)));
    available->setVisible(version.has_value());
    check->setVisible(!version);
    checkNow->setEnabled(!updates.isChecking.get());
  });
  group->setFooter({L10n::settingsUpdatesHelp(updates.siteName())});
}

void addInstallCountGroup(SettingsPage& page, base::InstallCountService& count) {
  // As with updates, the whole group is left out when the service is not available.
  if (!count.isAvailable()) return;
  SettingsGroup* group = page.addGroup(std::nullopt);
  SettingsBox* box = group->box();
  box->addRow(toggleRow(
      L10n::settingsCountUse(), [&count] { return count.isOn.get(); }, [&count](bool on) { count.setOn(on); }, box));
  auto* id = base::plainTextLabel();
  // Selectable, so that the user can copy the id.
  id->setTextInteractionFlags(Qt::TextSelectableByMouse);
  id->setFont(QFont(QStringLiteral("monospace"), 9));
  id->setProperty("skRole", "secondary");
  QWidget* idRow = settingsRow(L10n::settingsCountId(), id);
  box->addRow(idRow);
  // The id is shown only while counting is on. Its text is set in either case, so it is up to date
  // when the row appears.
  follow(idRow, [&count, id, idRow] {
    id->setText(qs(count.install.get()));
    idRow->setVisible(count.isOn.get());
  });
  group->setFooter({L10n::settingsCountHelp(count.siteName())});
}

}  // namespace

// The order of the calls is the order of the groups on the page. The last two may add nothing, so
// later code must not count on their being there.
QWidget* makeGeneralPage(base::Context& context, QWidget* parent) {
  auto* page = new SettingsPage(parent);
  page->setAccessibleName(qs(L10n::settingsSectionGeneral()));
  addAppearanceGroup(*page, context);
  addTrayGroup(*page, context);
  addNotificationsGroup(*page, context);
  addLearningGroup(*page, context);
  addUpdatesGroup(*page, context.updates());
  addInstallCountGroup(*page, context.installCount());
  return page;
}

}  // namespace marn::ui::settings
