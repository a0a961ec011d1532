/*
 * Widgets that show a text and act on it: a scrolling box, a badge, a link's address, and a row to
 * copy, open or save. TextActions looks for a link once, when built, and makes the open button
 * only if there is one. A click leads to confirmLink, which shows the address again, and only its
 * confirm button goes on to openLink, where the scheme is checked. Copying and saving use the
 * SafeText::display form of the text, the same form that PlainTextBox shows, rather than the raw
 * text_.
 */
#include "app/ui/widgets/text_actions.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSaveFile>
#include <QUrl>
#include <QVBoxLayout>

#include "app/kit/strings/l10n.h"
#include "app/kit/strings/safe_text.h"
#include "app/ui/base/plain_label.h"
#include "app/ui/base/popover.h"
#include "app/ui/widgets/copy_button.h"
#include "app/ui/widgets/text_roles.h"

namespace marn::ui::widgets {

using kit::strings::L10n;

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

QLabel* wrappedPlain(const std::string& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  base::setPlainText(*label, text);
  label->setWordWrap(true);
  return label;
}

}  // namespace

// The url is read only while building; no reference to it is kept.
LinkLine::LinkLine(const boost::urls::url& url, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("LinkLine"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(3);
  QLabel* written = wrappedPlain(std::string(url.buffer()), this);
  setTextRole(*written, TextRole::monospacedCallout);
  written->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Long links have no blanks to break at.
  written->setWordWrap(true);
  column->addWidget(written);
  // The host as written, escapes and ASCII form left as they are: a lookalike name shows
  // what it really is.
  if (!url.encoded_host().empty()) {
    QLabel* host = wrappedPlain(L10n::textOpenLinkHost(std::string(url.encoded_host())), this);
    setTextRole(*host, TextRole::caption);
    setTextRole(*host, TextRole::secondary);
    column->addWidget(host);
  }
}

PlainTextBox::PlainTextBox(const std::string& text, int maxHeight, QWidget* parent)
    : QScrollArea(parent), maxHeight_(maxHeight) {
  setObjectName(QStringLiteral("PlainTextBox"));
  label_ = new QLabel(this);
  base::setPlainText(*label_, kit::strings::SafeText::display(text));
  label_->setWordWrap(true);
  label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label_->setContentsMargins(10, 10, 10, 10);
  setWidget(label_);
  // The label follows the viewport's width and wraps to it, so no horizontal scroll bar is needed.
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::StyledPanel);
  // Maximum makes sizeHint the upper limit: a layout doesn't stretch the box beyond its text, but
  // may shrink it, and then it scrolls.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
  setMaximumHeight(maxHeight);
}

QSize PlainTextBox::sizeHint() const {
  // As high as the text at the width it has, up to the cap.
  const int width = std::max(viewport()->width(), 200);
  const int height = label_->heightForWidth(width) + 2 * frameWidth();
  // With a cap of 160, a height of 20 becomes 40, 100 stays and 300 becomes 160. The cap is
  // applied last, so it also wins when it is below 40.
  return {QScrollArea::sizeHint().width(), std::min(std::max(height, 40), maxHeight_)};
}

GuestBadge::GuestBadge(QWidget* parent) : QLabel(qs(L10n::guestBadge()), parent) {
  setObjectName(QStringLiteral("GuestBadge"));
  setTextRole(*this, TextRole::caption);
  // Taken after setTextRole, so a font set there is kept and only its weight changes.
  QFont bold = font();
  bold.setWeight(QFont::DemiBold);
  setFont(bold);
  setContentsMargins(7, 2, 7, 2);
  setAccessibleName(text());
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void GuestBadge::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // Half the height rounds the ends fully: a badge 20 high has a box of 19 and a radius of 9.5.
  const qreal radius = box.height() / 2;
  QColor fill(255, 149, 0);
  fill.setAlphaF(0.22f);
  QColor edge(255, 149, 0);
  edge.setAlphaF(0.5f);
  painter.setPen(QPen(edge, 1));
  painter.setBrush(fill);
  painter.drawRoundedRect(box, radius, radius);
  // Ended before the base class paints, as a widget can have only one active painter. The text is
  // drawn second, so it lies on top of the fill.
  painter.end();
  QLabel::paintEvent(event);
}

// link_ is found in text_, as the parameter has been moved from by then; this needs text_ to be
// declared before link_.
TextActions::TextActions(std::string text, std::string device, bool showsLink, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), device_(std::move(device)), link_(kit::strings::SafeText::link(text_)) {
  setObjectName(QStringLiteral("TextActions"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  // showsLink governs only the address line; the open button below appears for a link either way.
  if (showsLink && link_) column->addWidget(new LinkLine(*link_, this));
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  row->addWidget(new CopyButton(qs(L10n::commonCopy()), kit::strings::SafeText::display(text_), this));
  if (link_) {
    open_ = new QPushButton(qs(L10n::textOpenLink()), this);
    connect(open_, &QPushButton::clicked, this, [this] { confirmLink(); });
    row->addWidget(open_);
  }
  auto* save = new QPushButton(qs(L10n::textSave()), this);
  connect(save, &QPushButton::clicked, this, [this] { this->save(); });
  row->addWidget(save);
  row->addStretch(1);
  column->addLayout(row);
}

// Needs both open_, which the popover is attached to, and link_, so it may run only when the
// constructor found a link.
void TextActions::confirmLink() {
  auto* popover = new base::Popover(open_, [] {});
  popover->setObjectName(QStringLiteral("OpenLinkPopover"));
  popover->setFixedWidth(360);
  auto* column = new QVBoxLayout(popover);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(10);
  QLabel* title = wrappedPlain(L10n::textOpenLinkTitle(), popover);
  setTextRole(*title, TextRole::headline);
  column->addWidget(title);
  column->addWidget(new LinkLine(*link_, popover));
  QLabel* note = wrappedPlain(L10n::textReceivedLinkNote(), popover);
  setTextRole(*note, TextRole::callout);
  setTextRole(*note, TextRole::secondary);
  column->addWidget(note);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* cancel = new QPushButton(qs(L10n::commonCancel()), popover);
  connect(cancel, &QPushButton::clicked, popover, &QWidget::close);
  row->addWidget(cancel);
  auto* confirm = new QPushButton(qs(L10n::textOpenLinkConfirm()), popover);
  // The url is copied and `this` is not captured, so confirming doesn't depend on the TextActions
  // still being there.
  connect(confirm, &QPushButton::clicked, popover, [popover, url = *link_] {
    popover->close();
    openLink(url);
  });
  row->addWidget(confirm);
  column->addLayout(row);
  popover->open();
}

void TextActions::openLink(const boost::urls::url& url) {
  // Parsed again, strictly, by Qt, as this is the form handed to the desktop. Only http and https
  // get through, in either case of letters; a file: address or one that Qt rejects is dropped
  // without a message.
  const QUrl target = QUrl::fromEncoded(QByteArray::fromStdString(std::string(url.buffer())), QUrl::StrictMode);
  const QString scheme = target.scheme().toLower();
  if (!target.isValid() || (scheme != QStringLiteral("http") && scheme != QStringLiteral("https"))) return;
  QDesktopServices::openUrl(target);
}

void TextActions::save() {
  auto* panel = new QFileDialog(window());
  panel->setObjectName(QStringLiteral("SaveTextPanel"));
  panel->setAttribute(Qt::WA_DeleteOnClose);
  panel->setAcceptMode(QFileDialog::AcceptSave);
  panel->setFileMode(QFileDialog::AnyFile);
  panel->setMimeTypeFilters({QStringLiteral("text/plain")});
  // Added when the name typed has no suffix: "note" is saved as "note.txt".
  panel->setDefaultSuffix(QStringLiteral("txt"));
  panel->selectFile(qs(kit::strings::SafeText::fileName(device_)));
  // Copied into the handler, which runs after save() has returned.
  const std::string content = kit::strings::SafeText::display(text_);
  connect(panel, &QFileDialog::fileSelected, panel, [content](const QString& path) {
    if (path.isEmpty()) return;
    // A failed write leaves the chosen file as it was; the user sees no file appear.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(content.data(), static_cast<qint64>(content.size()));
    // Replaces the chosen file only now. It refuses if the write before it failed, so that result
    // needs no check of its own.
    file.commit();
  });
  panel->open();
}

}  // namespace marn::ui::widgets
