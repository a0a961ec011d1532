// The base every window builds on: the main-thread executor, redraws, plain text, sheets,
// popovers, alerts and the controls that follow the model.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <QAccessible>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QMessageBox>
#include <QScrollArea>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/kit/strings/l10n.h"
#include "app/ui/base/alert.h"
#include "app/ui/base/flow_layout.h"
#include "app/ui/base/follow_controls.h"
#include "app/ui/base/height_at_width.h"
#include "app/ui/base/main_thread.h"
#include "app/ui/base/plain_label.h"
#include "app/ui/base/popover.h"
#include "app/ui/base/redraw.h"
#include "app/ui/base/sheet.h"
#include "app/ui/base/wrapping_label.h"
#include "tests/ui/support/find.h"
#include "tests/ui/support/ui_app.h"
#include "tests/ui/support/ui_world.h"

namespace marn::ui::test {
namespace {

namespace asio = boost::asio;

// Qt needs its application object before the first widget exists, so each test gets it through
// uiApplication() here and can build widgets at once.
class BaseTest : public ::testing::Test {
protected:
  void SetUp() override { uiApplication(); }
};

TEST_F(BaseTest, ExecutorRunsWorkOnTheMainThreadAndNeverInline) {
  base::MainThreadContext context;
  const std::thread::id main = std::this_thread::get_id();
  std::vector<std::string> seen;
  // Atomic because a resume on the reactor's thread, the failure this test looks for, would write
  // it while the loop below reads it.
  std::atomic<bool> fromTimer{false};
  std::thread::id timerThread;

  asio::any_io_executor executor = context.executor();
  asio::post(executor, [&] { seen.push_back("posted"); });
  // Still on the main thread with no turn of the event loop since the post, so anything in `seen`
  // would have run inside post() itself.
  EXPECT_TRUE(seen.empty()) << "posted work ran inline";

  // A coroutine on a strand of the executor, resumed by a timer of the reactor thread.
  auto body = [&]() -> asio::awaitable<void> {
    seen.push_back("started");
    // The timer takes the coroutine's own executor, the strand over the context, so its completion
    // has to come back through the main thread.
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
    co_await timer.async_wait(asio::use_awaitable);
    // Stored before the flag is raised: once the loop sees `fromTimer`, the thread id is complete
    // and can be read.
    timerThread = std::this_thread::get_id();
    fromTimer = true;
  };
  // `body` is a named local and not a temporary because a coroutine lambda reads its captures
  // through the closure, which has to live until the coroutine ends.
  asio::co_spawn(asio::make_strand(executor), body(), asio::detached);
  // Work handed over from another thread.
  std::thread([&] { asio::post(executor, [&] { seen.push_back("from another thread"); }); }).join();

  // Bounded wait: up to 2000 rounds with a 1 ms sleep each, so about two seconds at the least
  // before a timer that doesn't fire fails the test instead of hanging it.
  for (int i = 0; i < 2000 && !fromTimer; ++i) {
    settle();
    if (!fromTimer) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(fromTimer);
  EXPECT_EQ(timerThread, main);
  // The order of posting is kept: the coroutine was spawned before the other thread was started,
  // and join() means that thread's post was made before the first settle().
  EXPECT_EQ(seen, (std::vector<std::string>{"posted", "started", "from another thread"}));
  EXPECT_EQ(base::pendingMainThreadWork(), 0u);
}

TEST_F(BaseTest, DispatchRunsInlineOnlyFromWorkTheContextIsRunning) {
  base::MainThreadContext context;
  std::vector<std::string> seen;
  // Called on the main thread, yet queued: being on the right thread isn't enough to run inline,
  // the context has to be in the middle of running work.
  asio::dispatch(context.executor(), [&] { seen.push_back("outside"); });
  EXPECT_TRUE(seen.empty()) << "a dispatch from outside the context ran inline";
  asio::post(context.executor(), [&] {
    // Here the context is running the outer handler, so the nested dispatch finishes before the
    // next statement adds "after". Were it queued, the last two entries would swap.
    asio::dispatch(context.executor(), [&] { seen.push_back("inline"); });
    seen.push_back("after");
  });
  settle();
  EXPECT_EQ(seen, (std::vector<std::string>{"outside", "inline", "after"}));
}

TEST_F(BaseTest, WorkLeftWhenTheContextGoesIsDroppedUnrun) {
  bool ran = false;
  {
    // The inner scope ends the context while its work is still queued; `ran` lives outside it, so
    // a late run would still have a valid place to show up.
    base::MainThreadContext context;
    asio::post(context.executor(), [&ran] { ran = true; });
    EXPECT_EQ(base::pendingMainThreadWork(), 1u);
  }
  // Turns the loop after the context is gone, which is when a leftover event could still run the
  // handler.
  settle();
  EXPECT_FALSE(ran);
  EXPECT_EQ(base::pendingMainThreadWork(), 0u);
}

TEST_F(BaseTest, ABurstOfChangesCostsOneRedrawAndOnlyWhatWasReadCounts) {
  kit::model::Observable<int> read{0};
  kit::model::Observable<int> unread{0};
  int draws = 0;
  int lastSeen = -1;
  base::Redraw redraw([&] {
    ++draws;
    lastSeen = read.get();
  });
  // Draws at once, without the event loop, and this first draw is what ties the redraw to `read`;
  // `unread` isn't touched by the callback.
  redraw.now();
  ASSERT_EQ(draws, 1);

  for (int i = 1; i <= 50; ++i) read.set(i);
  EXPECT_EQ(draws, 1) << "a redraw ran inside the change";
  settle();
  // One draw from now() plus one for all 50 changes; the value is read when the draw runs, so it
  // is 50 and not the 1 that caused the request.
  EXPECT_EQ(draws, 2);
  EXPECT_EQ(lastSeen, 50);

  unread.set(7);
  settle();
  EXPECT_EQ(draws, 2);

  // Still following after a redraw: the reads of each draw are recorded afresh.
  read.set(51);
  settle();
  EXPECT_EQ(draws, 3);
}

TEST_F(BaseTest, ARedrawPostedWhenItsOwnerGoesIsDropped) {
  // Posted for the next turn of the loop (a change a frame after the draw), or held for the
  // end of the frame (a change right after it): dropped either way.
  for (const bool frameLater : {true, false}) {
    SCOPED_TRACE(frameLater ? "posted" : "held");
    kit::model::Observable<int> value{0};
    int draws = 0;
    // Held by pointer so that the test can destroy it between the change and the draw it asked
    // for.
    auto redraw = std::make_unique<base::Redraw>([&] {
      ++draws;
      (void)value.get();
    });
    redraw->now();
    // Two frames let the frame of the first draw run out, so the change below isn't held back by
    // it.
    if (frameLater) runEventLoop(2 * static_cast<int>(base::Redraw::frame.count()));
    value.set(1);
    // No event loop turn lies between the change and this, so the redraw is still outstanding when
    // its owner goes.
    redraw.reset();
    // Waits longer than the one frame a draw may be held; a redraw that outlived its owner would
    // run here and make `draws` 2.
    runEventLoop(2 * static_cast<int>(base::Redraw::frame.count()));
    settle();
    EXPECT_EQ(draws, 1);
    EXPECT_EQ(base::pendingMainThreadWork(), 0u);
  }
}

// However fast changes come, two draws of a widget are a frame apart at least, and the last
// draw shows the last change, without a settle step to draw it.
TEST_F(BaseTest, AWidgetDrawsAtMostOnceAFrameAndEndsOnTheLastChange) {
  using Clock = std::chrono::steady_clock;
  kit::model::Observable<int> value{0};
  std::vector<Clock::time_point> drawn;
  int lastSeen = -1;
  base::Redraw redraw([&] {
    // Stamped at the start of each draw, so the gaps compared below run from start to start.
    drawn.push_back(Clock::now());
    lastSeen = value.get();
  });
  redraw.now();
  int changes = 0;
  // Six frames of constant changes, counted from the first draw, leave room for several draws
  // while far more changes than that are made.
  const Clock::time_point until = drawn.front() + 6 * base::Redraw::frame;
  while (Clock::now() < until) {
    value.set(++changes);
    // Turns the loop by hand after each change, so a due draw can happen between two changes.
    // Using settle() would draw outstanding changes and hide the pacing.
    QCoreApplication::processEvents();
  }
  // The last change may still be held for the end of its frame: up to 100 turns of 5 ms, half a
  // second, are allowed for it to be drawn.
  for (int round = 0; round < 100 && lastSeen != changes; ++round) runEventLoop(5);
  EXPECT_EQ(lastSeen, changes);
  EXPECT_GE(drawn.size(), 2u);
  EXPECT_LT(drawn.size(), static_cast<std::size_t>(changes)) << "a draw per change";
  // Starts at 1 to compare each draw with the one before it; the index printed on failure is that
  // of the later draw.
  for (std::size_t i = 1; i < drawn.size(); ++i) EXPECT_GE(drawn[i] - drawn[i - 1], base::Redraw::frame) << i;
  EXPECT_EQ(base::pendingMainThreadWork(), 0u);
}

TEST_F(BaseTest, OutsideTextStaysPlainAndNeverWidensALayout) {
  struct Case {
    const char* what;
    std::string text;
  };
  // One word with no place to break, far wider than the 300 pixels of the window, so a label
  // asking for its full width would push the layout out.
  const std::string longName(10000, 'W');
  const std::vector<Case> cases{
      {"markup", "<b>bold</b> <img src=\"x.png\"> &amp;"},
      {"bidi controls", "\u202Egnp.exe\u202C name \u2066isolated\u2069"},
      {"10,000 characters", longName},
      {"line breaks", "first\nsecond\rthird"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* label = new base::PlainLabel(c.text, base::Shown::asIs, &window);
    layout->addWidget(label);
    window.resize(300, 80);
    window.show();
    settle();
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_LE(window.width(), 300);
    // The hint is checked besides the width, since a label could ask for too much and still be
    // squeezed in this window.
    EXPECT_LE(label->sizeHint().width(), 400);
    EXPECT_FALSE(label->text().contains(u'\n'));
    // What is drawn is a prefix of the text (elided), never rewritten markup.
    QString shown = label->text();
    // The ellipsis is the label's own addition; with it removed, what remains has to be the
    // beginning of the full text.
    if (shown.endsWith(QChar(0x2026))) shown.chop(1);
    EXPECT_TRUE(label->fullText().startsWith(shown));
  }
}

TEST_F(BaseTest, AWrappingLabelBreaksALongWordAnywhereAndElidesItsLastLine) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  // The 2 caps the lines, and the 64 letters without a space can't fit in two of them at this
  // width. The second label is made without a cap.
  auto* title = new base::WrappingLabel(&window, 2);
  title->setPlain(std::string(64, 'W'));
  auto* sentence = new base::WrappingLabel(&window);
  sentence->setPlain("Drop files here to send them to " + std::string(64, 'W') + ".");
  layout->addWidget(title);
  layout->addWidget(sentence);
  layout->addStretch(1);
  window.resize(200, 400);
  window.show();
  settle();
  EXPECT_LE(window.width(), 200) << "no word widens the window";
  const QStringList lines = title->shownLines();
  ASSERT_EQ(lines.size(), 2) << "the title keeps to two lines";
  EXPECT_TRUE(lines[1].endsWith(QChar(0x2026)));
  // The layout gave the label exactly the height it asks for at its final width, neither cutting a
  // line nor leaving a gap.
  EXPECT_EQ(title->height(), title->heightForWidth(title->width()));
  // Without a cap every character shows, the words as whole as the width allows.
  const QStringList all = sentence->shownLines();
  EXPECT_GT(all.size(), 2);
  // Spaces are taken out of both sides because one at a line break needn't appear in the shown
  // lines; all other characters have to match in order.
  EXPECT_EQ(all.join(QString()).remove(u' '), sentence->text().remove(u' '));
  EXPECT_TRUE(all.front().startsWith(QStringLiteral("Drop files")));
}

TEST_F(BaseTest, AFlowLayoutGoesOnOntoFurtherLinesWhereTheWidthRunsOut) {
  QWidget row;
  auto* flow = new base::FlowLayout(&row);
  flow->setTrailing(true);
  std::vector<QPushButton*> buttons;
  for (const char* text : {"Add Address…", "Paste Connection Details…", "Test Connection"}) {
    buttons.push_back(new QPushButton(QString::fromUtf8(text), &row));
    flow->addWidget(buttons.back());
  }
  // The hint is the width at which all three buttons stand side by side, so it serves as the wide
  // case.
  const int oneLine = flow->sizeHint().width();
  row.resize(oneLine, flow->heightForWidth(oneLine));
  row.show();
  settle();
  EXPECT_EQ(buttons[0]->y(), buttons[2]->y()) << "room for all: one line";
  // The middle button has the longest text; 10 pixels more than it needs leave no room for a
  // second button beside it, so each takes a line.
  const int narrow = buttons[1]->sizeHint().width() + 10;
  row.resize(narrow, flow->heightForWidth(narrow));
  settle();
  for (QPushButton* b : buttons) {
    EXPECT_TRUE(row.rect().contains(b->geometry())) << b->text().toStdString();
    // Wrapping must not be replaced by squeezing: a button keeps at least its hinted width.
    EXPECT_GE(b->width(), b->sizeHint().width());
    // A line of one button stands at the trailing edge.
    EXPECT_EQ(b->geometry().right(), row.rect().right()) << b->text().toStdString();
  }
  EXPECT_LT(buttons[0]->y(), buttons[1]->y());
  EXPECT_LT(buttons[1]->y(), buttons[2]->y());
}

// A widget as high as its width asks, noting every width it is asked at.
class WidthProbe : public QWidget {
public:
  // The size policy carries the height-for-width flag too, in agreement with hasHeightForWidth()
  // below.
  WidthProbe() {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  QSize sizeHint() const override { return {120, 40}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    // Notes the width as it was asked, before the clamp in the next line, so a zero or negative
    // question is recorded as well.
    asked.insert(width);
    // The height depends steeply on the width, so a layout using the wrong one shows: 400 wide
    // gives 1040, 200 wide gives 2040. The max() keeps a width of 0 from dividing by zero.
    return 40 + 400000 / std::max(width, 1);
  }
  // Mutable because heightForWidth() is const; a set, since the test cares which widths were asked
  // and not how often.
  mutable std::set<int> asked;
};

// A page as the transfers page stands: a scroll area, a canvas, a section with a title wider
// than the probe's hint, and the probe, each level a widget of its own.
struct ProbedPage {
  QWidget page;
  // Made without a parent; adding it to the section's layout in make() gives it one, and the page
  // then deletes it with its other children.
  WidthProbe* probe = new WidthProbe;
  QLabel* title = nullptr;

  // `Level` is the class of the canvas and the section, so the same page can be built from two
  // widget classes and compared.
  template <typename Level>
  static std::unique_ptr<ProbedPage> make() {
    auto made = std::make_unique<ProbedPage>();
    auto* outer = new QVBoxLayout(&made->page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(&made->page);
    // Makes the canvas follow the width of the scroll area, so resizing the page reaches the
    // probe.
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll);
    auto* canvas = new Level(scroll);
    auto* column = new QVBoxLayout(canvas);
    column->setContentsMargins(24, 24, 24, 24);
    auto* section = new Level(canvas);
    auto* stack = new QVBoxLayout(section);
    made->title = new QLabel(QStringLiteral("A title wider than the probe asks to be"), section);
    stack->addWidget(made->title);
    stack->addWidget(made->probe);
    column->addWidget(section);
    column->addStretch(1);
    scroll->setWidget(canvas);
    // The two 24 pixel margins leave the section at most 372 of these 420, where the probe alone
    // wants 1115 or more, so the content is far higher than the page and has to scroll.
    made->page.resize(420, 300);
    made->page.show();
    settle();
    return made;
  }
};

TEST_F(BaseTest, AHeightForItsWidthIsAskedOnlyAtTheWidthTheWidgetStandsAt) {
  const std::unique_ptr<ProbedPage> ours = ProbedPage::make<base::HeightAtWidthWidget>();
  // The reference: plain QWidget levels, laid out by Qt's own size hints.
  const std::unique_ptr<ProbedPage> qts = ProbedPage::make<QWidget>();
  // What the layouts place is what they place with Qt's own hints.
  EXPECT_EQ(ours->probe->geometry(), qts->probe->geometry());
  EXPECT_EQ(ours->title->geometry(), qts->title->geometry());
  EXPECT_EQ(ours->probe->parentWidget()->geometry(), qts->probe->parentWidget()->geometry());
  // A change of the probe's height asks for it again at the width it stands at alone, however
  // the page's width changes.
  for (const int width : {420, 360, 500}) {
    ours->page.resize(width, 300);
    qts->page.resize(width, 300);
    settle();
    // Cleared after the resize has settled, so that the set holds just the questions that
    // updateGeometry() causes.
    ours->probe->asked.clear();
    ours->probe->updateGeometry();
    settle();
    // Equality with a set of one rules out both extra widths and no question at all, which would
    // mean that the change went unnoticed.
    EXPECT_EQ(ours->probe->asked, std::set<int>{ours->probe->width()}) << width;
    EXPECT_EQ(ours->probe->geometry(), qts->probe->geometry()) << width;
  }
}

TEST_F(BaseTest, SafeTextDropsDirectionMarksWhereTheUserDecidesWhomToTrust) {
  const std::string name = "\u202Egnp.exe\u202C Alice";
  EXPECT_TRUE(base::plainText(name, base::Shown::asIs).contains(QChar(0x202E)));
  EXPECT_FALSE(base::plainText(name, base::Shown::safe).contains(QChar(0x202E)));
  QLabel label;
  // Set to rich text first, so the check below proves that setPlainText() switches the format and
  // doesn't rely on the label's default.
  label.setTextFormat(Qt::RichText);
  base::setPlainText(label, "<i>Bob</i>");
  EXPECT_EQ(label.textFormat(), Qt::PlainText);
  EXPECT_EQ(label.text(), QStringLiteral("<i>Bob</i>"));
}

TEST_F(BaseTest, ASheetIgnoresEscAndTheCloseButtonAndClosesOnlyFromTheModel) {
  QWidget window;
  window.show();
  auto* sheet = new base::Sheet(&window);
  sheet->open();
  settle();
  ASSERT_TRUE(sheet->isVisible());

  // Three ways a dialog is usually dismissed, one after another; the sheet has to withstand all of
  // them before closeFromModel() is tried.
  QTest::keyClick(sheet, Qt::Key_Escape);
  sheet->close();
  sheet->reject();
  settle();
  EXPECT_TRUE(sheet->isVisible());

  sheet->closeFromModel();
  settle();
  EXPECT_FALSE(sheet->isVisible());
}

// While a sheet shows, the window under it takes no click nor key, but its menu bar opens
// and Quit's shortcut works from the sheet.
TEST_F(BaseTest, ASheetLeavesTheWindowsMenuBarAndItsShortcutsInReach) {
  QMainWindow window;
  int quits = 0;
  QMenu* file = window.menuBar()->addMenu(QStringLiteral("&File"));
  QAction* quit = file->addAction(QStringLiteral("Quit"));
  quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
  // Application-wide, since the focus is in the sheet and not in the window that owns the menu
  // when the key is pressed.
  quit->setShortcutContext(Qt::ApplicationShortcut);
  QObject::connect(quit, &QAction::triggered, [&quits] { ++quits; });
  auto* behind = new QPushButton(QStringLiteral("Behind"));
  int pressed = 0;
  QObject::connect(behind, &QPushButton::clicked, [&pressed] { ++pressed; });
  window.setCentralWidget(behind);
  window.resize(600, 400);
  window.show();
  settle();
  // A QPointer turns null if the sheet is deleted on closing, which keeps the delete at the end of
  // the test harmless either way.
  QPointer<base::Sheet> sheet = new base::Sheet(&window);
  auto* inside = new QPushButton(QStringLiteral("Inside"), sheet);
  sheet->open();
  settle();

  QTest::mouseClick(behind, Qt::LeftButton);
  QTest::keyClick(behind, Qt::Key_Space);
  settle();
  EXPECT_EQ(pressed, 0) << "the window under the sheet takes no input";

  QTest::keyClick(inside, Qt::Key_Q, Qt::ControlModifier);
  settle();
  EXPECT_EQ(quits, 1) << "Quit's shortcut works from the sheet";

  // The item's rectangle is in the menu bar's own coordinates, as mouseClick() expects for that
  // widget.
  const QRect fileItem = window.menuBar()->actionGeometry(file->menuAction());
  QTest::mouseClick(window.menuBar(), Qt::LeftButton, {}, fileItem.center());
  settle();
  EXPECT_TRUE(file->isVisible()) << "the menu bar opens its menu";
  // Closes the popup before going on, since an open menu would take the mouse click meant for the
  // button.
  file->hide();

  sheet->closeFromModel();
  settle();
  QTest::mouseClick(behind, Qt::LeftButton);
  EXPECT_EQ(pressed, 1) << "the window takes input again once the sheet is gone";
  delete sheet.data();
}

// A screen reader walks the application's accessible children: a popover must be among them.
TEST_F(BaseTest, APopoverIsInTheApplicationsAccessibilityTree) {
  QWidget window;
  auto* anchor = new QPushButton(QStringLiteral("anchor"), &window);
  window.show();
  settle();
  QPointer<base::Popover> popover = new base::Popover(anchor, [] {});
  auto* field = new QCheckBox(QStringLiteral("Send to Dana"), popover);
  (new QVBoxLayout(popover))->addWidget(field);
  popover->open();
  settle();
  // A std::function so that the lambda can call itself. It searches depth first for the check box
  // inside the popover, so the popover's content must be reachable too; the depth limit of 12
  // bounds the walk.
  const std::function<bool(QAccessibleInterface*, int)> holds = [&](QAccessibleInterface* at, int depth) {
    if (!at || depth > 12) return false;
    if (at->object() == field) return true;
    for (int i = 0; i < at->childCount(); ++i) {
      if (holds(at->child(i), depth + 1)) return true;
    }
    return false;
  };
  EXPECT_TRUE(holds(QAccessible::queryAccessibleInterface(qApp), 0));

  // A press outside it closes it, as a click beside a popover does.
  QTest::mouseClick(anchor, Qt::LeftButton);
  settle();
  EXPECT_TRUE(popover.isNull());
}

TEST_F(BaseTest, APopoverDismissedByTheUserClearsItsStateOnceAndFromTheModelNot) {
  QWidget window;
  auto* anchor = new QLabel(QStringLiteral("anchor"), &window);
  window.show();
  settle();
  int dismissed = 0;
  QPointer<base::Popover> popover = new base::Popover(anchor, [&dismissed] { ++dismissed; });
  auto* field = new QCheckBox(QStringLiteral("first"), popover);
  (new QVBoxLayout(popover))->addWidget(field);
  popover->open();
  settle();
  EXPECT_TRUE(popover->isVisible());
  // Opening the popover has to place the focus on its first control, so the keyboard works in it
  // at once.
  EXPECT_EQ(popover->focusWidget(), field);
  popover->close();
  settle();
  EXPECT_EQ(dismissed, 1);
  EXPECT_TRUE(popover.isNull()) << "a closed popover is deleted";

  popover = new base::Popover(anchor, [&dismissed] { ++dismissed; });
  popover->open();
  settle();
  // The model already knows of this closing, so the callback must stay silent and the count stay
  // at the 1 of the first popover.
  popover->closeFromModel();
  settle();
  EXPECT_EQ(dismissed, 1);
}

TEST_F(BaseTest, AnAlertRunsTheChosenButtonsActionOrItsDismissalOnce) {
  QWidget window;
  window.show();
  std::vector<std::string> ran;
  auto open = [&] {
    // The title carries markup to go with the plain text check below, and each callback adds its
    // own word, so `ran` shows which ran and how often.
    return base::showAlert(&window, {"<b>Title</b>", "text",
                               {{"Quit Anyway", QMessageBox::DestructiveRole, [&] { ran.push_back("quit"); }},
                                {"Cancel", QMessageBox::RejectRole, [&] { ran.push_back("cancel"); }}},
                               [&] { ran.push_back("dismissed"); }});
  };
  QPointer<QMessageBox> box = open();
  settle();
  ASSERT_TRUE(box);
  EXPECT_TRUE(box->isVisible()) << "open() shows the alert without waiting";
  EXPECT_EQ(box->textFormat(), Qt::PlainText);
  auto* quit = findByName<QAbstractButton>(box, QStringLiteral("Quit Anyway"));
  ASSERT_NE(quit, nullptr);
  quit->click();
  settle();
  // The button's action alone: a "dismissed" beside it would mean that a choice also counted as a
  // dismissal.
  EXPECT_EQ(ran, std::vector<std::string>{"quit"});

  box = open();
  settle();
  // Esc counts as the button with the reject role, so "cancel" is added and the separate dismissal
  // stays unused.
  QTest::keyClick(box, Qt::Key_Escape);
  settle();
  EXPECT_EQ(ran, (std::vector<std::string>{"quit", "cancel"}));
}

TEST_F(BaseTest, ACheckBoxFollowsTheModelAndARefusedChangeLeavesTheOldValue) {
  UiWorld world;
  world.start();
  kit::model::AppModel& model = world.model();
  // The settings may be absent, hence the test before the dereference; without them the box reads
  // as off.
  auto visible = [&model] { return model.settings.get() && model.settings.get()->lanVisible; };
  const bool before = visible();
  base::FollowCheckBox box(
      "Visible on this network", visible,
      [&model](bool on) {
        kit::protocol::SettingsChange change;
        change.lanVisible = on;
        model.run(model.update(change));
      });
  box.show();
  settle();
  ASSERT_EQ(box.isChecked(), before);

  // Refuses one update_settings request, the one the next click sends; the second click below goes
  // through.
  world.service().refuseNext("update_settings", {"io", "disk full", std::nullopt});
  QTest::mouseClick(&box, Qt::LeftButton);
  settle();
  // A click toggles a check box by itself, so the box has to be set back to the model's value when
  // the change fails.
  EXPECT_EQ(box.isChecked(), before) << "a refused change moved the box";
  EXPECT_TRUE(model.problem.get().has_value());

  QTest::mouseClick(&box, Qt::LeftButton);
  settle();
  EXPECT_EQ(visible(), !before);
  EXPECT_EQ(box.isChecked(), !before);
}

TEST_F(BaseTest, AComboBoxShowsTheModelsValueUntilTheModelChanges) {
  kit::model::Observable<int> chosen{0};
  std::vector<int> requested;
  base::FollowComboBox box("Appearance", {"System", "Light", "Dark"}, [&] { return chosen.get(); },
                     [&](int index) { requested.push_back(index); });
  EXPECT_EQ(box.accessibleName(), QStringLiteral("Appearance"));
  box.show();
  settle();
  // Emits the signal of a user's choice, which hands index 2 to the callback without opening the
  // list.
  box.activated(2);
  settle();
  EXPECT_EQ(requested, std::vector<int>{2});
  EXPECT_EQ(box.currentIndex(), 0);
  // The callback just noted the request; this change of the observed value is what moves the box
  // to index 2.
  chosen.set(2);
  settle();
  EXPECT_EQ(box.currentIndex(), 2);
}

}  // namespace
}  // namespace marn::ui::test
