/*
 * Builds the welcome window in its constructor, top to bottom, and afterwards changes only the
 * notice, its colour and the window's height. The step cards carry working controls: the switch
 * reads and writes the model's network setting, and the add button closes this window before it
 * moves on to the main one. drawNotice shows or hides the notice from the model's status and then
 * fits the height, because the width is fixed and the texts wrap. The buttons that leave the
 * window go through accept, and so through done.
 */
#include "app/ui/shell/welcome_window.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/kit/strings/l10n.h"
#include "app/ui/base/plain_label.h"
#include "app/ui/base/present_window.h"
#include "app/ui/base/icons.h"
#include "app/ui/base/sheet.h"
#include "app/ui/base/style.h"
#include "app/ui/settings/settings_kit.h"
#include "app/ui/settings/settings_palette.h"
#include "app/ui/sheets/diagnostics_sheet.h"

namespace marn::ui::shell {

using kit::strings::L10n;

namespace {

constexpr int welcomeWidth = 580;

// The labels wrap, so their height depends on their width; that is why drawNotice asks the layout
// for a height at the fixed width.
QLabel* welcomeText(const std::string& text, QWidget* parent, Qt::Alignment alignment = Qt::AlignLeft) {
  auto* label = base::plainTextLabel(QString::fromStdString(text), parent);
  label->setWordWrap(true);
  label->setAlignment(alignment);
  return label;
}

// The step's number on an accent disc.
class Badge : public QWidget {
public:
  Badge(int number, QWidget* parent) : QWidget(parent), number_(number) { setFixedSize(26, 26); }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(base::app_style::accent());
    painter.drawEllipse(rect());
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(14);
    painter.setFont(font);
    painter.setPen(base::app_style::onAccent());
    painter.drawText(rect(), Qt::AlignCenter, QString::number(number_));
  }

private:
  int number_;
};

// A card: the number, the title over its detail, and the step's own control at the right.
class StepCard : public QWidget {
public:
  // Takes over `trailing`, which makeSteps creates without a parent. The text column has the only
  // stretch in the row, so it takes the spare width while the badge and the control keep to their
  // own.
  StepCard(int number, const std::string& title, const std::string& detail, QWidget* trailing, QWidget* parent)
      : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(14);
    row->addWidget(new Badge(number, this), 0, Qt::AlignVCenter);
    auto* text = new QVBoxLayout();
    text->setSpacing(3);
    QLabel* heading = welcomeText(title, this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    text->addWidget(heading);
    QLabel* body = welcomeText(detail, this);
    body->setForegroundRole(QPalette::PlaceholderText);
    text->addWidget(body);
    row->addLayout(text, 1);
    row->addSpacing(8);
    trailing->setParent(this);
    row->addWidget(trailing, 0, Qt::AlignVCenter);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The fill is the text colour at 5% opacity, read from the palette at each paint: a faint
    // darkening under dark text, a faint lightening under light text, and right again after a
    // theme change.
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(0.05);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
  }
};

// The step that shows where to drop: the send symbol in the accent colour.
QLabel* dropMark() {
  // Has no parent here; the StepCard it is passed to adopts it.
  auto* mark = new QLabel();
  QPixmap drop = base::symbolIcon("arrow.up.doc").pixmap(24, 24);
  QPainter tint(&drop);
  // SourceIn keeps the alpha of the pixels already there and replaces their colour, so the fill
  // colours the symbol's shape and leaves its surroundings transparent.
  tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
  tint.fillRect(drop.rect(), base::app_style::accentText());
  // Painting has to end before the label copies the pixmap, since a pixmap should not be shared
  // while a painter is active on it.
  tint.end();
  mark->setPixmap(drop);
  return mark;
}

}  // namespace

WelcomeWindow::WelcomeWindow(base::Context& context, std::function<void()> showMain)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      context_(context),
      noticeRedraw_([this] { drawNotice(); }) {
  setObjectName(QStringLiteral("welcome-window"));
  setWindowTitle(QString::fromStdString(L10n::welcomeTitle()));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 34, 0, 26);
  column->setSpacing(0);
  addGreeting(*column);
  column->addSpacing(24);
  column->addLayout(makeSteps(std::move(showMain)));
  column->addLayout(makeNote());
  column->addSpacing(14);
  addClosing(*column);
  setFixedWidth(welcomeWidth);
  // Comes last because drawNotice uses notice_ and measures the layout, which are complete only
  // when all the parts have been added.
  noticeRedraw_.now();
}

void WelcomeWindow::addGreeting(QVBoxLayout& column) {
  auto* icon = new QLabel(this);
  icon->setPixmap(QIcon(QStringLiteral(":/marn/app/ondrix-marn.svg")).pixmap(84, 84));
  icon->setAlignment(Qt::AlignHCenter);
  column.addWidget(icon);
  column.addSpacing(8);
  QLabel* title = welcomeText(L10n::welcomeTitle(), this, Qt::AlignHCenter);
  QFont big = title->font();
  big.setPixelSize(26);
  big.setBold(true);
  title->setFont(big);
  column.addWidget(title);
  column.addSpacing(8);
  QLabel* lead = welcomeText(L10n::welcomeLead(), this, Qt::AlignHCenter);
  lead->setForegroundRole(QPalette::PlaceholderText);
  column.addWidget(lead);
}

// The returned layout has no parent until the constructor adds it to the column; the cards already
// belong to the window.
QLayout* WelcomeWindow::makeSteps(std::function<void()> showMain) {
  kit::model::AppModel& model = context_.model();
  // The switch of Settings' Network page, with its label hidden: the card's title says it.
  auto* visible = new settings::SettingsSwitch(
      L10n::settingsNetworkVisible(), [&model] { return model.settings.get() && model.settings.get()->lanVisible; },
      [&model](bool on) { model.run(model.update(kit::protocol::SettingsChange{.lanVisible = on})); });
  auto* addDevice = new QPushButton(QString::fromStdString(L10n::toolbarAddDevice()));
  // The order counts: accept closes this window and records the welcome as seen, then the main
  // window comes forward if a callback was given, and only then is the model asked to add a
  // device. The model is held by reference and has to outlive the window.
  connect(addDevice, &QPushButton::clicked, this, [this, &model, showMain = std::move(showMain)] {
    accept();
    if (showMain) showMain();
    model.addDevice();
  });
  QLabel* drop = dropMark();

  auto* steps = new QVBoxLayout();
  steps->setContentsMargins(28, 0, 28, 0);
  steps->setSpacing(12);
  steps->addWidget(new StepCard(1, L10n::welcomeStep1Title(), L10n::welcomeStep1Text(), visible, this));
  steps->addWidget(new StepCard(2, L10n::welcomeStep2Title(), L10n::welcomeStep2Text(), addDevice, this));
  steps->addWidget(new StepCard(3, L10n::welcomeStep3Title(), L10n::welcomeStep3Text(), drop, this));
  return steps;
}

// Sets notice_ and denied_, which drawNotice and colourNotice use without a null test, so it has
// to run before the first of either.
QLayout* WelcomeWindow::makeNote() {
  auto* note = new QVBoxLayout();
  note->setContentsMargins(36, 14, 36, 0);
  note->setSpacing(8);
  QLabel* questions = welcomeText(L10n::macWelcomeQuestions(), this, Qt::AlignHCenter);
  questions->setForegroundRole(QPalette::PlaceholderText);
  note->addWidget(questions);

  // Linux keeps no per-application network permission: what stops discovery here is the
  // avahi service or a firewall, so the button opens the diagnostics, which say which and
  // check again.
  notice_ = new QWidget(this);
  notice_->setObjectName(QStringLiteral("local-network-notice"));
  auto* noticeRow = new QHBoxLayout(notice_);
  noticeRow->setContentsMargins(0, 0, 0, 0);
  denied_ = welcomeText(L10n::errorLocalNetworkMac(), notice_);
  denied_->setObjectName(QStringLiteral("local-network-denied"));
  // Gives the label its first colour; changeEvent does so again only when the palette changes.
  colourNotice();
  noticeRow->addWidget(denied_, 1, Qt::AlignTop);
  auto* openSettings = new QPushButton(QString::fromStdString(L10n::macOpenSystemSettings()), notice_);
  openSettings->setAccessibleName(openSettings->text());
  connect(openSettings, &QPushButton::clicked, this, &WelcomeWindow::openDiagnostics);
  noticeRow->addWidget(openSettings, 0, Qt::AlignTop);
  note->addWidget(notice_);
  return note;
}

void WelcomeWindow::addClosing(QVBoxLayout& column) {
  QLabel* promise = welcomeText(L10n::welcomePromise(), this, Qt::AlignHCenter);
  promise->setForegroundRole(QPalette::PlaceholderText);
  column.addWidget(promise);
  column.addSpacing(16);
  auto* start = new QPushButton(QString::fromStdString(L10n::welcomeStart()), this);
  // Return presses it unless the keyboard is on another button.
  start->setDefault(true);
  start->setMinimumHeight(32);
  connect(start, &QPushButton::clicked, this, &QDialog::accept);
  column.addWidget(start, 0, Qt::AlignHCenter);
}

void WelcomeWindow::drawNotice() {
  const std::optional<kit::protocol::Status>& status = context_.model().status.get();
  // Shown only when a status is there, visibility is on and discovery is not running; before the
  // first status it stays hidden. This precedes the height because a hidden widget takes no room
  // in a layout: measured first, the window would keep the height of the previous state.
  notice_->setVisible(status && status->lanVisible && !status->discoveryActive);
  // Its one width decides how many lines each wrapped text takes.
  setFixedHeight(layout()->totalHeightForWidth(welcomeWidth));
}

void WelcomeWindow::colourNotice() {
  // The settings' danger red: at least 4.5:1 on the window's background, light and dark.
  QPalette red = denied_->palette();
  red.setColor(QPalette::WindowText, settings::settingsPalette().danger);
  denied_->setPalette(red);
}

void WelcomeWindow::changeEvent(QEvent* event) {
  // denied_ is null until makeNote has run, and a palette change can reach the window before that.
  // Recolouring sets the label's own palette, which sends the event to the label and not back
  // here, so it does not loop.
  if (event->type() == QEvent::PaletteChange && denied_) colourNotice();
  QDialog::changeEvent(event);
}

void WelcomeWindow::openDiagnostics() {
  // Over this window, where the question was asked, not over the main window.
  sheets::openDiagnosticsSheet(context_, diagnostics_, this);
}

void WelcomeWindow::present() { base::presentWindow(*this, placed_); }

// The close button and Esc arrive through reject and the buttons through accept, and QDialog sends
// both here. The flag is set before the base class hides the window and emits its signals, so
// whoever listens to them finds it already set.
void WelcomeWindow::done(int result) {
  context_.model().preferences().setWelcomeShown(true);
  QDialog::done(result);
}

}  // namespace marn::ui::shell
