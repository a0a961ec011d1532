// The sheets as a user meets them: a sheet opens at its first step, then the flows move it on
// while it stays open. After every step change and every change of a step's content the sheet
// is as high as what it shows, and every control it shows lies whole inside it.
#include <algorithm>

#include <QPlainTextEdit>
#include <QLabel>
#include <QProgressBar>

#include "app/kit/strings/l10n.h"
#include "app/ui/sheets/guest_sheet.h"
#include "app/ui/sheets/pairing_sheet.h"
#include "app/ui/sheets/step_frame.h"
#include "tests/ui/sheets/sheet_fixture.h"
#include "tests/ui/support/sheet_geometry.h"

namespace marn::ui::test {
namespace {

using Flow = kit::model::PairingFlow;
using kit::model::GuestFlow;
using kit::strings::L10n;

// Reads the current step from the sheet by its object name, so a test can follow the flow and
// check the fit after each move.
class SheetFitTest : public SheetTest {
protected:
  QString stepName() const {
    auto* step = sheet_->findChild<sheets::StepFrame*>();
    // Without a step the name is empty, which matches no expected step and fails the comparison
    // instead of crashing.
    return step ? step->objectName() : QString();
  }

  // The open sheet after a change: 480 wide, as high as what it shows (well more than the
  // empty strip of its margins), its step shown, and every control whole inside it.
  void expectFitted(const char* when) {
    // The checks below run many times in one test; the trace tells which change a failure belongs
    // to.
    SCOPED_TRACE(when);
    ASSERT_TRUE(sheet_);
    auto* step = sheet_->findChild<sheets::StepFrame*>();
    ASSERT_NE(step, nullptr);
    EXPECT_TRUE(step->isVisible());
    EXPECT_EQ(sheet_->width(), 480);
    EXPECT_GT(sheet_->height(), 100);
    EXPECT_EQ(sheetFitProblem(*sheet_), "");
  }

  void expectStep(const char* name) {
    // A wrong step ends this helper here, so the fit of an unexpected step is not reported on top.
    // The calling test goes on.
    ASSERT_EQ(stepName(), QString::fromLatin1(name));
    expectFitted(name);
  }

  // The flow has to exist in the model before the sheet is made, as the sheet shows the flow's
  // current step.
  void openPairing() {
    world_.model().addDevice();
    world_.settle();
    show(sheets::makePairingSheet(world_.context()));
    calls();
  }
  void openGuest() {
    world_.model().guestTransfer();
    show(sheets::makeGuestSheet(world_.context()));
    calls();
  }
};

TEST_F(SheetFitTest, ARequestApprovedGoesThroughItsCodeToTheTrustedMessage) {
  openPairing();
  expectStep("ChooseStep");
  // The id names this request again later, when the other side confirms.
  const std::string id = world_.service().simulatePairingRequest("Ben's Laptop", "linux", "lan");
  world_.settle();
  expectStep("RequestStep");
  click(q(L10n::requestApprove()));
  expectStep("VerifyStep");
  // Unfolding changes the content but not the step, so only the fit is checked.
  click(q(L10n::pairDetails()));
  expectFitted("fingerprints unfolded");
  // One side's confirmation does not finish the pairing; the message step comes only after the
  // peer's.
  click(q(L10n::pairMatch()));
  expectFitted("confirmed, waiting for the other side");
  world_.service().simulatePeerConfirmed(id);
  world_.settle();
  expectStep("MessageStep");
}

TEST_F(SheetFitTest, ChoosingAnInvitationShowsIt) {
  openPairing();
  click(q(L10n::deviceCreateInvitation()));
  expectStep("InvitationStep");
}

TEST_F(SheetFitTest, AGeneratedCodeRunsOutIntoItsExpiredStep) {
  openPairing();
  click(q(L10n::addCodeGenerate()));
  // The notice may or may not come before the code; both ways lead to the code step.
  if (stepName() == "ServiceInfoStep") {
    expectFitted("the service's notice first");
    click(q(L10n::enterContinue()));
  }
  expectStep("CodeStep");
  const auto* code = world_.model().pairing.get()->get<Flow::Code>();
  ASSERT_NE(code, nullptr);
  // Moves the clock to 4 seconds past the expiry: with 300 seconds left it advances 304. The code
  // pointer reaches into the model's flow and is not used after this, because the tick replaces
  // that flow.
  world_.advance(code->expires - world_.model().now() + 4);
  world_.model().tick();
  world_.settle();
  expectStep("CodeExpiredStep");
  // From the expired step a new code comes directly, with no notice in between.
  click(q(L10n::codeNew()));
  expectStep("CodeStep");
}

TEST_F(SheetFitTest, TheChooseStepShowsTheNotWaitingLineOnceTheWindowClosed) {
  openPairing();
  // The window has to be open first, or the closing below would change nothing.
  ASSERT_TRUE(world_.model().pairingOpenUntil.get());
  // The time this computer waits for requests ran out while the step stayed open.
  world_.model().pairingOpenUntil.set(world_.model().now() - 1);
  world_.settle();
  // find gives null when no such button exists, so this check comes before the call on the result.
  ASSERT_NE(find<QAbstractButton>(q(L10n::macAddWaitAgain())), nullptr);
  EXPECT_TRUE(find<QAbstractButton>(q(L10n::macAddWaitAgain()))->isVisibleTo(sheet_));
  expectFitted("the window line turned into Wait Again");
  // With nobody nearby, the empty line and its hint come up in the open step.
  world_.service().simulateNearby({});
  world_.settle();
  ASSERT_NE(find<QAbstractButton>(q(L10n::macOpenSystemSettings())), nullptr);
  expectFitted("nobody nearby, with the hint");
  // A pairing the other computer does not wait for ends in its message, also fitted.
  world_.model().pairing.set(Flow{Flow::Failed{L10n::pairFailedTitle(), L10n::errorPairingClosed()}});
  world_.settle();
  expectStep("MessageStep");
}

TEST_F(SheetFitTest, AnInvitedGuestIsApprovedComparedAndItsSessionGrowsWithTheTypedText) {
  openGuest();
  expectStep("GuestIntro");
  click(q(L10n::guestInvite()));
  expectStep("GuestInvitation");
  // The later moves of the simulated guest, joining and confirming, need the id of this
  // invitation.
  const std::optional<std::string> id = world_.service().waitingGuestInvitation();
  ASSERT_TRUE(id);
  world_.service().simulateGuestJoined(*id, "Dana's Laptop");
  world_.settle();
  expectStep("GuestRequest");
  click(q(L10n::requestApprove()));
  expectStep("GuestVerify");
  click(q(L10n::pairMatch()));
  expectFitted("confirmed, waiting for the guest");
  world_.service().simulateGuestConfirmed(*id);
  world_.settle();
  expectStep("GuestSessionView");

  auto* field = sheet_->findChild<QPlainTextEdit*>();
  ASSERT_NE(field, nullptr);
  // Measured before typing: a field that only scrolled would still pass the fit check, but not the
  // growth check below.
  const int before = sheet_->height();
  field->setPlainText("one\ntwo\nthree\nfour");
  world_.settle();
  expectFitted("four typed lines");
  EXPECT_GT(sheet_->height(), before);
}

TEST_F(SheetFitTest, AJoiningGuestSeesItsSessionGrowWithEachOffer) {
  openGuest();
  click(q(L10n::guestJoin()));
  expectStep("GuestJoin");
  sheet_->findChild<QPlainTextEdit*>()->setPlainText(QString::fromLatin1(kit::simulated::FakeMarnService::guestCode));
  click(q(L10n::enterContinue()));
  expectStep("GuestWaiting");
  // The joining side has no invitation to ask the service for, so the id comes from the model's
  // own flow.
  const std::optional<std::string> id = world_.model().guestPairingID();
  ASSERT_TRUE(id);
  world_.service().simulateGuestApproved(*id);
  world_.settle();
  expectStep("GuestVerify");
  click(q(L10n::pairMatch()));
  // The session opens after both confirmations, this computer's click and then the other side's.
  world_.service().simulateGuestConfirmed(*id);
  world_.settle();
  expectStep("GuestSessionView");

  // The height of the session without offers, the base for the growth after two of them.
  const int before = sheet_->height();
  world_.service().simulateGuestOffer(*id, {"plan.pdf"}, 52000);
  world_.settle();
  expectFitted("one offer");
  world_.service().simulateGuestOffer(*id, {"Holiday 2026", "notes.txt"}, 7340032);
  world_.settle();
  expectFitted("two offers");
  EXPECT_GT(sheet_->height(), before);
  // Counts only Accept buttons that show. Two of them prove that the second offer joined the first
  // instead of replacing it.
  const QList<QPushButton*> buttons = sheet_->findChildren<QPushButton*>();
  EXPECT_EQ(std::count_if(buttons.begin(), buttons.end(),
                          [](QPushButton* b) { return b->isVisibleTo(b->window()) && b->text() == q(L10n::receiveAccept()); }),
            2);
}

TEST_F(SheetFitTest, ALongCodeShrinksToFitBesideCopyButNoFurtherThanSixtyPercent) {
  world_.model().pairing.set(Flow{Flow::Code{"K7Q-42M", world_.model().now() + 200, 300}});
  show(sheets::makePairingSheet(world_.context()));
  // The label shows the code with a space between its characters, so it has to be looked up in
  // that form.
  auto* code = find<QLabel>(q("K 7 Q - 4 2 M"));
  ASSERT_NE(code, nullptr);
  // The short code fits, so its size is the full one that the longer codes are measured against.
  const qreal full = code->font().pointSizeF();
  world_.model().pairing.set(Flow{Flow::Code{"605274-H3W-T9C-KPV-8XQ", world_.model().now() + 200, 300}});
  world_.settle();
  expectStep("CodeStep");
  // The label found earlier is read again: the step changes its text and font in place while it
  // stays open.
  EXPECT_LT(code->font().pointSizeF(), full);
  EXPECT_GE(code->font().pointSizeF(), full * 0.6);
  // Sixty characters do not fit even at the smallest size, so the font stops exactly at the limit:
  // a full size of 20 points would end at 12.
  world_.model().pairing.set(Flow{Flow::Code{std::string(60, '7'), world_.model().now() + 200, 300}});
  world_.settle();
  EXPECT_DOUBLE_EQ(code->font().pointSizeF(), full * 0.6);
}

TEST_F(SheetFitTest, WithLessMotionTheCountdownBarIsLeftOutAndTheStepClosesUp) {
  // Set before the sheet is made, so that its first layout already leaves the bar out.
  world_.context().desktop().reduceMotion.set(true);
  world_.model().pairing.set(Flow{Flow::Code{"K7Q-42M", world_.model().now() + 200, 300}});
  show(sheets::makePairingSheet(world_.context()));
  expectStep("CodeStep");
  // The height without the bar. Allowing motion again in the open sheet must make it higher, which
  // shows that no empty gap was kept for the bar.
  const int still = sheet_->height();
  for (QProgressBar* bar : sheet_->findChildren<QProgressBar*>()) EXPECT_FALSE(bar->isVisibleTo(sheet_));
  world_.context().desktop().reduceMotion.set(false);
  world_.settle();
  expectFitted("motion allowed again");
  EXPECT_GT(sheet_->height(), still);
}

}  // namespace
}  // namespace marn::ui::test
