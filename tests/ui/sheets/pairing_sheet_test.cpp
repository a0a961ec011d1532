// The pairing sheet over the simulated service: one step per case of the flow, state that
// lives while its case lasts, and the keys that must never trust by accident.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>

#include "app/kit/strings/l10n.h"
#include "app/ui/sheets/choose_step.h"
#include "app/ui/sheets/pairing_sheet.h"
#include "app/ui/sheets/request_steps.h"
#include "tests/ui/sheets/sheet_fixture.h"

namespace marn::ui::test {
namespace {

using Flow = kit::model::PairingFlow;
using kit::strings::L10n;


// Each test drives the flow in one of two ways, by setting the model's pairing value directly or
// by letting the simulated service and the widgets change it. It then looks at the step on screen,
// the model and the calls that were made.
class PairingSheetTest : public SheetTest {
protected:
  // The flow is set before the sheet is built, so the first step drawn is already the wanted one.
  // Without an argument the sheet starts from what the model holds, for example after requested()
  // or askResetIdentity().
  void open(std::optional<Flow> flow = std::nullopt) {
    if (flow) world_.model().pairing.set(*flow);
    show(sheets::makePairingSheet(world_.context()));
    // The result is dropped on purpose, so that later checks look at the calls made by the test's
    // own actions and not at those from opening the sheet.
    calls();
  }
  // Looked up anew on each call because a change of case replaces the step; a stored pointer could
  // dangle.
  QWidget* step() const { return sheet_->findChild<sheets::Step*>(); }
  QString stepName() const { return step() ? step()->objectName() : QString(); }
  // Counts requests by method name, which lets a test show that a key press sent nothing by
  // comparing the count before and after.
  std::size_t requests(const std::string& method) {
    const std::vector<std::string> all = world_.service().requests();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), method));
  }
  // A pairing request from another computer, as the daemon sends it.
  void requested() {
    world_.model().addDevice();
    world_.settle();
    world_.service().simulatePairingRequest("Ben's Laptop", "linux", "lan");
    world_.settle();
  }
};

TEST_F(PairingSheetTest, EachCaseShowsItsStep) {
  struct Case {
    Flow flow;
    const char* step;
  };
  const std::vector<Case> cases = {
      {{Flow::Choose{}}, "ChooseStep"},
      {{Flow::Invitation{"marn1.abc", 2e9}}, "InvitationStep"},
      {{Flow::Paste{}}, "PasteStep"},
      {{Flow::ServiceInfo{}}, "ServiceInfoStep"},
      {{Flow::Code{"K7-42", 2e9, 300}}, "CodeStep"},
      {{Flow::CodeExpired{}}, "CodeExpiredStep"},
      {{Flow::EnterCode{}}, "EnterCodeStep"},
      {{Flow::ResetIdentity{false}}, "ResetIdentityStep"},
      {{Flow::Request{}}, "RequestStep"},
      {{Flow::Verify{}}, "VerifyStep"},
      {{Flow::Connecting{}}, "WaitingStep"},
      {{Flow::AwaitingApproval{}}, "WaitingStep"},
      {{Flow::ServiceOff{}}, "MessageStep"},
      {{Flow::ServiceUnavailable{}}, "MessageStep"},
      {{Flow::Done{}}, "MessageStep"},
      {{Flow::Failed{"Pairing failed", "No answer."}}, "MessageStep"},
  };
  // One sheet walks through the whole table, so this covers the switch from each case to the next
  // as well as the step that results. The width has to stay at 480 throughout.
  open(Flow{Flow::Choose{}});
  for (const Case& c : cases) {
    world_.model().pairing.set(c.flow);
    world_.settle();
    EXPECT_EQ(stepName(), c.step) << c.flow.value.index();
    EXPECT_EQ(sheet_->width(), 480);
  }
}

TEST_F(PairingSheetTest, AStepKeepsItsStateWithinItsCaseAndStartsAfreshFromAnother) {
  open(Flow{Flow::EnterCode{}});
  auto* field = find<QLineEdit>(q(L10n::enterTitle()));
  ASSERT_NE(field, nullptr);
  QTest::keyClicks(field, "ab 12");
  world_.model().pairing.set(Flow{Flow::EnterCode{"That code is not valid.", std::nullopt}});
  world_.settle();
  // The field is searched for again instead of reusing the pointer, so the check reads what is on
  // screen even if the step had been rebuilt.
  EXPECT_EQ(find<QLineEdit>(q(L10n::enterTitle()))->text(), "ab 12") << "a new error keeps the typed text";

  // The detour through Choose is needed: setting EnterCode over EnterCode would be the same case
  // and would keep "ab 12".
  world_.model().pairing.set(Flow{Flow::Choose{}});
  world_.settle();
  world_.model().pairing.set(Flow{Flow::EnterCode{}});
  world_.settle();
  EXPECT_EQ(find<QLineEdit>(q(L10n::enterTitle()))->text(), "") << "entering the case again starts afresh";

  // Two cases drawn by the same kind of step are two positions.
  world_.model().pairing.set(Flow{Flow::Connecting{}});
  world_.settle();
  // Watched rather than kept as an address: the new step may be made where the old one was.
  const QPointer<QWidget> connecting = step();
  ASSERT_FALSE(connecting.isNull());
  world_.model().pairing.set(Flow{Flow::AwaitingApproval{}});
  world_.settle();
  // QPointer turns null when its object is destroyed, so this proves that the old step is gone
  // although the new one has the same object name.
  EXPECT_TRUE(connecting.isNull()) << "the connecting step made way for a new one";
  EXPECT_EQ(stepName(), "WaitingStep");
}

TEST_F(PairingSheetTest, ARequestIsRejectedByReturnAndByEscAndApprovedOnlyByAClick) {
  // Return must be as harmless as Esc here: a key pressed by habit when the sheet pops up may
  // reject the other computer, but must not approve it.
  for (const int key : {int(Qt::Key_Return), int(Qt::Key_Escape)}) {
    requested();
    open();
    ASSERT_EQ(stepName(), "RequestStep");
    press(key);
    EXPECT_TRUE(called(calls(), "approve_pairing:false")) << key;
    EXPECT_FALSE(world_.model().pairing.get()) << "a rejection closes the sheet at once";
    // Each key needs a fresh request and a fresh sheet, so the old sheet is deleted before the
    // next round.
    delete sheet_.data();
  }
  requested();
  open();
  click(q(L10n::requestApprove()));
  EXPECT_TRUE(called(calls(), "approve_pairing:true"));
  EXPECT_EQ(stepName(), "VerifyStep");
}

TEST_F(PairingSheetTest, ReturnConfirmsTheCodeOnlyTwoSecondsAfterItAppeared) {
  requested();
  open();
  click(q(L10n::requestApprove()));
  ASSERT_EQ(stepName(), "VerifyStep");
  // Drops the approval call, so that the checks below see only what Return causes.
  calls();
  // 1.9 seconds is just short of the limit, and the further 0.1 below reaches exactly 2. The first
  // Return must have no lasting effect, or the second could not confirm.
  world_.advance(1.9);
  press(Qt::Key_Return);
  EXPECT_FALSE(called(calls(), "confirm_pairing:true")) << "armed too early";
  world_.advance(0.1);
  press(Qt::Key_Return);
  EXPECT_TRUE(called(calls(), "confirm_pairing:true"));
  ASSERT_TRUE(world_.model().pairing.get());
  ASSERT_TRUE(world_.model().pairing.get()->get<Flow::Verify>());
  // Confirming does not leave the Verify case; it only sets this flag, and the same step changes
  // its form.
  EXPECT_TRUE(world_.model().pairing.get()->get<Flow::Verify>()->confirmed);
  // The button still exists after confirming and is merely hidden, so the check is on visibility.
  // isVisibleTo asks about the state relative to the sheet, whether or not the sheet itself is
  // shown.
  EXPECT_FALSE(find<QPushButton>(q(L10n::pairMatch()))->isVisibleTo(sheet_)) << "the confirmed form offers only Cancel";
}

TEST_F(PairingSheetTest, ANewVerificationCountsItsTwoSecondsAfresh) {
  kit::protocol::PairingVerify first{.pairingId = "p1", .peerName = "Ben", .code = "123456", .codeDisplay = "123 456"};
  open(Flow{Flow::Verify{first, world_.model().now(), false}});
  // Three seconds are past the limit of two, so the first code is armed before the second one
  // arrives.
  world_.advance(3);
  auto* verify = static_cast<sheets::VerifyStep*>(step());
  EXPECT_TRUE(verify->armed());
  kit::protocol::PairingVerify second = first;
  second.pairingId = "p2";
  world_.model().pairing.set(Flow{Flow::Verify{second, world_.model().now(), false}});
  world_.settle();
  // Since the step object survives, its countdown has to restart from the new values. Otherwise a
  // code that has just appeared could be confirmed at once on the time of the previous one.
  ASSERT_EQ(step(), verify) << "the same case keeps its step";
  EXPECT_FALSE(verify->armed());
  // While unarmed the button must not be the default one either, because Return would trigger a
  // default button.
  EXPECT_FALSE(find<QPushButton>(q(L10n::pairMatch()))->isDefault());
  world_.advance(2);
  EXPECT_TRUE(verify->armed());
}

TEST_F(PairingSheetTest, ResetStepCancelsOnReturnAndEscAndResetsOnlyByClickWithTheShownChoice) {
  for (const int key : {int(Qt::Key_Return), int(Qt::Key_Escape)}) {
    world_.model().askResetIdentity();
    open();
    ASSERT_EQ(stepName(), "ResetIdentityStep");
    press(key);
    EXPECT_FALSE(world_.model().pairing.get()) << key;
    // rfind with position 0 matches only at the start of the string, so this rules out a reset
    // call with either argument.
    for (const std::string& call : calls()) EXPECT_EQ(call.rfind("reset_identity", 0), std::string::npos) << key;
    delete sheet_.data();
  }
  world_.model().askResetIdentity();
  open();
  // The radio button has to be chosen first, since the call carries the choice on screen:
  // forgetting is sent as false.
  find<QRadioButton>(q(L10n::macResetForget()))->click();
  click(q(L10n::resetConfirm()));
  EXPECT_TRUE(called(calls(), "reset_identity:false"));
}

TEST_F(PairingSheetTest, EnterCodeSubmitsAsTypedOnceAndIsLockedAfterRateLimited) {
  open(Flow{Flow::EnterCode{}});
  auto* field = find<QLineEdit>(q(L10n::enterTitle()));
  auto* go = find<QPushButton>(q(L10n::enterContinue()));
  QTest::keyClicks(field, " - -");
  EXPECT_FALSE(go->isEnabled());
  press(Qt::Key_Return);
  EXPECT_EQ(requests("pair_with_code"), 0u) << "nothing to send without a letter or digit";

  field->setText("k7 42");
  // Holding the answer keeps the step busy, which is the only time a second Return could send a
  // duplicate.
  world_.service().hold("pair_with_code");
  press(Qt::Key_Return);
  press(Qt::Key_Return);
  EXPECT_EQ(world_.service().waiting("pair_with_code"), 1u) << "a second Return while busy sends nothing";
  EXPECT_FALSE(go->isEnabled());
  world_.service().release("pair_with_code");
  world_.settle();

  // Too many attempts: the daemon refuses, and the model locks the step for a minute.
  world_.model().pairing.set(Flow{Flow::EnterCode{}});
  world_.settle();
  // The flow was set anew, so the field and its button are fetched again before use.
  field = find<QLineEdit>(q(L10n::enterTitle()));
  field->setText("k7 42");
  world_.service().refuseNext("pair_with_code", {"rate_limited", "", std::nullopt});
  press(Qt::Key_Return);
  ASSERT_TRUE(world_.model().pairing.get()->get<Flow::EnterCode>());
  ASSERT_TRUE(world_.model().pairing.get()->get<Flow::EnterCode>()->lockedUntil);
  field = find<QLineEdit>(q(L10n::enterTitle()));
  EXPECT_FALSE(field->isEnabled());
  EXPECT_FALSE(find<QPushButton>(q(L10n::commonPaste()))->isEnabled());
  EXPECT_FALSE(find<QPushButton>(q(L10n::enterContinue()))->isEnabled());
  const std::size_t before = requests("pair_with_code");
  // The key goes to the step itself because the field is disabled and would not take keyboard
  // input. Return handled at the level of the step must respect the lock too.
  QTest::keyClick(step(), Qt::Key_Return);
  world_.settle();
  EXPECT_EQ(requests("pair_with_code"), before) << "Return is ignored while locked";
  // The model's tick ends the lock; the step follows.
  world_.advance(61);
  world_.model().tick();
  world_.settle();
  // The pointer from before the lock is used on purpose: unlocking changes the same step and does
  // not build a new one.
  EXPECT_TRUE(field->isEnabled());
  EXPECT_TRUE(find<QPushButton>(q(L10n::enterContinue()))->isEnabled());
  EXPECT_TRUE(world_.model().pairing.get()->get<Flow::EnterCode>()->error) << "the red text stays";
}

TEST_F(PairingSheetTest, PasteIsTrimmedForACodeAndKeptWholeForAnInvitation) {
  QApplication::clipboard()->setText("  k7-42 \n");
  open(Flow{Flow::EnterCode{}});
  click(q(L10n::commonPaste()));
  EXPECT_EQ(find<QLineEdit>(q(L10n::enterTitle()))->text(), "k7-42");

  world_.model().pairing.set(Flow{Flow::Paste{}});
  world_.settle();
  auto* box = find<QPlainTextEdit>(q(L10n::addInvitationPlaceholder()));
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(find<QPushButton>(q(L10n::enterContinue()))->isEnabled());
  click(q(L10n::commonPaste()));
  // The blanks and the line break survive here, while the same clipboard text lost them in the
  // code field above.
  EXPECT_EQ(box->toPlainText(), "  k7-42 \n");
  EXPECT_TRUE(find<QPushButton>(q(L10n::enterContinue()))->isEnabled());
  box->setPlainText(" \n\t");
  EXPECT_FALSE(find<QPushButton>(q(L10n::enterContinue()))->isEnabled());
}

TEST_F(PairingSheetTest, InvitationAsksAgainOnlyForAnotherAddress) {
  // The expiry lies 600 seconds ahead of the model's clock, so the invitation is still valid
  // during the test.
  open(Flow{Flow::Invitation{"marn1.abc", world_.model().now() + 600}});
  auto* addresses = find<QComboBox>(q(L10n::inviteAddress()));
  ASSERT_NE(addresses, nullptr);
  ASSERT_GE(addresses->count(), 1);
  EXPECT_EQ(addresses->itemText(0), q(L10n::settingsNetworkInterfacesAll()));
  // activated is emitted by hand to stand for a user's pick. Qt sends it even when the chosen
  // entry is picked again, so the step itself has to tell whether the address changed.
  Q_EMIT addresses->activated(0);
  world_.settle();
  EXPECT_FALSE(called(calls(), "create_invitation")) << "the entry already chosen";
  // The second entry depends on the addresses the simulated service reports; with All alone there
  // is nothing else to pick.
  if (addresses->count() > 1) {
    Q_EMIT addresses->activated(1);
    world_.settle();
    EXPECT_TRUE(called(calls(), "create_invitation"));
  }
  // Return copies the invitation on screen, the new one where another address was chosen.
  press(Qt::Key_Return);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
            world_.model().pairing.get()->get<Flow::Invitation>()->text);
}

TEST_F(PairingSheetTest, MessageStepClosesOnReturnAndIgnoresEsc) {
  open(Flow{Flow::ServiceOff{}});
  std::vector<QString> order;
  for (auto* b : step()->findChildren<QPushButton*>()) {
    // Hidden buttons are skipped, so the list holds just what the user sees, in child order.
    if (b->isVisible()) order.push_back(b->text());
  }
  EXPECT_EQ(order, (std::vector<QString>{q(L10n::inviteOpenNetworkSettings()), q(L10n::addTitle()),
                                         q(L10n::commonClose())}));
  // Esc must leave the flow in place, which the Return that follows then ends.
  press(Qt::Key_Escape);
  EXPECT_TRUE(world_.model().pairing.get());
  press(Qt::Key_Return);
  EXPECT_FALSE(world_.model().pairing.get());
}

TEST_F(PairingSheetTest, NearbyWayFollowsVisibilityDiscoveryAndTheList) {
  world_.model().addDevice();
  world_.settle();
  open();
  // Counts on each call, because the rows change with the nearby list and the status.
  const auto pairButtons = [&] {
    int n = 0;
    for (auto* b : step()->findChildren<QPushButton*>()) n += b->text() == q(L10n::devicePair()) ? 1 : 0;
    return n;
  };
  // The first two share a name but differ in id and address, so merging rows by name would give 1
  // instead of 2. The third carries the id of a paired device and must be left out.
  world_.service().simulateNearby({{"n1", "Loft", {"192.168.1.70:47470"}, std::nullopt},
                                   {"n2", "Loft", {"192.168.1.71:47470"}, std::nullopt},
                                   {"n3", "Office PC", {"192.168.1.30:47470"}, std::string("paired-id")}});
  world_.settle();
  EXPECT_EQ(pairButtons(), 2) << "two computers of one name are two rows; a paired one is never listed";
  find<QPushButton>(q(L10n::devicePair() + " " + inSentence("Loft")))->click();
  world_.settle();
  EXPECT_TRUE(called(calls(), "pair_with_nearby"));

  world_.model().pairing.set(Flow{Flow::Choose{}});
  // A copy of the current status is changed in one field, so nothing but discovery can explain the
  // different view.
  kit::protocol::Status hidden = *world_.model().status.get();
  hidden.discoveryActive = false;
  world_.model().status.set(hidden);
  world_.settle();
  EXPECT_EQ(pairButtons(), 0) << "discovery refused hides the list";
  EXPECT_NE(find<QPushButton>(q(L10n::macOpenSystemSettings())), nullptr);

  // With no status at all the step falls back to the off view, whose button asks the service to
  // change its settings.
  world_.model().status.set(std::nullopt);
  world_.settle();
  click(q(L10n::addNearbyTurnOn()));
  EXPECT_TRUE(called(calls(), "update_settings"));
}

TEST_F(PairingSheetTest, ServiceInfoOpensUnderItsLink) {
  world_.model().addDevice();
  world_.settle();
  open();
  // The cast is unchecked and relies on the sheet having opened at the Choose case.
  auto* choose = static_cast<sheets::ChooseStep*>(step());
  EXPECT_FALSE(choose->showsService());
  click(q(L10n::serviceLearnMore()));
  EXPECT_TRUE(choose->showsService());
  auto* popover = sheet_->findChild<base::Popover*>();
  ASSERT_NE(popover, nullptr);
  EXPECT_EQ(popover->width(), 380);
  // Closing the popover must also reset the step's own flag, or the step would go on reporting it
  // as shown.
  popover->close();
  world_.settle();
  EXPECT_FALSE(choose->showsService());
}

TEST_F(PairingSheetTest, CancelEndsTheFlowAndClosesThePairingWindow) {
  world_.model().addDevice();
  world_.settle();
  open();
  ASSERT_EQ(stepName(), "ChooseStep");
  press(Qt::Key_Escape);
  EXPECT_FALSE(world_.model().pairing.get());
  // Clearing the flow in the model is not enough; the service has to be told as well, so that its
  // pairing window does not stay open.
  EXPECT_TRUE(called(calls(), "close_pairing"));
}

}  // namespace
}  // namespace marn::ui::test
