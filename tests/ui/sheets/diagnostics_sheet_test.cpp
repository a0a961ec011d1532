// The diagnostics sheet: one box per group in the order the groups first appear, the port
// its advice names, the report it copies, and Done.
#include <QApplication>
#include <QClipboard>

#include "app/kit/strings/l10n.h"
#include "app/ui/sheets/diagnostics_rules.h"
#include "app/ui/sheets/diagnostics_sheet.h"
#include <QLabel>
#include "tests/ui/sheets/sheet_fixture.h"

namespace marn::ui::test {
namespace {

using kit::strings::DiagnosticLine;
using Group = kit::strings::DiagnosticLine::Group;
using kit::strings::L10n;

// Checks the diagnostics in two layers: plain functions that group lines into boxes and write the
// advice, then the sheet that shows them for the simulated service. The sheet test works out the
// expected titles and report from the same model values with the same text functions, so it checks
// the wiring and not the wording.
DiagnosticLine diagnosticLine(Group group, std::string text) { return {std::move(group), DiagnosticLine::Mark::info, std::move(text)}; }

TEST(DiagnosticsRules, BoxesFollowTheFirstAppearanceOfTheirGroup) {
  const std::vector<sheets::DiagnosticBox> boxes =
      sheets::diagnosticBoxes({diagnosticLine(Group::local(), "a"), diagnosticLine(Group::thisComputer(), "b"), diagnosticLine(Group::local(), "c"),
                       diagnosticLine(Group::device("Ben"), "d"), diagnosticLine(Group::device("Ana"), "e"), diagnosticLine(Group::device("Ben"), "f")});
  ASSERT_EQ(boxes.size(), 4u);
  EXPECT_EQ(boxes[0].group, Group::local());
  ASSERT_EQ(boxes[0].lines.size(), 2u);
  EXPECT_EQ(boxes[0].lines[1].text, "c");
  EXPECT_EQ(boxes[1].group, Group::thisComputer());
  EXPECT_EQ(boxes[2].group, Group::device("Ben"));
  EXPECT_EQ(boxes[2].lines.size(), 2u);
  EXPECT_EQ(boxes[3].group, Group::device("Ana"));
}

TEST(DiagnosticsRules, AdviceNamesTheListeningPort) {
  kit::protocol::Diagnostics diagnostics;
  diagnostics.listening.port = 51234;
  kit::protocol::Status status;
  status.listenPort = 40001;
  // The port found by the diagnostics wins over the one in the status, and 47470 is used when
  // neither is there.
  EXPECT_EQ(sheets::advicePort(diagnostics, status), "51234");
  EXPECT_EQ(sheets::advicePort(std::nullopt, status), "40001");
  EXPECT_EQ(sheets::advicePort(std::nullopt, std::nullopt), "47470");
  const std::vector<std::string> advice = sheets::diagnosticAdvice("51234");
  ASSERT_EQ(advice.size(), 5u);
  EXPECT_EQ(advice[1], L10n::diagHowtoIpv6("51234"));
  EXPECT_EQ(advice[2], L10n::diagHowtoForward("51234"));
}

class DiagnosticsSheetTest : public SheetTest {};

TEST_F(DiagnosticsSheetTest, LoadsOnOpenCopiesTheReportAndClosesWithDone) {
  int done = 0;
  show(sheets::makeDiagnosticsSheet(world_.context(), [&done] { ++done; }));
  // No test code asks for diagnostics, so a value here shows that opening the sheet loaded them.
  ASSERT_TRUE(world_.model().diagnostics.get().has_value());
  const std::vector<DiagnosticLine> lines =
      kit::strings::DiagnosticText::lines(*world_.model().diagnostics.get(), world_.model().status.get());
  ASSERT_FALSE(lines.empty());
  // One box title per group, each once.
  for (const sheets::DiagnosticBox& box : sheets::diagnosticBoxes(lines)) {
    const QString title = q(kit::strings::DiagnosticText::title(box.group));
    int shown = 0;
    // Counting the labels catches a missing title as 0 and a repeated one as 2.
    for (QLabel* label : sheet_->findChildren<QLabel*>()) shown += label->text() == title ? 1 : 0;
    EXPECT_EQ(shown, 1) << title.toStdString();
  }
  click(q(L10n::diagCopy()));
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), kit::strings::DiagnosticText::report(lines));
  // Escape must not run the callback here; only Return presses Done.
  press(Qt::Key_Escape);
  EXPECT_EQ(done, 0);
  press(Qt::Key_Return);
  EXPECT_EQ(done, 1);
}

}  // namespace
}  // namespace marn::ui::test
