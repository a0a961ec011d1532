/*
 * Builds the settings page for waiting transfers, receiving, transfer options and power. Its
 * controls read through closures that look at the model whenever a value is wanted, and most write
 * by filling one field of a fresh SettingsChange for sendChange. Two go another way: the collision
 * rule is split between a preference and the daemon and runs through shownCollision and
 * setCollision, and the sleep switch touches Preferences alone. The closures hold the model,
 * context or preferences by reference, so these must outlive the page.
 */
#include <QBoxLayout>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QUrl>

#include "app/kit/strings/l10n.h"
#include "app/ui/base/alert.h"
#include "app/ui/base/download_folder.h"
#include "app/ui/base/nearest_folder.h"
#include "app/ui/base/plain_label.h"
#include "app/ui/widgets/send_panel.h"
#include "app/ui/settings/limit_pickers.h"
#include "app/ui/settings/settings_kit.h"
#include "app/ui/settings/settings_pages.h"
#include "app/ui/settings/settings_palette.h"
#include "app/ui/settings/transfers_rules.h"

namespace marn::ui::settings {

using kit::strings::L10n;

namespace {

// A picker over fixed values of one daemon setting: shows the stored value (or the default),
// no entry when it is none of them, and sends the chosen value as that one field.
template <typename Value>
QWidget* valuePicker(kit::model::AppModel& model, const std::string& title, std::vector<std::pair<Value, std::string>> choices,
                     std::function<Value(const std::optional<kit::protocol::Settings>&)> read,
                     std::function<void(kit::protocol::SettingsChange&, Value)> write) {
  // The labels follow the order of choices, so a position in the box is also the index into
  // choices, which both closures rely on. They hold choices by value because the parameter is gone
  // once this function returns.
  std::vector<std::string> labels;
  for (const auto& choice : choices) labels.push_back(choice.second);
  return new base::FollowComboBox(
      title, labels,
      [&model, choices, read] {
        // Compares the stored value, not the label. With the choices 1 to 8, a stored 3 gives
        // index 2, while a stored 12 matches nothing and reaches the -1 below.
        const Value shown = read(model.settings.get());
        for (std::size_t i = 0; i < choices.size(); ++i) {
          if (choices[i].first == shown) return static_cast<int>(i);
        }
        return -1;
      },
      [&model, choices, write](int index) {
        // A fresh change has just the picked field set, so no other setting is written back from a
        // possibly older copy. The index must be a position in choices, as it is used directly as
        // a subscript.
        kit::protocol::SettingsChange change;
        write(change, choices[static_cast<std::size_t>(index)].first);
        sendChange(model, change);
      });
}

// One switch for one boolean setting. The two member pointers name the same setting in the type
// that is read and in the type that is sent; the compiler cannot check this, so a mismatched pair
// would show one setting while changing another.
QWidget* flagRow(kit::model::AppModel& model, const std::string& label, std::optional<bool> kit::protocol::Settings::*field,
                 bool fallback, std::optional<bool> kit::protocol::SettingsChange::*changed, QWidget* parent,
                 std::function<bool()> enabled = {}) {
  return toggleRow(
      label,
      [&model, field, fallback] {
        const std::optional<kit::protocol::Settings>& settings = model.settings.get();
        // The fallback covers two cases: no settings at all, and settings that leave this field
        // unset.
        return settings ? ((*settings).*field).value_or(fallback) : fallback;
      },
      [&model, changed](bool on) {
        kit::protocol::SettingsChange change;
        change.*changed = on;
        sendChange(model, change);
      },
      parent, std::move(enabled));
}

using Limit = kit::protocol::Clearable<std::int64_t> kit::protocol::SettingsChange::*;

// An empty value becomes an explicit cleared() instead of leaving the field untouched, so that
// lifting a limit is itself a request. A value of 5000 is sent as 5000.
void sendLimit(kit::model::AppModel& model, Limit field, std::optional<std::int64_t> value) {
  kit::protocol::SettingsChange change;
  change.*field = value ? kit::protocol::Clearable<std::int64_t>(*value) : kit::protocol::Clearable<std::int64_t>::cleared();
  sendChange(model, change);
}

void addWaitingGroup(SettingsPage& page, kit::model::AppModel& model) {
  SettingsGroup* group = page.addGroup(L10n::settingsQueueTitle());
  SettingsBox* box = group->box();
  // The retention and the interval: texts the daemon stores, each with its default.
  using Text = std::optional<std::string>;
  // The member pointers and the fallback are copied into the closures, since the picker outlives
  // this helper's parameters. The fallback has to be one of the listed values; otherwise an unset
  // setting would show no entry.
  const auto textPicker = [&model](const std::string& title, std::vector<std::pair<std::string, std::string>> choices,
                                   Text kit::protocol::Settings::*field, Text kit::protocol::SettingsChange::*changed, std::string fallback) {
    return settingsRow(title, valuePicker<std::string>(
                                  model, title, std::move(choices),
                                  [field, fallback](const std::optional<kit::protocol::Settings>& s) {
                                    return s ? ((*s).*field).value_or(fallback) : fallback;
                                  },
                                  [changed](kit::protocol::SettingsChange& change, std::string value) { change.*changed = value; }));
  };
  // The first string of each pair is what is stored and compared, the second is only shown.
  // Changing a first string makes settings stored under the old one match no entry.
  box->addRow(textPicker(L10n::settingsQueueRetention(),
                         {{"until_delivered", L10n::settingsQueueRetentionForever()},
                          {"24h", L10n::settingsQueueRetention24h()},
                          {"7d", L10n::settingsQueueRetention7d()},
                          {"30d", L10n::settingsQueueRetention30d()}},
                         &kit::protocol::Settings::queueRetention, &kit::protocol::SettingsChange::queueRetention, "until_delivered"));
  box->addRow(textPicker(L10n::settingsQueueInterval(),
                         {{"10m", L10n::settingsQueueInterval10m()},
                          {"1h", L10n::settingsQueueInterval1h()},
                          {"12h", L10n::settingsQueueInterval12h()},
                          {"24h", L10n::settingsQueueInterval24h()}},
                         &kit::protocol::Settings::checkInterval, &kit::protocol::SettingsChange::checkInterval, "10m"));
  group->setFooter({joined({L10n::settingsQueueHelp(), L10n::settingsQueueIntervalHelp(), L10n::limitsPresence()})
                        .toStdString()});
}

// One source for the folder that the label, the chooser and the show button use, so the three
// agree. Missing settings and a missing downloadDir both lead to the default folder.
std::string shownFolder(const std::optional<kit::protocol::Settings>& settings) {
  return settings && settings->downloadDir ? *settings->downloadDir : base::defaultReceiveFolder();
}

// The path and caption beside three buttons. The path text, and which of the caption and the
// default button is visible, are set by the follow closure at the end, not while building.
QWidget* folderControl(kit::model::AppModel& model) {
  auto* control = new QWidget;
  auto* layout = new QHBoxLayout(control);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* column = new QVBoxLayout;
  column->setSpacing(1);
  auto* path = base::plainTextLabel(control);
  path->setObjectName("receiveFolder");
  path->setAlignment(Qt::AlignRight);
  path->setProperty("skRole", sk_role::secondary);
  auto* caption = secondaryText(L10n::deviceReceiveDirDefault(), control);
  caption->setAlignment(Qt::AlignRight);
  QFont small = caption->font();
  small.setPixelSize(11);
  caption->setFont(small);
  column->addStretch(1);
  column->addWidget(path);
  column->addWidget(caption);
  column->addStretch(1);
  layout->addLayout(column);
  // The folder is looked up at click time, so a change made since the page was built counts. The
  // chooser starts in the nearest existing folder because the one in the settings may have been
  // removed.
  QPushButton* change = pageButton(L10n::commonChange(), [&model, control] {
    widgets::SendPanel::chooseFolder(control, L10n::macChooseFolder(), base::nearestExistingFolder(shownFolder(model.settings.get())),
                            [&model](const std::string& chosen) {
                              kit::protocol::SettingsChange request;
                              request.downloadDir = chosen;
                              sendChange(model, request);
                            });
  });
  QPushButton* useDefault = pageButton(L10n::deviceReceiveDirUseDefault(), [&model] {
    kit::protocol::SettingsChange request;
    // Clears the setting instead of storing the default's path, which would leave an explicit
    // folder behind.
    request.downloadDir = kit::protocol::Clearable<std::string>::cleared();
    sendChange(model, request);
  });
  QPushButton* show = pageButton(L10n::transferShowInFinder(), [&model] {
    const std::string folder = base::nearestExistingFolder(shownFolder(model.settings.get()));
    QDesktopServices::openUrl(QUrl::fromLocalFile(qs(folder)));
  });
  layout->addWidget(change);
  layout->addWidget(useDefault);
  layout->addWidget(show);
  follow(control, [&model, path, caption, useDefault] {
    const std::optional<kit::protocol::Settings>& settings = model.settings.get();
    const QString folder = qs(homeAbbreviated(shownFolder(settings), QDir::homePath().toStdString()));
    // Cut in the middle to at most 170 pixels, which keeps both the start and the end of the path
    // readable; the tooltip carries the uncut text.
    path->setText(path->fontMetrics().elidedText(folder, Qt::ElideMiddle, 170));
    path->setToolTip(folder);
    // Three states: true shows the caption, false shows the button back to the default, and an
    // unknown value shows neither, because an empty optional equals neither true nor false.
    const std::optional<bool> isDefault = settings ? settings->downloadDirIsDefault : std::nullopt;
    caption->setVisible(isDefault == true);
    useDefault->setVisible(isDefault == false);
  });
  return control;
}

void addReceivingGroup(SettingsPage& page, kit::model::AppModel& model) {
  SettingsGroup* group = page.addGroup(L10n::settingsTransfersReceiving());
  SettingsBox* box = group->box();
  box->addRow(settingsRow(L10n::settingsTransfersSaveTo(), folderControl(model)));
  box->addRow(flagRow(model, L10n::settingsTransfersAskBeforeReceiving(), &kit::protocol::Settings::askBeforeReceiving, true,
                      &kit::protocol::SettingsChange::askBeforeReceiving, box));
  // Gates the two auto-accept rows below. Only a stored false disables them: missing settings or
  // an unset field count as asking, in step with the fallback of true on the row above. Changing
  // one default without the other would let the switch and its dependants disagree.
  const auto asks = [&model] {
    const std::optional<kit::protocol::Settings>& settings = model.settings.get();
    return !settings || settings->askBeforeReceiving != false;
  };
  box->addRow(flagRow(model, L10n::settingsReceivingAutoAcceptTrusted(), &kit::protocol::Settings::autoAcceptTrusted, false,
                      &kit::protocol::SettingsChange::autoAcceptTrusted, box, asks));
  box->addRow(flagRow(model, L10n::settingsReceivingAutoAcceptText(), &kit::protocol::Settings::autoAcceptText, false,
                      &kit::protocol::SettingsChange::autoAcceptText, box, asks));
  // Entry i here goes with list i of the choices below, so both arrays must keep the same order,
  // and the loop bound of 2 must follow their length.
  const std::pair<std::string, std::pair<std::optional<std::int64_t> kit::protocol::Settings::*, Limit>> sizes[] = {
      {L10n::settingsReceivingMaxSize(), {&kit::protocol::Settings::autoAcceptMaxBytes, &kit::protocol::SettingsChange::autoAcceptMaxBytes}},
      {L10n::settingsReceivingBudget(), {&kit::protocol::Settings::autoAcceptBudgetBytes, &kit::protocol::SettingsChange::autoAcceptBudgetBytes}}};
  // In bytes: the first list is 100 MiB (100 × 1024 × 1024 = 104857600), 1 GiB and 10 GiB; the
  // second is 1 GiB, 5 GiB and 50 GiB.
  const std::vector<std::int64_t> choices[] = {{104857600, 1073741824, 10737418240},
                                               {1073741824, 5368709120, 53687091200}};
  for (std::size_t i = 0; i < 2; ++i) {
    // Copied out of the local array, which is gone by the time the closures run; the list is
    // copied for the same reason.
    const auto field = sizes[i].second.first;
    const auto changed = sizes[i].second.second;
    box->addRow(settingsRow(sizes[i].first, new LimitPicker(
                                                sizes[i].first,
                                                [&model, field, list = choices[i]] {
                                                  const std::optional<kit::protocol::Settings>& s = model.settings.get();
                                                  return sizeEntries(s ? (*s).*field : std::nullopt, list);
                                                },
                                                [&model, changed](std::optional<std::int64_t> value) {
                                                  sendLimit(model, changed, value);
                                                })));
  }
  box->addRow(flagRow(model, L10n::settingsReceivingOpenFolder(), &kit::protocol::Settings::openFolderAfterReceive, false,
                      &kit::protocol::SettingsChange::openFolderAfterReceive, box));
  group->setFooter({L10n::settingsReceivingHelp(), L10n::settingsTransfersHelp()});
}

void addOptionsGroup(SettingsPage& page, base::Context& context) {
  kit::model::AppModel& model = context.model();
  SettingsGroup* group = page.addGroup(L10n::macOptionsTitle());
  SettingsBox* box = group->box();
  // Positions pair with the labels handed to the box below: 0 is rename, shown as keep both, and 3
  // is ask. Reordering one list without the other would apply a different rule from the one the
  // user picked.
  const std::vector<std::string> rules{"rename", "skip", "overwrite", "ask"};
  box->addRow(settingsRow(
      L10n::settingsTransfersCollision(),
      new base::FollowComboBox(
          L10n::settingsTransfersCollision(),
          {L10n::settingsTransfersCollisionKeepBoth(), L10n::settingsTransfersCollisionSkip(),
           L10n::settingsTransfersCollisionReplace(), L10n::settingsTransfersCollisionAsk()},
          [&model, rules] {
            // Ask lives in a preference and the other rules in the daemon's settings, so both are
            // read; a rule that is not listed gives -1.
            const std::string shown = shownCollision(model.preferences().askCollision().get(), model.settings.get());
            const auto found = std::ranges::find(rules, shown);
            return found == rules.end() ? -1 : static_cast<int>(found - rules.begin());
          },
          [&context, rules](int index) { setCollision(context, rules[static_cast<std::size_t>(index)]); })));
  box->addRow(flagRow(model, L10n::settingsTransfersKeepDates(), &kit::protocol::Settings::preserveMtime, true,
                      &kit::protocol::SettingsChange::preserveMtime, box));
  box->addRow(flagRow(model, L10n::settingsTransfersKeepPartialOnCancel(), &kit::protocol::Settings::keepPartialOnCancel, false,
                      &kit::protocol::SettingsChange::keepPartialOnCancel, box));
  std::vector<std::pair<std::int64_t, std::string>> counts;
  for (std::int64_t n = 1; n <= 8; ++n) counts.emplace_back(n, QLocale().toString(static_cast<qlonglong>(n)).toStdString());
  // Shows 4 while the setting is missing; a stored count above 8 selects nothing.
  box->addRow(settingsRow(
      L10n::macParallel(),
      valuePicker<std::int64_t>(
          model, L10n::macParallel(), counts,
          [](const std::optional<kit::protocol::Settings>& s) { return s ? s->maxParallelTransfers.value_or(4) : 4; },
          [](kit::protocol::SettingsChange& change, std::int64_t value) { change.maxParallelTransfers = value; })));
  const std::pair<std::string, std::pair<std::optional<std::int64_t> kit::protocol::Settings::*, Limit>> speeds[] = {
      {L10n::settingsTransfersLimitUp(), {&kit::protocol::Settings::sendLimitBps, &kit::protocol::SettingsChange::sendLimitBps}},
      {L10n::settingsTransfersLimitDown(), {&kit::protocol::Settings::receiveLimitBps, &kit::protocol::SettingsChange::receiveLimitBps}}};
  for (const auto& speed : speeds) {
    const std::string& title = speed.first;
    const auto field = speed.second.first;
    const auto changed = speed.second.second;
    box->addRow(settingsRow(title, new LimitPicker(
                                       title,
                                       [&model, field] {
                                         const std::optional<kit::protocol::Settings>& s = model.settings.get();
                                         // Without a stored limit speedEntries gets an empty
                                         // optional, and an empty choice goes back through
                                         // sendLimit as a cleared field.
                                         return speedEntries(s ? (*s).*field : std::nullopt);
                                       },
                                       [&model, changed](std::optional<std::int64_t> value) {
                                         sendLimit(model, changed, value);
                                       })));
  }
  group->setFooter({L10n::macOptionsHelp()});
}

// Takes the preferences rather than the model, because the switch is read and set there directly
// and sends no SettingsChange.
void addPowerGroup(SettingsPage& page, kit::model::Preferences& preferences) {
  SettingsGroup* group = page.addGroup(L10n::powerTitle());
  group->box()->addRow(toggleRow(
      L10n::powerPreventSleep(), [&preferences] { return preferences.preventSleep().get(); },
      [&preferences](bool on) { preferences.setPreventSleep(on); }, group->box()));
  group->setFooter({joined({L10n::powerHelp(), L10n::limitsAsleep()}).toStdString()});
}

}  // namespace

QWidget* makeTransfersPage(base::Context& context, QWidget* parent) {
  auto* page = new SettingsPage(parent);
  page->setAccessibleName(qs(L10n::settingsSectionTransfers()));
  addWaitingGroup(*page, context.model());
  addReceivingGroup(*page, context.model());
  addOptionsGroup(*page, context);
  addPowerGroup(*page, context.model().preferences());
  return page;
}

}  // namespace marn::ui::settings
