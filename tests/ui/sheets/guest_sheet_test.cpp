// The guest sheet over the simulated service: one step per case of the flow, the start
// step's gates, the keys that must never approve or confirm by accident, the verification
// code's look, and the session's send controls that exist only while it is ready.
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>

#include "app/kit/strings/l10n.h"
#include "app/ui/sheets/guest_rules.h"
#include "app/ui/sheets/guest_sheet.h"
#include "app/ui/sheets/guest_step.h"
#include "tests/ui/sheets/sheet_fixture.h"

namespace marn::ui::test {
namespace {

using kit::model::GuestFlow;
using kit::strings::L10n;

// Checks that the guest sheet follows the model's guest flow: each case of the flow maps to one
// step widget, recognised by its object name. Most tests set the flow directly; those for a
// request and for a live session reach it through the simulated service. Key presses are judged by
// the flow that remains and by the calls the service recorded. Tests that open several sheets
// delete each one before the next.
class GuestSheetTest : public SheetTest {
protected:
  // The flow is set before the sheet is made, so the sheet starts on the right step. The calls
  // made so far are read and dropped, which leaves later checks with what the test itself causes.
  void open(std::optional<GuestFlow> flow) {
    world_.model().guest.set(std::move(flow));
    show(sheets::makeGuestSheet(world_.context()));
    calls();
  }
  // An empty name means that the sheet holds no step at all.
  QString stepName() const {
    auto* step = sheet_->findChild<sheets::GuestStep*>();
    return step ? step->objectName() : QString();
  }
  QPushButton* button(const std::string& text) { return find<QPushButton>(q(text)); }
  // Joins the labels the user would see, one per line, for substring searches. Hidden ones are
  // left out, so a missing text can be checked as well.
  std::string labels() {
    std::string all;
    for (QLabel* label : sheet_->findChildren<QLabel*>()) {
      if (label->isVisibleTo(sheet_)) all += label->text().toStdString() + "\n";
    }
    return all;
  }
  // Describes a running session in the given state. By default this computer is the host and the
  // path is local.
  static GuestFlow active(std::string state, bool host = true, std::optional<std::string> path = "lan") {
    return {GuestFlow::Active{"Ben's Laptop", host, std::move(path), std::move(state), std::nullopt}};
  }
};

TEST_F(GuestSheetTest, EachCaseShowsItsStep) {
  struct Case {
    GuestFlow flow;
    const char* step;
  };
  const std::vector<Case> cases = {
      {{GuestFlow::Intro{}}, "GuestIntro"},
      {{GuestFlow::Inviting{"K7Q-42M", "https://pair.example/g/K7Q-42M", 2e9, 60}}, "GuestInvitation"},
      {{GuestFlow::InvitationText{"marn1.abc", 2e9}}, "GuestInvitationText"},
      {{GuestFlow::Request{"Ben's Laptop"}}, "GuestRequest"},
      {{GuestFlow::Expired{}}, "GuestExpired"},
      {{GuestFlow::Ended{"The guest ended the session."}}, "GuestEnded"},
      {{GuestFlow::Join{}}, "GuestJoin"},
      {{GuestFlow::Connecting{}}, "GuestWaiting"},
      {{GuestFlow::AwaitingApproval{}}, "GuestWaiting"},
      {{GuestFlow::Verify{"482915", "Ben's Laptop", false}}, "GuestVerify"},
      {active("ready"), "GuestSessionView"},
  };
  // The sheet is opened once and the flow then changes under it, so the loop also proves that one
  // step is properly replaced by the next. Connecting and awaiting approval share a step and
  // differ only in its text.
  open(GuestFlow{GuestFlow::Intro{}});
  for (const Case& c : cases) {
    world_.model().guest.set(c.flow);
    world_.settle();
    EXPECT_EQ(stepName(), QString::fromLatin1(c.step)) << c.step;
  }
  // Without a flow the sheet holds nothing, until the host closes it.
  world_.model().guest.set(std::nullopt);
  world_.settle();
  EXPECT_EQ(stepName(), QString());
}

TEST_F(GuestSheetTest, WaitingLineNamesWhoApproves) {
  EXPECT_EQ(sheets::guestWaitingText({GuestFlow::Connecting{}}), L10n::stateConnecting());
  EXPECT_EQ(sheets::guestWaitingText({GuestFlow::AwaitingApproval{}}), L10n::stateAwaitingApproval());
  // With a known name the line says who has to approve; without one it stays general.
  EXPECT_EQ(sheets::guestWaitingText({GuestFlow::AwaitingApproval{"Ben"}}), L10n::enterWaiting(inSentence("Ben")));
}

TEST_F(GuestSheetTest, StartButtonsFollowWhatTheCoreOffers) {
  open(GuestFlow{GuestFlow::Intro{}});
  // The simulated core offers guest sessions; the pairing service decides about codes.
  const bool codes = !world_.model().guestCodeBlock();
  EXPECT_TRUE(button(L10n::guestJoin())->isEnabled());
  EXPECT_TRUE(button(L10n::guestInviteText())->isEnabled());
  EXPECT_EQ(button(L10n::guestInvite())->isEnabled(), codes);

  // The new feature list lacks guest sessions, so all three ways to start are disabled and a note
  // says why.
  world_.model().features.set({kit::protocol::MarnFeature::text});
  world_.settle();
  EXPECT_FALSE(button(L10n::guestJoin())->isEnabled());
  EXPECT_FALSE(button(L10n::guestInviteText())->isEnabled());
  EXPECT_FALSE(button(L10n::guestInvite())->isEnabled());
  EXPECT_NE(labels().find(L10n::macGuestNotYet()), std::string::npos);
  // Return presses nothing that is disabled; Esc still closes.
  press(Qt::Key_Return);
  EXPECT_EQ(stepName(), QString("GuestIntro"));
  EXPECT_TRUE(calls().empty());
  press(Qt::Key_Escape);
  EXPECT_FALSE(world_.model().guest.get().has_value());
  EXPECT_TRUE(calls().empty());
}

TEST_F(GuestSheetTest, RequestIsRejectedByReturnAndByEscape) {
  // Both keys have to end in a refusal, so that a stray key press does not let a guest in. The
  // request is made anew for each key, since answering uses it up.
  for (const int key : {Qt::Key_Return, Qt::Key_Escape}) {
    // A guest asks through the simulated service, after an invitation by text.
    open(GuestFlow{GuestFlow::Intro{}});
    click(q(L10n::guestInviteText()));
    const std::optional<std::string> id = world_.service().waitingGuestInvitation();
    ASSERT_TRUE(id);
    world_.service().simulateGuestJoined(*id, "Dana's Laptop");
    world_.settle();
    ASSERT_EQ(stepName(), QString("GuestRequest")) << key;
    // Drops the calls that led up to the request, so the refusal below can only come from the key.
    calls();
    press(key);
    EXPECT_FALSE(world_.model().guest.get().has_value()) << key;
    EXPECT_TRUE(called(calls(), "approve_pairing:false")) << key;
    // The next round opens its own sheet, so this one goes first.
    delete sheet_.data();
  }
}

TEST_F(GuestSheetTest, ExpiredAndEndedSteps) {
  open(GuestFlow{GuestFlow::Ended{"The guest ended the session."}});
  // Escape leaves the ended step standing, so the reason stays on screen until Return dismisses
  // it. An expired invitation does close on Escape.
  press(Qt::Key_Escape);
  EXPECT_EQ(stepName(), QString("GuestEnded"));
  press(Qt::Key_Return);
  EXPECT_FALSE(world_.model().guest.get().has_value());

  delete sheet_.data();
  open(GuestFlow{GuestFlow::Expired{}});
  press(Qt::Key_Escape);
  EXPECT_FALSE(world_.model().guest.get().has_value());
}

TEST_F(GuestSheetTest, VerifyCodeInTwoGroupsAndNoReturn) {
  struct Case {
    std::string code, shown, spoken;
  };
  // Only the six digits are split, into 482 and 915; five digits, or a code with letters and a
  // dash, are shown unchanged. The spoken form puts a space between all characters, so a screen
  // reader does not read the code as one number.
  for (const Case& c : std::vector<Case>{{"482915", "482 915", "4 8 2 9 1 5"},
                                         {"48291", "48291", "4 8 2 9 1"},
                                         {"K7Q-42M", "K7Q-42M", "K 7 Q - 4 2 M"}}) {
    EXPECT_EQ(sheets::groupedCode(c.code), c.shown) << c.code;
    EXPECT_EQ(sheets::spokenCode(c.code), c.spoken) << c.code;
  }
  open(GuestFlow{GuestFlow::Verify{"482915", "Ben's Laptop", false}});
  auto* code = sheet_->findChild<QLabel*>("GuestVerifyCode");
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->text(), QString("482 915"));
  EXPECT_EQ(code->accessibleName(), QString("4 8 2 9 1 5"));
  // Return must not confirm the code, because a match has to be a deliberate click.
  press(Qt::Key_Return);
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(button(L10n::pairMatch())->isEnabled());

  // The last value says that this side has confirmed. Both answers are then locked while the other
  // side is awaited, and Cancel remains as the way out.
  world_.model().guest.set(GuestFlow{GuestFlow::Verify{"482915", "Ben's Laptop", true}});
  world_.settle();
  EXPECT_FALSE(button(L10n::pairMatch())->isEnabled());
  EXPECT_FALSE(button(L10n::pairNoMatch())->isEnabled());
  EXPECT_TRUE(button(L10n::commonCancel())->isEnabled());
  EXPECT_NE(labels().find(L10n::guestVerifyWaiting(inSentence("Ben's Laptop"))), std::string::npos);
}

TEST_F(GuestSheetTest, JoinContinuesOnlyWithALetterOrDigit) {
  open(GuestFlow{GuestFlow::Join{}});
  auto* field = sheet_->findChild<QPlainTextEdit*>();
  ASSERT_NE(field, nullptr);
  // One letter or digit anywhere is enough: punctuation such as -.- is not, k7q is, and so is a
  // text over two lines. The last entry stays in the field for the check after the error.
  for (const auto& [typed, complete] : std::vector<std::pair<const char*, bool>>{
           {"", false}, {"   ", false}, {"-.-", false}, {"k7q", true}, {"marn1.abc\nline two", true}}) {
    field->setPlainText(QString::fromUtf8(typed));
    EXPECT_EQ(button(L10n::enterContinue())->isEnabled(), complete) << typed;
  }
  // The same case arrives again, now with an error, so the step must update in place; building it
  // anew would lose the field and what was typed.
  world_.model().guest.set(GuestFlow{GuestFlow::Join{L10n::guestJoinInvalid()}});
  world_.settle();
  // The typed text stays for correction under the error.
  EXPECT_EQ(field->toPlainText(), QString("marn1.abc\nline two"));
  EXPECT_NE(labels().find(L10n::guestJoinInvalid()), std::string::npos);
}

TEST_F(GuestSheetTest, HostSendsOnlyWhileTheSessionIsReady) {
  // The send controls exist in each of these states but work only in the first. The button to
  // continue appears for an interrupted session alone.
  for (const char* state : {"ready", "transferring", "connecting", "interrupted", "paused"}) {
    open(active(state));
    const bool ready = std::string(state) == "ready";
    for (const std::string& label : {L10n::sendChooseFiles(), L10n::sendChooseFolder(), L10n::textSendClipboard()}) {
      ASSERT_NE(button(label), nullptr) << label;
      EXPECT_EQ(button(label)->isEnabled(), ready) << state << " " << label;
    }
    // The field is filled, so a disabled send button can only be due to the state and not to an
    // empty text.
    sheet_->findChild<QPlainTextEdit*>()->setPlainText("The door code is 4711.");
    EXPECT_EQ(button(L10n::textPreviewTitle())->isEnabled(), ready) << state;
    EXPECT_EQ(button(L10n::guestContinue())->isVisibleTo(sheet_), std::string(state) == "interrupted") << state;
    delete sheet_.data();
  }
  // The guest side watches: no send controls at all.
  open(active("ready", false));
  // The controls are absent on this side and not just disabled, so the lookups return null.
  EXPECT_EQ(button(L10n::sendChooseFiles()), nullptr);
  EXPECT_EQ(sheet_->findChild<QPlainTextEdit*>(), nullptr);
  EXPECT_NE(labels().find(L10n::guestStateReadyGuest(inSentence("Ben's Laptop"))), std::string::npos);
}

TEST_F(GuestSheetTest, SessionStateLineAndPath) {
  struct Case {
    const char* state;
    std::optional<std::string> path;
    std::string line;
    std::optional<std::string> pathLabel;
  };
  // The path is named only where it is known and the session is past connecting: connecting over
  // the local network shows no path, and neither does a ready session without one.
  const std::vector<Case> cases = {
      {"ready", "lan", L10n::guestStateReady(), L10n::statusLocalDirect()},
      {"transferring", "wan", L10n::stateTransferring(), L10n::statusInternetDirect()},
      {"connecting", "lan", L10n::guestStateConnecting(), std::nullopt},
      {"ready", std::nullopt, L10n::guestStateReady(), std::nullopt},
  };
  for (const Case& c : cases) {
    open(active(c.state, true, c.path));
    const std::string shown = labels();
    EXPECT_NE(shown.find(c.line), std::string::npos) << c.state;
    // When no path is expected both labels must be missing, which a search for a single expected
    // label would not show.
    EXPECT_EQ(shown.find(L10n::statusLocalDirect()) != std::string::npos ||
                  shown.find(L10n::statusInternetDirect()) != std::string::npos,
              c.pathLabel.has_value())
        << c.state;
    if (c.pathLabel) EXPECT_NE(shown.find(*c.pathLabel), std::string::npos) << c.state;
    delete sheet_.data();
  }
}

TEST_F(GuestSheetTest, HostSendsTheClipboardAndATextToTheGuest) {
  // A running session through the simulated service: invited, joined, approved, confirmed.
  open(GuestFlow{GuestFlow::Intro{}});
  world_.run(world_.model().inviteGuest());
  const std::optional<std::string> id = world_.service().waitingGuestInvitation();
  ASSERT_TRUE(id);
  world_.service().simulateGuestJoined(*id, "Dana's Laptop");
  world_.settle();
  // The order follows the flow: the host approves the guest, confirms the code, and then the guest
  // confirms too. Only after both confirmations does the session step appear.
  world_.run(world_.model().answerGuest(true));
  world_.run(world_.model().confirmGuestCode(true));
  world_.service().simulateGuestConfirmed(*id);
  world_.settle();
  ASSERT_EQ(stepName(), QString("GuestSessionView"));
  ASSERT_TRUE(button(L10n::textSendClipboard())->isEnabled());
  calls();

  auto* held = new QMimeData;
  held->setText("The door code is 4711.");
  QApplication::clipboard()->setMimeData(held);
  click(q(L10n::textSendClipboard()));
  QPushButton* send = nullptr;
  // The preview opens as a window of its own, outside the sheet, so the send button is searched in
  // all visible top-level windows.
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (!widget->isVisible()) continue;
    for (QPushButton* b : widget->findChildren<QPushButton*>()) {
      if (b->text() == q(L10n::macClipboardSendTo(inSentence("Dana's Laptop")))) send = b;
    }
  }
  ASSERT_NE(send, nullptr);
  send->click();
  world_.settle();
  EXPECT_TRUE(called(calls(), "guest_send"));

  // The typed text empties at once, before the send.
  auto* field = sheet_->findChild<QPlainTextEdit*>();
  field->setPlainText("   ");
  EXPECT_FALSE(button(L10n::textPreviewTitle())->isEnabled());
  field->setPlainText("See you at 8.");
  click(q(L10n::textPreviewTitle()));
  EXPECT_TRUE(field->toPlainText().isEmpty());
  EXPECT_TRUE(called(calls(), "guest_send"));
}

TEST_F(GuestSheetTest, OfferTitles) {
  kit::protocol::Offer files;
  files.topLevel = {"a", "b", "c"};
  // Of three names only the first two make up the title, giving a and b joined by a comma.
  EXPECT_EQ(sheets::guestOfferTitle(files), inSentence("a") + ", " + inSentence("b"));
  kit::protocol::Offer text;
  text.transfer.payload = "text";
  text.topLevel = {"ignored"};
  // A text offer gets the general title for texts, and its list of names is ignored.
  EXPECT_EQ(sheets::guestOfferTitle(text), L10n::macTextTitle());
}

}  // namespace
}  // namespace marn::ui::test
