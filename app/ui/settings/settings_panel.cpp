#include "app/ui/settings/settings_panel.h"

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPropertyAnimation>
#include <QTimer>

#include "app/ui/base/style.h"
#include "app/ui/settings/settings_layout.h"
#include "app/ui/settings/settings_palette.h"
#include "app/ui/settings/settings_shell.h"

namespace marn::ui::settings {

namespace {

constexpr int fadeMilliseconds = 150;

// Lies over the whole of its parent window: dims it, holds the card and takes the keyboard
// while it is shown. A click on the dimmed part or Esc closes the router; when it goes, the
// control that had the keyboard before gets it back.
class SettingsPanel : public QWidget {
public:
  SettingsPanel(base::Context& context, QWidget* parent)
      : QWidget(parent), context_(context), previous_(QApplication::focusWidget()) {
    setObjectName("SettingsPanel");
    setAccessibleName(QStringLiteral("SettingsPanel"));
    setFocusPolicy(Qt::StrongFocus);
    card_ = new QFrame(this);
    card_->setObjectName("card");
    card_->setAccessibleName(QStringLiteral("card"));
    auto* layout = new QVBoxLayout(card_);
    layout->setContentsMargins(1, 1, 1, 1);
    shell_ = new SettingsShell(context, card_);
    layout->addWidget(shell_);
    restyle();
    if (parent) {
      parent->installEventFilter(this);
      setGeometry(parent->rect());
    }
    place();
    if (!context_.desktop().reduceMotion.get()) fade(0, 1, [this] { setGraphicsEffect(nullptr); });
    QTimer::singleShot(0, this, [this] { takeKeyboard(); });
    QTimer::singleShot(300, this, [this] {
      // Again only while nothing else has it: a field the user clicked meanwhile keeps it.
      const QWidget* holder = QApplication::focusWidget();
      if (!holder || holder == window()) takeKeyboard();
    });
  }

  ~SettingsPanel() override { giveKeyboardBack(); }

  void leave() {
    if (leaving_) return;
    leaving_ = true;
    setAttribute(Qt::WA_TransparentForMouseEvents);
    giveKeyboardBack();
    if (context_.desktop().reduceMotion.get()) {
      hide();
      deleteLater();
      return;
    }
    fade(graphicsEffect() ? static_cast<QGraphicsOpacityEffect*>(graphicsEffect())->opacity() : 1.0, 0, [this] {
      hide();
      deleteLater();
    });
  }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
      setGeometry(parentWidget()->rect());
      place();
    }
    return QWidget::eventFilter(watched, event);
  }

  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::PaletteChange) restyle();
    QWidget::changeEvent(event);
  }

  void paintEvent(QPaintEvent*) override {
    const SettingsPalette& palette = settingsPalette();
    QPainter painter(this);
    painter.fillRect(rect(), palette.backdrop);
    // The card's shadow: drawn once here rather than as an effect over its whole content.
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shadow = QRectF(card_->geometry()).translated(0, 8);
    for (int step = 15; step > 0; step -= 3) {
      QColor color = palette.shadow;
      color.setAlphaF(palette.shadow.alphaF() / 5);
      painter.setPen(Qt::NoPen);
      painter.setBrush(color);
      painter.drawRoundedRect(shadow.adjusted(-step / 3.0, -step / 3.0, step / 3.0, step / 3.0), 16 + step / 3.0,
                              16 + step / 3.0);
    }
  }

  void resizeEvent(QResizeEvent* event) override {
    place();
    QWidget::resizeEvent(event);
  }

  void mousePressEvent(QMouseEvent* event) override {
    if (!card_->geometry().contains(event->position().toPoint())) context_.settings().close();
  }

  void keyPressEvent(QKeyEvent* event) override {
    if (leaving_) return;
    if (closesPanel(event->key(), event->modifiers())) {
      context_.settings().close();
      return;
    }
    QWidget::keyPressEvent(event);
  }

  // Tab and Shift+Tab go round the card's controls and never reach the window behind it.
  bool focusNextPrevChild(bool next) override {
    if (leaving_) return QWidget::focusNextPrevChild(next);
    QWidget* from = QApplication::focusWidget();
    if (!from || (from != this && !isAncestorOf(from))) from = this;
    QWidget* candidate = from;
    // The chain is a ring through the whole window; one turn round it is enough.
    for (int steps = 0; steps < 100000; ++steps) {
      candidate = next ? candidate->nextInFocusChain() : candidate->previousInFocusChain();
      if (candidate == from) break;
      if (takesTab(candidate)) {
        candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
      }
    }
    return true;
  }

private:
  bool takesTab(const QWidget* widget) const {
    return widget != this && isAncestorOf(widget) && (widget->focusPolicy() & Qt::TabFocus) && widget->isVisible() &&
           widget->isEnabled() && !widget->focusProxy();
  }

  void takeKeyboard() {
    if (isVisible() && !leaving_) setFocus(Qt::OtherFocusReason);
  }

  void giveKeyboardBack() {
    if (previous_ && previous_->window() == window()) previous_->setFocus(Qt::OtherFocusReason);
    previous_ = nullptr;
    // The keyboard never stays on a panel that is going, when its control has left or could
    // not take it.
    QWidget* holder = QApplication::focusWidget();
    if (holder && (holder == this || isAncestorOf(holder))) holder->clearFocus();
  }

  // The whole panel, card and dimming alike, from one opacity to another; `done` when there.
  void fade(qreal from, qreal to, std::function<void()> done) {
    // A fade out that begins while the fade in runs takes over from where it is.
    if (auto* running = findChild<QPropertyAnimation*>(QStringLiteral("fade"), Qt::FindDirectChildrenOnly)) {
      running->disconnect(this);
      running->stop();
      running->setObjectName({});
    }
    auto* effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(from);
    setGraphicsEffect(effect);
    auto* animation = new QPropertyAnimation(effect, "opacity", this);
    animation->setObjectName(QStringLiteral("fade"));
    animation->setDuration(fadeMilliseconds);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setStartValue(from);
    animation->setEndValue(to);
    connect(animation, &QPropertyAnimation::finished, this, std::move(done));
    animation->start(QAbstractAnimation::DeleteWhenStopped);
  }

  void restyle() { card_->setStyleSheet(settingsStyleSheet(settingsPalette())); }

  void place() {
    const PanelCard card = panelCard(size());
    card_->setGeometry(card.rect);
    shell_->setNarrow(card.narrow);
    // A bottom sheet has only its top corners rounded.
    const QRectF shape(QPointF(0, 0), QSizeF(card.rect.size()));
    QPainterPath path;
    if (card.narrow) {
      path.addRoundedRect(shape.adjusted(0, 0, 0, 20), 20, 20);
    } else {
      path.addRoundedRect(shape, 16, 16);
    }
    card_->setMask(QRegion(path.toFillPolygon().toPolygon()));
    update();
  }

  base::Context& context_;
  QPointer<QWidget> previous_;
  bool leaving_ = false;
  QFrame* card_;
  SettingsShell* shell_;
};

}  // namespace

QWidget* makeSettingsPanel(base::Context& context, QWidget* parent) { return new SettingsPanel(context, parent); }

void closeSettingsPanel(QWidget* panel) {
  if (auto* settings = dynamic_cast<SettingsPanel*>(panel)) {
    settings->leave();
    return;
  }
  if (!panel) return;
  panel->hide();
  panel->deleteLater();
}

}  // namespace marn::ui::settings
