// Every main-window screen at the window's least (820 x 420) and default (980 x 600) sizes,
// in the demo world and in a hostile one: every visible control lies inside the window or
// within reach of a scroll area, none is cut short, no page scrolls sideways, and no shown
// text holds a raw direction control, or a peer's name or file name outside an isolate.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextEdit>

#include "app/ui/base/plain_label.h"
#include "app/ui/main/main_window.h"
#include "tests/ui/support/hostile_world.h"
#include "tests/ui/support/main_screens.h"

namespace marn::ui::test {
namespace window_fit_test {

QString described(const QWidget& w) {
  QString text;
  if (const auto* label = qobject_cast<const QLabel*>(&w)) text = label->text();
  if (const auto* button = qobject_cast<const QAbstractButton*>(&w)) text = button->text();
  if (text.isEmpty()) text = w.accessibleName();
  return QString::fromUtf8(w.metaObject()->className()) + " \"" + text.left(40) + "\"";
}

bool isControl(const QWidget& w) {
  if (const auto* label = qobject_cast<const QLabel*>(&w)) return !label->text().isEmpty() || !label->pixmap().isNull();
  return qobject_cast<const QAbstractButton*>(&w) || qobject_cast<const QComboBox*>(&w) ||
         qobject_cast<const QLineEdit*>(&w) || qobject_cast<const QAbstractSpinBox*>(&w) ||
         qobject_cast<const QAbstractSlider*>(&w) || qobject_cast<const QTextEdit*>(&w) ||
         qobject_cast<const QPlainTextEdit*>(&w) || qobject_cast<const QAbstractItemView*>(&w);
}

// The part of a scroll area's content that scrolling can bring into view, in the viewport's
// coordinates; a scroll bar that is not shown scrolls nothing.
QRect reachOf(const QAbstractScrollArea& area) {
  const QScrollBar* h = area.horizontalScrollBar();
  const QScrollBar* v = area.verticalScrollBar();
  const int across = h->isVisible() ? h->maximum() : 0;
  const int down = v->isVisible() ? v->maximum() : 0;
  const QSize view = area.viewport()->size();
  return {-(h->isVisible() ? h->value() : 0), -(v->isVisible() ? v->value() : 0), view.width() + across,
          view.height() + down};
}

// Why the control cannot be seen whole, whatever the user scrolls, or nothing.
std::optional<QString> unreachable(const QWidget& control, const QWidget& window) {
  QRect r = control.geometry();
  for (const QWidget* parent = control.parentWidget(); parent; parent = parent->parentWidget()) {
    const auto* area = qobject_cast<const QAbstractScrollArea*>(parent->parentWidget());
    if (area && area->viewport() == parent) {
      if (!reachOf(*area).contains(r)) return "beyond the reach of its scroll area";
      r = parent->rect();
    } else if (!parent->rect().contains(r)) {
      const QRect p = parent->rect();
      return "cut off by " + described(*parent) +
             QStringLiteral(" (%1,%2 %3x%4 in %5x%6)")
                 .arg(r.x())
                 .arg(r.y())
                 .arg(r.width())
                 .arg(r.height())
                 .arg(p.width())
                 .arg(p.height());
    }
    if (parent == &window) return std::nullopt;
    r.translate(parent->pos());
  }
  return std::nullopt;
}

// A control narrower than it asks to be (or than its own least width, where it was given
// one), or lower than its lines need. The parts of a field or a menu are the field's own.
std::optional<QString> cutShort(const QWidget& w) {
  if (w.width() <= 0 || w.height() <= 0) return "of no size";
  const bool measured =
      qobject_cast<const QLabel*>(&w) || qobject_cast<const QAbstractButton*>(&w) || qobject_cast<const QComboBox*>(&w);
  const QWidget* owner = w.parentWidget();
  if (!measured || qobject_cast<const QLineEdit*>(owner) || qobject_cast<const QComboBox*>(owner)) return std::nullopt;
  const int least = w.minimumWidth() > 0 ? w.minimumWidth() : w.minimumSizeHint().width();
  if (w.width() < least) return "narrower than it needs";
  if (w.hasHeightForWidth() && w.height() < w.heightForWidth(w.width())) return "lower than its lines need";
  return std::nullopt;
}

// The texts a widget shows or gives to a screen reader.
std::vector<QString> textsOf(const QWidget& w) {
  std::vector<QString> out{w.accessibleName(), w.toolTip()};
  if (w.isWindow()) out.push_back(w.windowTitle());
  // A one-line label shows its whole text elided: the whole is what counts.
  if (const auto* label = qobject_cast<const base::PlainLabel*>(&w)) {
    out.push_back(label->fullText());
  } else if (const auto* other = qobject_cast<const QLabel*>(&w)) {
    out.push_back(other->text());
  }
  if (const auto* button = qobject_cast<const QAbstractButton*>(&w)) out.push_back(button->text());
  if (const auto* field = qobject_cast<const QLineEdit*>(&w)) {
    out.push_back(field->text());
    out.push_back(field->placeholderText());
  }
  if (const auto* box = qobject_cast<const QPlainTextEdit*>(&w)) out.push_back(box->toPlainText());
  if (const auto* combo = qobject_cast<const QComboBox*>(&w)) {
    for (int i = 0; i < combo->count(); ++i) {
      out.push_back(combo->itemText(i));
      out.push_back(combo->itemData(i, Qt::ToolTipRole).toString());
    }
  }
  if (const auto* view = qobject_cast<const QAbstractItemView*>(&w); view && view->model()) {
    for (int row = 0; row < view->model()->rowCount(); ++row) {
      const QModelIndex index = view->model()->index(row, 0);
      for (const Qt::ItemDataRole role : {Qt::DisplayRole, Qt::ToolTipRole, Qt::AccessibleTextRole}) {
        out.push_back(index.data(role).toString());
      }
    }
  }
  return out;
}

// Direction controls other than the first-strong isolate and its end, or an end without
// its start. (An elided text may lose an isolate's end: that leaves the rest isolated.)
std::optional<QString> directionFault(const QString& text) {
  int depth = 0;
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u == 0x2068) {
      ++depth;
    } else if (u == 0x2069) {
      if (depth-- == 0) return QStringLiteral("an isolate's end without its start");
    } else if (u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) || u == 0x2066 ||
               u == 0x2067) {
      return QStringLiteral("the direction control U+%1").arg(static_cast<int>(u), 4, 16, QLatin1Char('0'));
    }
  }
  return std::nullopt;
}

bool outsideIsolate(const QString& text, const QString& mark) {
  for (qsizetype at = text.indexOf(mark); at >= 0; at = text.indexOf(mark, at + 1)) {
    const QStringView before = QStringView(text).left(at);
    if (before.count(QChar(0x2068)) <= before.count(QChar(0x2069))) return true;
  }
  return false;
}

struct Walk {
  std::vector<std::string> faults;

  void fault(const QWidget& w, const QString& what) { faults.push_back((described(w) + ": " + what).toStdString()); }

  void layout(const QWidget& window) {
    for (const QWidget* w : window.findChildren<const QWidget*>()) {
      if (!w->isVisibleTo(&window)) continue;
      if (const auto* area = qobject_cast<const QAbstractScrollArea*>(w); area && !qobject_cast<const QTextEdit*>(w) &&
                                                                          !qobject_cast<const QPlainTextEdit*>(w) &&
                                                                          area->horizontalScrollBar()->isVisible()) {
        fault(*w, "scrolls sideways");
      }
      if (!isControl(*w)) continue;
      if (std::optional<QString> why = unreachable(*w, window)) fault(*w, *why);
      if (std::optional<QString> why = cutShort(*w)) fault(*w, *why);
    }
  }

  // `alone` are the outside texts as shown by themselves, where no isolate is needed.
  void texts(const QWidget& window, const std::vector<HostileText>& marks, const std::set<QString>& alone) {
    std::vector<const QWidget*> all{&window};
    for (const QWidget* w : window.findChildren<const QWidget*>()) {
      if (w->isVisibleTo(&window)) all.push_back(w);
    }
    for (const QWidget* w : all) {
      for (const QString& text : textsOf(*w)) {
        if (std::optional<QString> why = directionFault(text)) fault(*w, *why + " in \"" + text + "\"");
        if (alone.contains(text.simplified())) continue;
        for (const HostileText& mark : marks) {
          if (outsideIsolate(text, QString::fromStdString(mark.mark))) {
            fault(*w, "\"" + QString::fromStdString(mark.mark) + "\" outside an isolate in \"" + text + "\"");
          }
        }
      }
    }
  }
};

std::string sizeText(QSize size) { return std::to_string(size.width()) + " x " + std::to_string(size.height()); }

// Walks every screen of a world at both sizes; returns each fault with where it was found.
std::vector<std::string> walkScreens(bool hostile) {
  std::vector<HostileText> marks = hostileDeviceNames();
  marks.insert(marks.end(), hostileFileNames().begin(), hostileFileNames().end());
  std::set<QString> alone;
  for (const HostileText& text : marks) alone.insert(base::plainText(text.raw, base::Shown::safe).simplified());

  std::vector<std::string> faults;
  for (const MainScreen& screen : mainScreens()) {
    if (hostile && screen.empty) continue;
    for (const QSize size : {leastMainSize, defaultMainSize}) {
      UiWorld world({.demo = !screen.empty, .hostile = hostile});
      world.start();
      std::unique_ptr<main::MainWindow> window(openMainScreen(world, screen, size));
      window->show();
      world.settle();
      // A layout asked for by the last events the settling ran is done before the walk.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      world.settle();
      const std::string where = screen.name + " at " + sizeText(size) + ": ";
      if (window->size() != size) faults.push_back(where + "the window is " + sizeText(window->size()));
      Walk walk;
      walk.layout(*window);
      if (hostile) walk.texts(*window, marks, alone);
      for (const std::string& f : walk.faults) faults.push_back(where + f);
      window.reset();
      world.settle();
    }
  }
  return faults;
}

std::string listed(const std::vector<std::string>& faults) {
  std::string out;
  for (const std::string& f : faults) out += "\n  " + f;
  return out;
}

TEST(WindowFit, EveryScreenIsWholeAtTheLeastAndDefaultSizes) {
  const std::vector<std::string> faults = walkScreens(false);
  EXPECT_TRUE(faults.empty()) << listed(faults);
}

TEST(WindowFit, HostileNamesBreakNoLayoutAndTurnNoSentence) {
  const std::vector<std::string> faults = walkScreens(true);
  EXPECT_TRUE(faults.empty()) << listed(faults);
}

}  // namespace window_fit_test
}  // namespace marn::ui::test
