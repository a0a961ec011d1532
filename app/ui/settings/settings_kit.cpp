/*
 * Supplies the building blocks of the settings pages: a scrolling page holds groups, a group holds
 * a titled box and a footer, and a box stacks rows with separators between them. Row helpers wrap
 * a label and a control, and the box takes the finished row over. Control flows back through
 * events and callbacks: hiding a row makes its box place the separators again, and follow() ties a
 * draw function to the life of an object.
 */
#include "app/ui/settings/settings_kit.h"

#include <algorithm>
#include <cmath>

#include <QBoxLayout>
#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPushButton>

#include "app/kit/model/app_model.h"
#include "app/ui/base/icons.h"
#include "app/ui/base/plain_label.h"
#include "app/ui/settings/settings_palette.h"

namespace marn::ui::settings {

// Works on a copy, so the family and other traits of the base font carry over.
QFont sizedFont(const QFont& base, int pixels, QFont::Weight weight) {
  QFont font(base);
  font.setPixelSize(pixels);
  font.setWeight(weight);
  return font;
}

void sendChange(kit::model::AppModel& model, const kit::protocol::SettingsChange& change) { model.run(model.update(change)); }

// Room for the label on one line, up to a cap: a width of 90.2 rounds up to 91 and gives 92, while
// 300 gives 160 and the label wraps.
int labelMinWidth(const QString& label, const QFont& font) {
  const double width = std::ceil(QFontMetricsF(font).horizontalAdvance(label));
  return static_cast<int>(std::min(width + 1, 160.0));
}

SettingsBox::SettingsBox(QWidget* parent) : QFrame(parent), layout_(new QVBoxLayout(this)) {
  setObjectName("box");
  layout_->setContentsMargins(12, 0, 12, 0);
  layout_->setSpacing(0);
}

// The box becomes the row's parent. A separator is made before each row but the first, so
// separators_[i - 1] stands right above rows_[i]; placeSeparators() relies on that pairing. It
// also uses the stored pointers later, so a row must not be deleted before its box.
void SettingsBox::addRow(QWidget* row) {
  if (!rows_.empty()) {
    auto* separator = new QFrame(this);
    separator->setObjectName("separator");
    separator->setFixedHeight(1);
    separators_.push_back(separator);
    layout_->addWidget(separator);
  }
  row->setParent(this);
  rows_.push_back(row);
  layout_->addWidget(row);
  // From here on, showing or hiding the row by a call reaches eventFilter() below.
  row->installEventFilter(this);
  placeSeparators();
}

bool SettingsBox::eventFilter(QObject* watched, QEvent* event) {
  // These two events arrive on an explicit show or hide even while the window itself is not on
  // screen. The event is watched, not consumed.
  if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent) placeSeparators();
  return QFrame::eventFilter(watched, event);
}

namespace {

// Hidden by a call, not merely not shown yet because its window is not.
bool hiddenByCall(const QWidget* widget) {
  // A new child widget counts as hidden until its parent is shown; the attribute tells that state
  // apart from a real hide() call. Without it, a page still being built would look as if its rows
  // were all hidden.
  return widget->isHidden() && widget->testAttribute(Qt::WA_WState_ExplicitShowHide);
}

}  // namespace

void SettingsBox::placeSeparators() {
  // A separator stands between two shown rows: none before the first, none after the last.
  bool shownBefore = false;
  bool anyShown = false;
  // With rows A shown, B hidden and C shown, the separator above B is hidden and the one above C
  // is shown, because A came before it. If A is hidden too, C is the first shown row and gets
  // none.
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const bool shown = !hiddenByCall(rows_[i]);
    if (i > 0) separators_[i - 1]->setVisible(shown && shownBefore);
    shownBefore = shownBefore || shown;
    anyShown = anyShown || shown;
  }
  // A box with no shown row hides itself, so that no empty frame is left, and comes back with its
  // first shown row. The comparison is true just when the state has to change, which avoids
  // needless show and hide calls.
  if (anyShown == hiddenByCall(this)) setVisible(anyShown);
}

SettingsGroup::SettingsGroup(const std::optional<std::string>& title, QWidget* parent)
    : QWidget(parent), layout_(new QVBoxLayout(this)), box_(new SettingsBox(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(6);
  if (title) {
    auto* label = base::plainTextLabel(qs(*title), this);
    label->setObjectName("groupTitle");
    label->setFont(sizedFont(font(), 13, QFont::DemiBold));
    label->setContentsMargins(2, 0, 2, 0);
    label->setAccessibleName(label->text());
    layout_->addWidget(label);
  }
  layout_->addWidget(box_);
}

QLabel* SettingsGroup::setFooter(const std::vector<std::string>& texts) {
  // The footer label is made on first use, so a group without one has no empty gap below the box.
  // Later calls replace the text, which lets a follow() draw call this again and again.
  if (!footer_) {
    footer_ = secondaryText("", this);
    footer_->setObjectName("footer");
    footer_->setFont(sizedFont(font(), 12));
    footer_->setContentsMargins(2, 0, 2, 0);
    layout_->addWidget(footer_);
  }
  footer_->setText(paragraphs(texts));
  return footer_;
}

SettingsPage::SettingsPage(QWidget* parent) : QScrollArea(parent) {
  setObjectName("page");
  // The content takes the width of the view, so long texts wrap; there is no horizontal scroll bar
  // to reach anything wider.
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget(this);
  content->setObjectName("page");
  layout_ = new QVBoxLayout(content);
  layout_->setContentsMargins(20, 6, 14, 18);
  layout_->setSpacing(18);
  // This stretch stays the last item and takes the spare height, which keeps the groups at the
  // top.
  layout_->addStretch(1);
  setWidget(content);
}

SettingsGroup* SettingsPage::addGroup(const std::optional<std::string>& title) {
  auto* group = new SettingsGroup(title, widget());
  // Inserted just before the stretch: with one group and the stretch the count is 2, so the next
  // group goes to index 1.
  layout_->insertWidget(layout_->count() - 1, group);
  return group;
}

void SettingsPage::addWidget(QWidget* widget) { layout_->insertWidget(layout_->count() - 1, widget); }

// A check box drawn as a switch, with a second redraw for whether it can be used. Without an
// `enabled` function it stays usable. now() runs the first check in the constructor, so the switch
// starts in the right state.
SettingsSwitch::SettingsSwitch(const std::string& label, std::function<bool()> read,
                               std::function<void(bool)> request, std::function<bool()> enabled, QWidget* parent)
    : base::FollowCheckBox(label, std::move(read), std::move(request), parent),
      enabled_(std::move(enabled)),
      enabledRedraw_([this] { setEnabled(!enabled_ || enabled_()); }) {
  enabledRedraw_.now();
  setAccessibleName(qs(label));
  setCursor(Qt::PointingHandCursor);
}

QSize SettingsSwitch::sizeHint() const { return {34, 28}; }

void SettingsSwitch::paintEvent(QPaintEvent*) {
  const SettingsPalette& palette = settingsPalette();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(isEnabled() ? 1.0 : 0.5);
  // The track is 30 by 18, centred vertically: at the hinted height of 28 it starts at 5.
  const QRectF track(2, (height() - 18) / 2.0, 30, 18);
  painter.setPen(Qt::NoPen);
  painter.setBrush(isChecked() ? palette.accent : palette.switchOff);
  painter.drawRoundedRect(track, 9, 9);
  // On puts the knob at 2 + 14 = 16, so it ends at 30, two pixels before the track's end at 32;
  // off puts it at 4, two pixels after the start.
  const QRectF knob(track.left() + (isChecked() ? 14 : 2), track.top() + 2, 14, 14);
  // The shadow is drawn first and half a pixel lower, so the knob covers all but its lower edge.
  painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.18f));
  painter.drawEllipse(knob.translated(0, 0.5));
  painter.setBrush(palette.surface);
  painter.drawEllipse(knob);
  // The base class's painting is replaced entirely, so keyboard focus has to be drawn here or it
  // would not show.
  if (hasFocus()) {
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(palette.accent, 1.5));
    painter.drawRoundedRect(track.adjusted(-1.5, -1.5, 1.5, 1.5), 10.5, 10.5);
  }
}

namespace {

// Keeps a draw function alive as a child of its owner: it draws once at construction, and Qt
// deletes it together with the owner.
class Follower : public QObject {
public:
  Follower(QObject* owner, std::function<void()> draw) : QObject(owner), redraw_(std::move(draw)) { redraw_.now(); }

private:
  base::Redraw redraw_;
};

}  // namespace

// The pointer is not kept, as the owner deletes the Follower. Calling this twice on one owner adds
// a second draw and does not replace the first.
void follow(QObject* owner, std::function<void()> draw) { new Follower(owner, std::move(draw)); }

QLabel* secondaryText(const std::string& text, QWidget* parent) {
  auto* label = base::plainTextLabel(qs(text), parent);
  label->setWordWrap(true);
  label->setProperty("skRole", sk_role::secondary);
  return label;
}

QString paragraphs(const std::vector<std::string>& texts) {
  QStringList lines;
  for (const std::string& text : texts) lines << qs(text);
  return lines.join(QStringLiteral("\n\n"));
}

QString joined(const std::vector<std::string>& texts) {
  QStringList parts;
  for (const std::string& text : texts) parts << qs(text);
  return parts.join(' ');
}

QWidget* settingsRow(const std::string& label, QWidget* control, QWidget* parent, const std::optional<std::string>& sub) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 8, 0, 8);
  layout->setSpacing(12);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  auto* title = base::plainTextLabel(qs(label), row);
  // Also the key by which other code finds the label in a finished row.
  title->setObjectName("rowLabel");
  title->setWordWrap(true);
  title->setFont(sizedFont(row->font(), 15));
  // Must come after setFont(), because the width is measured with the label's font.
  title->setMinimumWidth(labelMinWidth(title->text(), title->font()));
  texts->addWidget(title);
  if (sub) texts->addWidget(secondaryText(*sub, row));
  layout->addLayout(texts, 1);
  // The control keeps its own size while the texts, with stretch 1, take the rest of the row. A
  // null control gives a row with just the texts.
  if (control) {
    control->setParent(row);
    control->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->addWidget(control, 0, Qt::AlignRight | Qt::AlignVCenter);
  }
  row->setMinimumHeight(46);
  return row;
}

QWidget* freeRow(QWidget* content, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QVBoxLayout(row);
  layout->setContentsMargins(0, 8, 0, 8);
  content->setParent(row);
  layout->addWidget(content);
  row->setMinimumHeight(46);
  return row;
}

QWidget* toggleRow(const std::string& label, std::function<bool()> read, std::function<void(bool)> request,
                   QWidget* parent, std::function<bool()> enabled) {
  // The label is used twice: as the row's text and as the switch's accessible name, since the
  // switch draws no text itself.
  return settingsRow(label, new SettingsSwitch(label, std::move(read), std::move(request), std::move(enabled)), parent);
}

QWidget* linkRow(const std::string& title, const std::optional<std::string>& symbol, std::function<void()> action,
                 QWidget* parent) {
  auto* button = new QPushButton(qs(title));
  button->setProperty("skRole", sk_role::link);
  button->setFont(sizedFont(button->font(), 15));
  button->setCursor(Qt::PointingHandCursor);
  button->setAccessibleName(button->text());
  if (symbol) {
    button->setIcon(base::ownSymbolIcon(*symbol));
    button->setIconSize({11, 11});
    // Buttons draw the icon before the text; reversing the direction puts it after.
    button->setLayoutDirection(Qt::RightToLeft);
  }
  // The button is also the context object, so the connection ends when the button is deleted.
  QObject::connect(button, &QPushButton::clicked, button, std::move(action));
  return freeRow(button, parent);
}

QPushButton* pageButton(const std::string& title, std::function<void()> action, QWidget* parent, bool destructive) {
  auto* button = new QPushButton(qs(title), parent);
  if (destructive) button->setProperty("skRole", sk_role::danger);
  button->setAccessibleName(button->text());
  QObject::connect(button, &QPushButton::clicked, button, std::move(action));
  return button;
}

}  // namespace marn::ui::settings
