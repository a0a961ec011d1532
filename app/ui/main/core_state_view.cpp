/*
 * Fills the view with either a busy page or a problem page, chosen by the phase held in the model.
 * redraw_ runs draw(), which throws the old content widget away, lays an empty column in its place
 * and has progress() or problem() fill it. Those two therefore rely on draw() having just made
 * content_ and its layout. problem() also leaves its Try Again button in tryAgain_, which
 * keyPressEvent() reads; the pointer clears itself when the next draw deletes the button.
 */
#include "app/ui/main/core_state_view.h"

#include <algorithm>
#include <cmath>

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include "app/kit/strings/l10n.h"
#include "app/kit/strings/safe_text.h"
#include "app/ui/base/icons.h"
#include "app/ui/base/plain_label.h"

namespace marn::ui::main {

namespace {
// Caps the content column; wrapped texts ask for 60 less, so at least 400 of the 460.
constexpr int problemWidth = 460;

QLabel* wrappedText(const std::string& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  base::setPlainText(*label, text);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignCenter);
  // A wrapping label can otherwise settle for a narrow, tall shape; the minimum keeps its lines
  // long.
  label->setMinimumWidth(problemWidth - 60);
  return label;
}

// The daemon's own words, selectable so that they can be copied, and broken anywhere where a
// word (a path, say) is wider than the column: nothing of it is cut off.
class DaemonMessage : public QTextEdit {
public:
  DaemonMessage(const std::string& text, QWidget* parent) : QTextEdit(parent) {
    setObjectName(QStringLiteral("DaemonMessage"));
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The height is fixed by resizeEvent(), so the layout may stretch only the width.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QTextOption option;
    option.setAlignment(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document()->setDefaultTextOption(option);
    document()->setDocumentMargin(0);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // One and a half points below the normal font but not under 7: 10 gives 8.5, while 8 would
    // give 6.5 and becomes 7. A font sized in pixels reports -1 and also ends at 7.
    mono.setPointSizeF(std::max(7.0, font().pointSizeF() - 1.5));
    setFont(mono);
    setPlainText(base::plainText(text));
    setAccessibleName(toPlainText());
    recolour();
  }

protected:
  void resizeEvent(QResizeEvent* event) override {
    // The base class lays the text out at the new width first; only then is the document's height
    // the right one to take. Fixing the height resizes the widget again, but at the same width it
    // yields the same height, so this settles. A height of 50.2 is rounded up to 51 to keep the
    // last line whole.
    QTextEdit::resizeEvent(event);
    // As high as its lines at the width it got.
    setFixedHeight(static_cast<int>(std::ceil(document()->size().height())) + 2 * frameWidth());
  }
  void changeEvent(QEvent* event) override {
    QTextEdit::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) recolour();
  }

private:
  // The secondary colour on no background, following the palette between light and dark;
  // setting the same colours again changes nothing, so this ends.
  void recolour() {
    QPalette shown = palette();
    shown.setColor(QPalette::Base, Qt::transparent);
    // Only Base and Text are overridden. PlaceholderText still comes from the surrounding palette,
    // so copying it again after a palette change picks up the new colour.
    shown.setColor(QPalette::Text, shown.color(QPalette::PlaceholderText));
    setPalette(shown);
  }
};
}  // namespace

std::string CoreStateView::reason(const std::string& code) {
  using kit::strings::L10n;
  if (code == "key_store_unavailable") return L10n::macCoreKeyStore();
  // draw() tests for this same code to offer Quit and the reset, so the two places must change
  // together.
  if (code == "key_missing") return L10n::macCoreKeyMissing();
  if (code == "already_running") return L10n::macCoreAlreadyRunning();
  if (code == "io") return L10n::macCoreIo();
  return L10n::errorCore();
}

CoreStateView::CoreStateView(base::Context& context, std::function<void()> quit, QWidget* parent)
    : QWidget(parent), context_(context), quit_(std::move(quit)), frame_(new QVBoxLayout(this)),
      redraw_([this] { draw(); }) {
  frame_->setContentsMargins(40, 40, 40, 40);
  // redraw_ is the last member, so all that draw() uses exists by now. content_ is still null,
  // which makes the first delete harmless.
  redraw_.now();
}

void CoreStateView::draw() {
  // Held by value: the code and message passed on below point into this copy and stay valid while
  // the page is built.
  const kit::model::CorePhase phase = context_.model().phase.get();
  // Deleting the widget takes its children with it and removes it from frame_, so just one content
  // widget is ever laid out.
  delete content_;
  content_ = new QWidget(this);
  content_->setMaximumWidth(problemWidth);
  auto* stack = new QVBoxLayout(content_);
  stack->setSpacing(12);
  stack->setContentsMargins(0, 0, 0, 0);
  frame_->addWidget(content_, 0, Qt::AlignCenter);
  if (const auto* fatal = std::get_if<kit::model::CorePhase::Fatal>(&phase.value)) {
    // Only a fatal phase brings a code and the daemon's own message; the failed phase below has
    // neither and gets the general sentence with no detail.
    problem(reason(fatal->code), fatal->message, fatal->code == "key_missing");
  } else if (phase.is<kit::model::CorePhase::Failed>()) {
    problem(kit::strings::L10n::errorCore(), "", false);
  } else if (phase.is<kit::model::CorePhase::WaitingForKeyStore>()) {
    progress(kit::strings::L10n::macCoreKeyStoreWaiting());
  } else {
    // Any phase not tested above ends here, showing the starting text.
    progress(kit::strings::L10n::macCoreStarting());
  }
}

void CoreStateView::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // The Enter key of the number pad carries KeypadModifier, so that one is masked out;
  // Shift+Return or Ctrl+Return still fall through to the base class. On a progress page tryAgain_
  // is null and Return does nothing here.
  if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && tryAgain_ && tryAgain_->isEnabled()) {
    tryAgain_->click();
    return;
  }
  QWidget::keyPressEvent(event);
}

void CoreStateView::progress(const std::string& text) {
  auto* stack = static_cast<QVBoxLayout*>(content_->layout());
  auto* spinner = new QProgressBar(content_);
  // A range from 0 to 0 makes the bar show activity without a percentage.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setMaximumWidth(160);
  stack->addWidget(spinner, 0, Qt::AlignHCenter);
  auto* label = wrappedText(text, content_);
  label->setForegroundRole(QPalette::PlaceholderText);
  stack->addWidget(label);
}

// The large heading is the same for each problem; `title` is the sentence under it. An empty
// `detail` adds no message box, and `keyMissing` puts Quit and the reset before Try Again.
void CoreStateView::problem(const std::string& title, const std::string& detail, bool keyMissing) {
  using kit::strings::L10n;
  auto* stack = static_cast<QVBoxLayout*>(content_->layout());
  auto* mark = base::plainTextLabel(content_);
  mark->setAccessibleName(QString());
  mark->setPixmap(base::ownSymbolIcon("exclamationmark.triangle.fill").pixmap(40, 40));
  mark->setAlignment(Qt::AlignCenter);
  stack->addWidget(mark, 0, Qt::AlignHCenter);

  auto* heading = wrappedText(L10n::macCoreTitle(), content_);
  QFont big = heading->font();
  big.setPointSizeF(big.pointSizeF() * 1.45);
  big.setWeight(QFont::DemiBold);
  heading->setFont(big);
  stack->addWidget(heading);
  stack->addWidget(wrappedText(title, content_));

  // The daemon's own words, cleaned, as they may carry a name or a path.
  if (!detail.empty()) stack->addWidget(new DaemonMessage(kit::strings::SafeText::display(detail), content_));

  stack->addSpacing(4);
  auto* buttons = new QHBoxLayout;
  kit::model::AppModel& model = context_.model();
  if (keyMissing) {
    auto* quit = new QPushButton(QString::fromStdString(L10n::trayQuit()), content_);
    connect(quit, &QPushButton::clicked, this, [this] {
      // The callback may be empty, and calling an empty std::function throws.
      if (quit_) quit_();
    });
    buttons->addWidget(quit);
    auto* reset = new QPushButton(QString::fromStdString(L10n::macResetCreate()), content_);
    // The model is captured by reference, so it has to outlive this view.
    connect(reset, &QPushButton::clicked, this, [&model] { model.askResetIdentity(); });
    buttons->addWidget(reset);
  }
  auto* again = new QPushButton(QString::fromStdString(L10n::macCoreTryAgain()), content_);
  again->setDefault(true);
  connect(again, &QPushButton::clicked, this, [&model] { model.restartCore(); });
  tryAgain_ = again;
  buttons->addWidget(again);
  buttons->setAlignment(Qt::AlignCenter);
  stack->addLayout(buttons);
  // Each draw deletes the widget that may have had the focus, so the new button takes it once it
  // is in place.
  again->setFocus();
}

}  // namespace marn::ui::main
