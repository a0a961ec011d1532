/*
 * Builds a top-level window once, in its constructor, as one column of widgets that runs from the
 * icon down to the privacy link. Small helpers each make or restyle one widget; what they make is
 * parented to the window or to a row in it, so Qt deletes it all with the window. A link opens
 * nothing itself: it hands its address to the `open` callback it was given. The height is worked
 * out last, from the filled column, so new content has to be added before that step.
 */
#include "app/ui/shell/about_window.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/kit/strings/l10n.h"
#include "app/ui/base/plain_label.h"
#include "app/ui/base/present_window.h"
#include "app/ui/base/app_variant.h"
#include "app/ui/base/icons.h"
#include "app/ui/base/style.h"
#include "app/ui/base/website.h"

namespace marn::ui::shell {

namespace {

QUrl pageUrl(base::Website::Page page) { return QUrl(QString::fromStdString(base::Website::url(page))); }

// In device-independent pixels. The column has 430 - 2 * 32 = 366 left for its rows; the tagline
// is kept narrower than that so it wraps as a centred block.
constexpr int aboutWidth = 430;
constexpr int sidePadding = 32;
constexpr int taglineWidth = 330;

QLabel* aboutText(const std::string& text, QWidget* parent) {
  auto* label = base::plainTextLabel(QString::fromStdString(text), parent);
  label->setAlignment(Qt::AlignHCenter);
  return label;
}

// The change is relative to the label's own font, in points, so the text follows the desktop's
// font size: from 10 points, +18 gives 28 and -1.5 gives 8.5. Bold is set either way, so leaving
// it out also clears it.
void resizeAboutFont(QLabel* label, qreal delta, bool bold = false) {
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() + delta);
  font.setBold(bold);
  label->setFont(font);
}

// A palette role instead of a fixed colour, so the text follows the palette when the theme
// changes.
void makeSecondary(QLabel* label) { label->setForegroundRole(QPalette::PlaceholderText); }

// One feature line. The icon label has a fixed width, so the texts of all rows start at the same
// place, and the text label takes the rest of the width and wraps within it.
QWidget* aboutFeatureRow(std::string_view symbol, const std::string& text, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  auto* icon = new QLabel(row);
  icon->setFixedWidth(20);
  QPixmap pixmap = base::symbolIcon(symbol).pixmap(16, 16);
  // The symbol in the accent text colour, whatever colour the theme drew it in.
  QPainter tint(&pixmap);
  // SourceIn keeps the alpha already in the pixmap and replaces the colour: transparent pixels
  // stay transparent, and the fill shows only where the symbol was drawn.
  tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
  tint.fillRect(pixmap.rect(), base::app_style::accentText());
  // Painting has to be finished before the pixmap is handed on; the painter would otherwise stay
  // active on it until the function returns.
  tint.end();
  icon->setPixmap(pixmap);
  layout->addWidget(icon);
  auto* label = base::plainTextLabel(QString::fromStdString(text), row);
  label->setWordWrap(true);
  layout->addWidget(label, 1);
  return row;
}

QPushButton* aboutLink(const std::string& text, const QUrl& target, const std::function<void(const QUrl&)>& open,
                  QWidget* parent) {
  auto* button = new QPushButton(QString::fromStdString(text), parent);
  button->setFlat(true);
  // A link: its text alone, no button frame or padding around it.
  button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0px; }"));
  // Keeps the button at the size of its text, so the hand cursor and the click area don't stretch
  // with the layout.
  button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  button->setCursor(Qt::PointingHandCursor);
  QPalette palette = button->palette();
  // The link colour is read from the button's palette once, when the button is made.
  palette.setColor(QPalette::ButtonText, palette.color(QPalette::Link));
  button->setPalette(palette);
  // The callback and address are captured by value because the click comes long after the caller's
  // arguments are gone.
  QObject::connect(button, &QPushButton::clicked, button, [open, target] { open(target); });
  return button;
}

}  // namespace

AboutWindow::AboutWindow(base::Context& context, std::function<void(const QUrl&)> open) : QWidget(nullptr, Qt::Window) {
  using kit::strings::L10n;
  setObjectName(QStringLiteral("about-window"));
  setWindowTitle(QString::fromStdString(L10n::menuAbout()));
  setAccessibleName(QString::fromStdString(L10n::menuAbout()));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(sidePadding, 26, sidePadding, 22);
  column->setSpacing(0);

  auto* icon = new QLabel(this);
  icon->setPixmap(QIcon(QStringLiteral(":/marn/app/ondrix-marn.svg")).pixmap(128, 128));
  icon->setAlignment(Qt::AlignHCenter);
  column->addWidget(icon);
  column->addSpacing(8);

  QLabel* name = aboutText(base::AppVariant::name(), this);
  resizeAboutFont(name, 18, true);
  column->addWidget(name);
  column->addSpacing(2);

  QLabel* version = aboutText(L10n::aboutVersion(base::AppVariant::version()), this);
  version->setObjectName(QStringLiteral("about-version"));
  version->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  makeSecondary(version);
  column->addWidget(version);
  column->addSpacing(14);

  QLabel* tagline = aboutText(L10n::aboutTagline(), this);
  tagline->setObjectName(QStringLiteral("about-tagline"));
  tagline->setWordWrap(true);
  // A fixed width gives the wrapped text a known line length; the alignment passed with the widget
  // then centres the block in the wider column.
  tagline->setFixedWidth(taglineWidth);
  makeSecondary(tagline);
  column->addWidget(tagline, 0, Qt::AlignHCenter);
  column->addSpacing(18);

  auto* features = new QVBoxLayout();
  features->setSpacing(7);
  features->addWidget(aboutFeatureRow("doc.on.doc", L10n::aboutFeature1(), this));
  features->addWidget(aboutFeatureRow("laptopcomputer", L10n::aboutFeature2(), this));
  features->addWidget(aboutFeatureRow("checkmark.shield", L10n::aboutFeature3(), this));
  features->addWidget(aboutFeatureRow("checkmark.seal", L10n::aboutFeature4(), this));
  features->addWidget(aboutFeatureRow("heart", L10n::aboutFeature5(), this));
  column->addLayout(features);
  column->addSpacing(20);

  auto* settings = new QPushButton(QString::fromStdString(L10n::menuSettings()), this);
  // The context is held by reference and read at the click, so it must outlive this window.
  connect(settings, &QPushButton::clicked, this, [&context] { context.settings().show(); });
  column->addWidget(settings, 0, Qt::AlignHCenter);
  column->addSpacing(14);

  auto* links = new QHBoxLayout();
  links->setSpacing(18);
  // Equal stretches before and after the links keep them centred in the row.
  links->addStretch();
  links->addWidget(aboutLink(base::Website::host(), pageUrl(base::Website::Page::home), open, this));
  links->addWidget(aboutLink(L10n::aboutWhatsNew(), pageUrl(base::Website::Page::whatsNew), open, this));
  links->addWidget(aboutLink(L10n::aboutHelp(), pageUrl(base::Website::Page::help), open, this));
  links->addWidget(aboutLink(L10n::aboutSupport(), pageUrl(base::Website::Page::support), open, this));
  links->addStretch();
  column->addLayout(links);
  column->addSpacing(18);

  for (const std::string& legal : {base::AppVariant::copyright(), L10n::aboutMadeIn()}) {
    QLabel* line = aboutText(legal, this);
    resizeAboutFont(line, -1.5);
    line->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(line);
    column->addSpacing(2);
  }
  column->addSpacing(4);
  QPushButton* privacy = aboutLink(L10n::aboutPrivacy(), pageUrl(base::Website::Page::privacy), open, this);
  column->addWidget(privacy, 0, Qt::AlignHCenter);

  // Sized to its content at its one width: wrapped lines count at that width.
  setFixedWidth(aboutWidth);
  // A wrapped label's height depends on its width, so the plain size hint isn't enough here. This
  // has to run after the last widget and spacing are in the column, or they would be cut off.
  setFixedHeight(column->totalHeightForWidth(aboutWidth));
}

void AboutWindow::present() { base::presentWindow(*this, placed_); }

}  // namespace marn::ui::shell
