/*
 * Builds the Privacy page from three groups: history, trusted devices and security. Destructive
 * buttons go through ask(), whose alert sends the request from its confirming button, while the
 * choice of how long history is kept goes through setHistoryRetention(), which decides itself
 * whether to ask. Rows that depend on the model are redrawn by follow(). The lambdas hold the
 * context and the model by reference, so both must outlive the page.
 */
#include <QLabel>
#include <QPushButton>

#include "app/kit/strings/l10n.h"
#include "app/ui/base/alert.h"
#include "app/ui/base/plain_label.h"
#include "app/ui/settings/privacy_rules.h"
#include "app/ui/settings/settings_kit.h"
#include "app/ui/settings/settings_pages.h"
#include "app/ui/settings/settings_palette.h"

namespace marn::ui::settings {

using kit::strings::L10n;

namespace {

// A confirmation whose first button runs `confirmed`; any other answer does nothing.
void ask(base::Context& context, const char* name, base::Alert alert) {
  // With no window to show the alert over, the action is dropped rather than run without a
  // confirmation.
  if (!context.window()) return;
  base::showAlert(context.window(), std::move(alert))->setObjectName(name);
}

void addHistoryGroup(SettingsPage& page, base::Context& context) {
  kit::model::AppModel& model = context.model();
  SettingsGroup* group = page.addGroup(L10n::settingsPrivacyHistoryGroup());
  SettingsBox* box = group->box();
  // The handler captures the context to open the alert, and the alert's own callback captures just
  // the model, which it uses later when the user has answered.
  box->addRow(settingsRow(L10n::transfersCompleted(), pageButton(L10n::settingsPrivacyClearHistory(), [&context, &model] {
                            ask(context, "clearHistoryConfirmation",
                                {L10n::settingsPrivacyClearHistoryTitle(), L10n::settingsPrivacyClearHistoryText(),
                                 {{L10n::transfersClearCompleted(), QMessageBox::AcceptRole,
                                   [&model] { model.run(model.clearFinished()); }},
                                  {L10n::commonCancel(), QMessageBox::RejectRole, {}}}});
                          })));
  // Labels are made in the order of retentionValues, so an index in the box is also an index into
  // that array. Both callbacks below rely on this; sorting or filtering the labels alone would
  // send the wrong value.
  std::vector<std::string> labels;
  for (const std::string& value : retentionValues) labels.push_back(retentionText(value));
  QWidget* retention = settingsRow(
      L10n::settingsPrivacyHistory(),
      new base::FollowComboBox(
          L10n::settingsPrivacyHistory(), labels,
          [&model] {
            // "90d" gives index 3, and settings without a value fall back to "30d", index 2. A
            // value outside the list, such as "14d", gives -1 instead of pointing at a choice that
            // is not in force.
            const std::string shown = shownRetention(model.settings.get());
            const auto found = std::ranges::find(retentionValues, shown);
            return found == retentionValues.end() ? -1 : static_cast<int>(found - retentionValues.begin());
          },
          [&context](int index) { setHistoryRetention(context, retentionValues[static_cast<std::size_t>(index)]); }));
  box->addRow(retention);
  // Only this row depends on the history store; the clear button above stays. The box sees the row
  // hide and removes the separator.
  follow(retention, [&model, retention] { retention->setVisible(model.has(kit::protocol::MarnFeature::historyStore)); });
  group->setFooter({joined({L10n::settingsPrivacyHistoryHelp(), L10n::historyFooter()}).toStdString()});
}

void addTrustGroup(SettingsPage& page, base::Context& context) {
  kit::model::AppModel& model = context.model();
  SettingsGroup* group = page.addGroup(L10n::settingsPrivacyTrust());
  // The request is sent from the alert's first button; this button only opens the question. The
  // null parent is filled in by settingsRow(), which takes the control over.
  QPushButton* removeAll = pageButton(
      L10n::settingsDevicesRemoveAll(),
      [&context, &model] {
        ask(context, "removeAllConfirmation",
            {L10n::settingsDevicesRemoveAllTitle(), L10n::settingsDevicesRemoveAllText(),
             {{L10n::deviceRemoveConfirm(), QMessageBox::DestructiveRole, [&model] { model.run(model.removeAllTrust()); }},
              {L10n::commonCancel(), QMessageBox::RejectRole, {}}}});
      },
      nullptr, true);
  group->box()->addRow(settingsRow(L10n::devicesTrusted(), removeAll));
  // With no devices there is nothing to remove, so the button is disabled but stays visible.
  follow(removeAll, [&model, removeAll] { removeAll->setEnabled(!model.devices.get().empty()); });
}

void addSecurityGroup(SettingsPage& page, base::Context& context) {
  kit::model::AppModel& model = context.model();
  SettingsGroup* group = page.addGroup(L10n::settingsPrivacySecurity());
  SettingsBox* box = group->box();
  auto* keyStore = base::plainTextLabel();
  keyStore->setProperty("skRole", sk_role::secondary);
  box->addRow(settingsRow(L10n::settingsPrivacyKeyStore(), keyStore));
  auto* fingerprint = base::plainTextLabel();
  fingerprint->setObjectName("fingerprint");
  fingerprint->setTextInteractionFlags(Qt::TextSelectableByMouse);
  fingerprint->setProperty("skRole", sk_role::secondary);
  box->addRow(settingsRow(L10n::deviceFingerprint(), fingerprint));
  // No alert is opened here: the model is asked to start the reset step, which does its own
  // asking.
  box->addRow(settingsRow(L10n::macResetRow(), pageButton(
                                                   L10n::settingsPrivacyReset(),
                                                   [&context, &model] {
                                                     // The reset step shows over the window, so the panel goes first.
                                                     context.settings().close();
                                                     model.askResetIdentity();
                                                   },
                                                   nullptr, true)));
  // Key store and fingerprint come from the same status, so one draw fills both; without a status
  // both are empty.
  follow(box, [&model, keyStore, fingerprint] {
    const std::optional<kit::protocol::Status>& status = model.status.get();
    keyStore->setText(qs(keyStoreText(status)));
    const QString text = qs(status ? status->fingerprint : "");
    // One line, drawn smaller (down to 70 %) where it does not fit.
    QFont font(QStringLiteral("monospace"));
    font.setPixelSize(12);
    // The width is measured at 12 pixels and scaled down in proportion: a text 400 wide gives 12 *
    // 300 / 400 = 9. The division rounds down, so the result does not exceed the room, until the
    // floor of 8 pixels takes over: 600 wide would give 6 and gets 8.
    const int room = 300;
    const int wanted = QFontMetrics(font).horizontalAdvance(text);
    if (wanted > room) font.setPixelSize(std::max(8, 12 * room / wanted));
    // The font is made anew on each run, so a shorter text gets the full size back.
    fingerprint->setFont(font);
    fingerprint->setText(text);
  });
  group->setFooter({joined({L10n::macAboutPrivacyText(), L10n::settingsPrivacyLimits()}).toStdString()});
}

}  // namespace

// The groups appear on the page in the order they are added here.
QWidget* makePrivacyPage(base::Context& context, QWidget* parent) {
  auto* page = new SettingsPage(parent);
  page->setAccessibleName(qs(L10n::settingsSectionPrivacy()));
  addHistoryGroup(*page, context);
  addTrustGroup(*page, context);
  addSecurityGroup(*page, context);
  return page;
}

}  // namespace marn::ui::settings
