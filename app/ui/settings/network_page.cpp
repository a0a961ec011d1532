/*
 * Builds the Network page from five groups of rows: local network, internet, port mapping, pairing
 * service and diagnostics. The switches and the follow() draws read the model, and user input goes
 * back to it through sendChange() or model.run(), so the page keeps no settings of its own. The
 * port field stands apart: it is filled when built, and later changes by typing or by a refused
 * submit. The lambdas hold the model and the context by reference, so both must outlive the page.
 */
#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include "app/kit/strings/l10n.h"
#include "app/ui/base/alert.h"
#include "app/ui/base/plain_label.h"
#include "app/ui/base/popover.h"
#include "app/ui/sheets/choose_step.h"
#include "app/ui/sheets/diagnostics_sheet.h"
#include "app/ui/widgets/copy_button.h"
#include "app/ui/settings/network_rules.h"
#include "app/ui/settings/settings_kit.h"
#include "app/ui/settings/settings_pages.h"
#include "app/ui/settings/settings_palette.h"

namespace marn::ui::settings {

using kit::strings::L10n;

namespace {

QLabel* wrapping(QWidget* parent = nullptr) {
  auto* label = base::plainTextLabel(parent);
  label->setWordWrap(true);
  return label;
}

// Opening the port is asked first; Cancel is the default answer, so Return leaves it closed.
void askPortMapping(base::Context& context) {
  kit::model::AppModel& model = context.model();
  // The port is read when the question is asked, as the text names it; with no listening port or
  // no window nothing is asked and nothing changes.
  const std::optional<std::int64_t> port = model.listeningUDPPort();
  if (!port || !context.window()) return;
  QString text = qs(L10n::portMappingConfirmText(std::to_string(*port)));
  // The text can carry a backslash followed by an n as two characters; they become a real line
  // break here.
  text.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
  // The change is sent from the Open button's callback, after this function has returned, so the
  // model is captured and the context is not needed any more.
  QMessageBox* box = base::showAlert(context.window(), {L10n::portMappingConfirmTitle(), text.toStdString(),
                                                  {{L10n::commonCancel(), QMessageBox::RejectRole, {}},
                                                   {L10n::portMappingConfirmOpen(), QMessageBox::AcceptRole,
                                                    [&model] { model.run(model.setPortMapping(true)); }}}});
  box->setObjectName("portMappingPrompt");
  // The Cancel button is found by its caption, so this must use the same string as the alert
  // above. buttons() gives QAbstractButton, while the default has to be a QPushButton.
  for (QAbstractButton* button : box->buttons()) {
    if (button->text() == qs(L10n::commonCancel())) box->setDefaultButton(qobject_cast<QPushButton*>(button));
  }
}

void addLocalGroup(SettingsPage& page, kit::model::AppModel& model) {
  SettingsGroup* group = page.addGroup(L10n::settingsNetworkLocal());
  SettingsBox* box = group->box();
  // Reads as off until the settings have arrived.
  box->addRow(toggleRow(
      L10n::settingsNetworkVisible(), [&model] { return model.settings.get() && model.settings.get()->lanVisible; },
      [&model](bool on) {
        kit::protocol::SettingsChange change;
        change.lanVisible = on;
        sendChange(model, change);
      },
      box));
  // This switch shows what the status reports but writes the lanBrowse setting, so it moves when
  // the status follows the change.
  box->addRow(toggleRow(
      L10n::settingsNetworkLookNearby(), [&model] { return model.status.get() && model.status.get()->looksForNearby(); },
      [&model](bool on) {
        // Just the one field is filled in, so the change carries this setting and no other.
        kit::protocol::SettingsChange change;
        change.lanBrowse = on;
        sendChange(model, change);
      },
      box));
  QLabel* denied = wrapping();
  denied->setText(qs(L10n::errorLocalNetworkMac()));
  denied->setProperty("skRole", sk_role::danger);
  QWidget* deniedRow = freeRow(denied);
  deniedRow->setObjectName("localNetworkDenied");
  box->addRow(deniedRow);
  // The warning needs a status that says both things: the device should be visible, and discovery
  // is not active. Without a status the row stays hidden. Hiding the row rather than the label
  // lets the box drop its separator too.
  follow(deniedRow, [&model, deniedRow] {
    const std::optional<kit::protocol::Status>& status = model.status.get();
    deniedRow->setVisible(status && status->lanVisible && !status->discoveryActive);
  });
  group->setFooter({joined({L10n::settingsNetworkLocalHelp(), L10n::macLookNearbyHelp()}).toStdString(),
                    L10n::macWelcomeQuestions()});
}

// The field does not follow the model, so a settings update cannot overwrite a port that is being
// typed.
QLineEdit* portField(kit::model::AppModel& model) {
  auto* field = new QLineEdit(qs(shownPort(model.settings.get())));
  field->setPlaceholderText(qs(L10n::settingsNetworkPort()));
  field->setAccessibleName(field->placeholderText());
  field->setFixedWidth(100);
  // Return alone submits; leaving the field sends nothing. The settings are read at that moment,
  // not when the field was built. With 47470 in use, typing 80 puts 47470 back and sends nothing,
  // 50000 is sent, and 47470 itself does neither.
  QObject::connect(field, &QLineEdit::returnPressed, field, [&model, field] {
    const PortSubmit submit = portSubmit(field->text().toStdString(), model.settings.get());
    if (submit.reset) field->setText(qs(*submit.reset));
    if (!submit.send) return;
    kit::protocol::SettingsChange change;
    change.listenPort = *submit.send;
    sendChange(model, change);
  });
  return field;
}

void addInternetGroup(SettingsPage& page, kit::model::AppModel& model) {
  SettingsGroup* group = page.addGroup(L10n::settingsNetworkInternetTitle());
  SettingsBox* box = group->box();
  box->addRow(settingsRow(L10n::settingsNetworkPort(), portField(model)));
  auto* addresses = base::plainTextLabel();
  addresses->setAlignment(Qt::AlignRight);
  addresses->setTextInteractionFlags(Qt::TextSelectableByMouse);
  addresses->setFont(QFont(QStringLiteral("monospace"), 9));
  addresses->setProperty("skRole", sk_role::secondary);
  box->addRow(settingsRow(L10n::macAddresses(), addresses));
  // A service block wins over the stored setting: while there is one, the switch shows off and
  // cannot be used, even if internetReachable is true.
  box->addRow(toggleRow(
      L10n::settingsNetworkReachable(),
      [&model] {
        const std::optional<kit::protocol::Settings>& settings = model.settings.get();
        return !model.serviceBlock() && settings && settings->internetReachable.value_or(false);
      },
      [&model](bool on) { model.run(model.setInternetReachable(on)); }, box,
      [&model] { return !model.serviceBlock(); }));
  // One draw fills both the addresses and the footer, as both depend on the model. An empty status
  // clears the addresses. The block's reason becomes a third footer paragraph and goes again with
  // the block, because the list is rebuilt on each run.
  follow(box, [&model, addresses, group] {
    const std::optional<kit::protocol::Status>& status = model.status.get();
    QStringList lines;
    if (status) {
      for (const std::string& address : status->listenAddresses) lines << qs(address);
    }
    addresses->setText(lines.join('\n'));
    std::vector<std::string> footer{
        joined({L10n::settingsNetworkInternetHelp(), L10n::macPortRestart()}).toStdString(),
        joined({L10n::settingsNetworkReachableHelp(), L10n::macReachableDetail()}).toStdString()};
    if (const std::optional<std::string> block = model.serviceBlock()) footer.push_back(*block);
    group->setFooter(footer);
  });
}

void addPortMappingGroup(SettingsPage& page, base::Context& context) {
  kit::model::AppModel& model = context.model();
  SettingsGroup* group = page.addGroup(std::nullopt);
  group->setObjectName("portMappingGroup");
  SettingsBox* box = group->box();
  // Shared by the switch and the draw below, so both agree on what counts as on; missing settings
  // or an unset value count as off.
  const auto enabled = [&model] {
    const std::optional<kit::protocol::Settings>& settings = model.settings.get();
    return settings && settings->portMappingEnabled.value_or(false);
  };
  // Turning on only opens the question, and the change is sent from its Open button, so after
  // Cancel the setting is untouched. Turning off is sent at once. The switch can be used while the
  // mapping is on, even with no listening port, so that it can still be turned off; turning on
  // needs a port, as askPortMapping() does.
  box->addRow(toggleRow(
      L10n::settingsNetworkPortMapping(), enabled,
      [&context, &model](bool on) {
        if (on) return askPortMapping(context);
        model.run(model.setPortMapping(false));
      },
      box, [&model, enabled] { return enabled() || model.listeningUDPPort().has_value(); }));
  auto* copy = new widgets::CopyButton(qs(L10n::commonCopy()), "");
  copy->setAccessibleName(copy->text());
  // The label starts empty and is filled by the draw below once there is an external address.
  QWidget* mapped = settingsRow("", copy);
  box->addRow(mapped);
  QLabel* lines = wrapping();
  QWidget* linesRow = freeRow(lines);
  box->addRow(linesRow);
  QLabel* rule = wrapping();
  rule->setTextInteractionFlags(Qt::TextSelectableByMouse);
  box->addRow(freeRow(rule));
  QLabel* failure = wrapping();
  failure->setTextInteractionFlags(Qt::TextSelectableByMouse);
  failure->setFont(QFont(QStringLiteral("monospace"), 9));
  failure->setProperty("skRole", sk_role::secondary);
  QWidget* failureRow = freeRow(failure);
  box->addRow(failureRow);
  // settingsRow() gives its label this object name; renaming it there would make this lookup
  // return null.
  auto* mappedLabel = mapped->findChild<QLabel*>("rowLabel");
  follow(group, [&model, group, enabled, mapped, mappedLabel, copy, lines, linesRow, rule, failure, failureRow] {
    // Without the feature the whole group goes, title and footer included, not just its rows.
    group->setVisible(model.has(kit::protocol::MarnFeature::portMapping));
    const std::optional<kit::protocol::PortMappingStatus>& status = model.portMapping.get();
    // The order matters: status is tested before its fields, and the address is dereferenced below
    // only when this is true. A "mapped" status left over after the setting went off does not
    // count.
    const bool isMapped = enabled() && status && status->state == "mapped" && status->externalAddress;
    // When not mapped, the old text and copy value stay in place, but the row that holds them is
    // hidden.
    if (isMapped) {
      mappedLabel->setText(qs(L10n::portMappingStatusMappedAddress(*status->externalAddress)));
      copy->setCopyText(*status->externalAddress);
    }
    mapped->setVisible(isMapped);
    QStringList shown;
    for (const std::string& line : model.portMappingLines()) shown << qs(line);
    lines->setText(shown.join('\n'));
    linesRow->setVisible(!shown.isEmpty());
    rule->setText(qs(model.routerPortRule()));
    // A failure without a message is not shown, since the row would be empty.
    const bool failed = status && status->state == "failed" && status->lastError && !status->lastError->message.empty();
    if (failed) failure->setText(qs(status->lastError->message));
    failureRow->setVisible(failed);
  });
  group->setFooter({L10n::settingsNetworkPortMappingHelp()});
}

void addServiceGroup(SettingsPage& page, kit::model::AppModel& model) {
  SettingsGroup* group = page.addGroup(L10n::settingsServiceTitle());
  SettingsBox* box = group->box();
  // Without a pairing service the switch shows off and is disabled, whatever the stored setting
  // says; the footer below then gives the reason instead of the help.
  box->addRow(toggleRow(
      L10n::settingsServiceEnabled(),
      [&model] {
        const std::optional<kit::protocol::Settings>& settings = model.settings.get();
        return model.hasPairingService() && settings && settings->pairingServiceEnabled.value_or(false);
      },
      [&model](bool on) { model.run(model.setPairingService(on)); }, box, [&model] { return model.hasPairingService(); }));
  QWidget* learnMoreRow = linkRow(L10n::serviceLearnMore(), std::nullopt, {});
  // linkRow() returns the row around the button, so the button is looked up inside it; it is the
  // only one there.
  auto* learnMore = learnMoreRow->findChild<QPushButton*>();
  auto info = std::make_shared<QPointer<base::Popover>>();
  QObject::connect(learnMore, &QPushButton::clicked, learnMore, [learnMore, info] {
    if (*info) return;
    *info = new base::Popover(learnMore, [] {});
    auto* layout = new QVBoxLayout(info->data());
    layout->setContentsMargins(16, 16, 16, 16);
    layout->addWidget(sheets::serviceInfoView(info->data(), true));
    (*info)->open();
  });
  box->addRow(learnMoreRow);
  follow(group, [&model, group] {
    group->setFooter({model.hasPairingService()
                          ? joined({L10n::settingsServiceEnabledHelp(), L10n::macServiceAlsoFor()}).toStdString()
                          : L10n::macServiceUnavailable()});
  });
}

void addDiagnosticsGroup(SettingsPage& page, base::Context& context) {
  SettingsGroup* group = page.addGroup(std::nullopt);
  // The handler may be copied, and the shared holder gives those copies one pointer. The QPointer
  // turns null by itself when the sheet is destroyed.
  auto sheet = std::make_shared<QPointer<base::Sheet>>();
  group->box()->addRow(settingsRow(L10n::diagTitle(), pageButton(L10n::diagnosticsOpen(), [&context, sheet] {
                                     sheets::openDiagnosticsSheet(context, *sheet);
                                   })));
  group->setFooter({joined({L10n::deviceConnectHelp(), L10n::limitsRouter(), L10n::limitsNoRelay()}).toStdString()});
}

}  // namespace

// The order of these calls is the order on the page. The groups that open a prompt or a sheet take
// the context; the others need just the model.
QWidget* makeNetworkPage(base::Context& context, QWidget* parent) {
  auto* page = new SettingsPage(parent);
  page->setAccessibleName(qs(L10n::settingsSectionNetwork()));
  addLocalGroup(*page, context.model());
  addInternetGroup(*page, context.model());
  addPortMappingGroup(*page, context);
  addServiceGroup(*page, context.model());
  addDiagnosticsGroup(*page, context);
  return page;
}

}  // namespace marn::ui::settings
