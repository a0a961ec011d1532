// The keys of every sheet step with the focus on each of its buttons. Return and Space on a
// focused button do what a click on it does; Esc does what it does with the focus on no
// button. The exceptions keep trust and destruction from a stray Return: a focused Approve
// ignores Return, "The Codes Match" takes it only once armed (and never in a guest sheet),
// "Reset Identity" never. Each press runs in a world of its own, and its outcome is what the
// model and the daemon saw: the calls made, the flows and offers left, the windows opened.
#include <filesystem>
#include <functional>
#include <set>

#include <gtest/gtest.h>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/kit/strings/l10n.h"
#include "app/ui/sheets/diagnostics_sheet.h"
#include "app/ui/sheets/guest_sheet.h"
#include "app/ui/sheets/pairing_sheet.h"
#include "app/ui/sheets/receive_sheet.h"
#include "app/ui/sheets/text_sheet.h"
#include "tests/ui/support/find.h"
#include "tests/ui/support/guest_steps.h"
#include "tests/ui/support/ui_world.h"

namespace marn::ui::test {
namespace {

namespace fs = std::filesystem;
using Flow = kit::model::PairingFlow;
using kit::model::GuestFlow;
using kit::strings::L10n;

QString q(const std::string& s) { return QString::fromStdString(s); }

// A sheet brought to one step the way a user gets there.
struct Scene {
  const char* name;
  std::function<base::Sheet*(UiWorld&)> open;
  // Buttons that Return on them must not press: the outcome stays as if nothing was pressed.
  std::set<std::string> keptFromReturn{};
};

void typeInto(base::Sheet* sheet, const QString& text) {
  if (auto* field = sheet->findChild<QPlainTextEdit*>()) field->setPlainText(text);
  if (auto* line = sheet->findChild<QLineEdit*>()) line->setText(text);
}

base::Sheet* pairing(UiWorld& world, Flow flow) {
  world.model().pairing.set(std::move(flow));
  return sheets::makePairingSheet(world.context());
}

base::Sheet* requested(UiWorld& world) {
  world.model().addDevice();
  world.settle();
  world.service().simulatePairingRequest("Ben's Laptop", "linux", "lan");
  world.settle();
  return sheets::makePairingSheet(world.context());
}

base::Sheet* verifying(UiWorld& world, double seconds) {
  base::Sheet* sheet = requested(world);
  world.run(world.model().answerRequest(true));
  world.advance(seconds);
  return sheet;
}

base::Sheet* guest(UiWorld& world, GuestFlow flow) {
  world.model().guest.set(std::move(flow));
  return sheets::makeGuestSheet(world.context());
}

// An invited guest, approved: both sides now compare the code.
std::string invitedGuest(UiWorld& world) {
  world.model().guestTransfer();
  const std::string id = guestAskedToJoin(world);
  world.run(world.model().answerGuest(true));
  return id;
}

base::Sheet* hostSession(UiWorld& world) {
  const std::string id = invitedGuest(world);
  world.run(world.model().confirmGuestCode(true));
  world.service().simulateGuestConfirmed(id);
  world.settle();
  base::Sheet* sheet = sheets::makeGuestSheet(world.context());
  return sheet;
}

fs::path receiveFolder() { return fs::path(::testing::TempDir()) / "sheet-keys"; }

base::Sheet* guestSessionWithOffer(UiWorld& world) {
  // Accepted files go to a folder of the test's, never the user's Downloads.
  kit::protocol::SettingsChange downloads;
  downloads.downloadDir = (receiveFolder() / "guest").string();
  world.run(world.model().update(downloads));
  const std::string id = guestSessionJoined(world);
  world.service().simulateGuestOffer(id, {"plan.pdf"}, 52000);
  world.settle();
  return sheets::makeGuestSheet(world.context());
}

base::Sheet* receiving(UiWorld& world, bool text) {
  const kit::protocol::TrustedDevice device = world.model().devices.get().front();
  // Into a folder of the test's, never the user's Downloads.
  world.run(world.model().setReceiveFolder((receiveFolder() / "in").string(), device));
  if (text) {
    world.service().simulateTextOffer(device.deviceId, "See you at 8.");
  } else {
    world.service().simulateOffer(device.deviceId, {"plan.pdf", "notes.txt"}, 1000);
  }
  world.settle();
  return sheets::makeReceiveSheet(world.context(), world.model().offers.get().back());
}

base::Sheet* textArrived(UiWorld& world) {
  kit::protocol::TransferInfo text;
  text.transferId = "t1";
  text.deviceName = "Anna";
  text.text = "See you at 8.";
  world.model().arrivedTexts.set({text});
  return sheets::makeTextSheet(world.context(), text);
}

std::vector<Scene> scenes() {
  const auto at = [](Flow flow) { return [flow](UiWorld& w) { return pairing(w, flow); }; };
  const auto guestAt = [](GuestFlow flow) { return [flow](UiWorld& w) { return guest(w, flow); }; };
  return {
      {"choose",
       [](UiWorld& w) {
         w.model().addDevice();
         w.settle();
         return sheets::makePairingSheet(w.context());
       }},
      {"invitation", [](UiWorld& w) {
         w.model().addDevice();
         w.run(w.model().createInvitation(kit::model::AppModel::invitationSeconds, std::nullopt));
         return sheets::makePairingSheet(w.context());
       }},
      {"paste", at(Flow{Flow::Paste{}})},
      {"service notice", at(Flow{Flow::ServiceInfo{kit::model::CodeAction::generate}})},
      {"code", at(Flow{Flow::Code{"K7Q-42M", 1795123000 + 200, 300}})},
      {"code expired", at(Flow{Flow::CodeExpired{}})},
      {"enter code", at(Flow{Flow::EnterCode{}})},
      {"reset identity", at(Flow{Flow::ResetIdentity{false}}), {L10n::resetConfirm()}},
      {"request", requested, {L10n::requestApprove()}},
      {"verify, code just shown", [](UiWorld& w) { return verifying(w, 0.5); }, {L10n::pairMatch()}},
      {"verify, armed", [](UiWorld& w) { return verifying(w, 2.5); }},
      {"waiting", at(Flow{Flow::Connecting{}})},
      {"service off", at(Flow{Flow::ServiceOff{}})},
      {"done", at(Flow{Flow::Done{}})},
      {"guest start", guestAt(GuestFlow{GuestFlow::Intro{}})},
      {"guest invitation by code",
       [](UiWorld& w) {
         w.model().guestTransfer();
         w.run(w.model().inviteGuest());
         return sheets::makeGuestSheet(w.context());
       }},
      {"guest invitation text",
       [](UiWorld& w) {
         w.model().guestTransfer();
         w.run(w.model().inviteGuestWithText());
         return sheets::makeGuestSheet(w.context());
       }},
      {"guest request",
       [](UiWorld& w) {
         w.model().guestTransfer();
         guestAskedToJoin(w);
         return sheets::makeGuestSheet(w.context());
       },
       {L10n::requestApprove()}},
      {"guest verify",
       [](UiWorld& w) {
         invitedGuest(w);
         return sheets::makeGuestSheet(w.context());
       },
       {L10n::pairMatch()}},
      {"guest expired", guestAt(GuestFlow{GuestFlow::Expired{}})},
      {"guest ended", guestAt(GuestFlow{GuestFlow::Ended{"The guest ended the session."}})},
      {"guest join", guestAt(GuestFlow{GuestFlow::Join{}})},
      {"guest waiting", guestAt(GuestFlow{GuestFlow::Connecting{}})},
      {"guest session, host", hostSession},
      {"guest session, guest with an offer", guestSessionWithOffer},
      {"receive files", [](UiWorld& w) { return receiving(w, false); }},
      {"receive a text", [](UiWorld& w) { return receiving(w, true); }},
      {"text", textArrived},
      {"diagnostics", [](UiWorld& w) { return sheets::makeDiagnosticsSheet(w.context(), [] {}); }},
  };
}

// The buttons a user can put the focus on: push and tool buttons that show and are enabled.
std::vector<QAbstractButton*> focusable(base::Sheet& sheet) {
  std::vector<QAbstractButton*> out;
  for (QAbstractButton* button : sheet.findChildren<QAbstractButton*>()) {
    if (!qobject_cast<QPushButton*>(button) && !qobject_cast<QToolButton*>(button)) continue;
    if (button->isVisibleTo(&sheet) && button->isEnabled()) out.push_back(button);
  }
  return out;
}

std::string flowName(UiWorld& world) {
  kit::model::AppModel& model = world.model();
  std::string out = "pairing ";
  out += model.pairing.get() ? std::to_string(model.pairing.get()->value.index()) : "none";
  out += ", guest ";
  out += model.guest.get() ? std::to_string(model.guest.get()->value.index()) : "none";
  out += ", offers " + std::to_string(model.offers.get().size());
  out += ", texts " + std::to_string(model.arrivedTexts.get().size());
  return out;
}

// What a user's press did, as the model and the daemon saw it.
struct Press {
  enum class Kind { none, click, key };
  Kind kind = Kind::none;
  int button = -1;
  Qt::Key key = Qt::Key_unknown;
};

class SheetKeysTest : public ::testing::Test {
protected:
  void TearDown() override { fs::remove_all(receiveFolder()); }

  // Opens the scene in a world of its own, does the press and tells what came of it.
  std::string outcome(const Scene& scene, Press press, std::vector<std::string>* names = nullptr) {
    UiWorld world;
    world.start();
    QPointer<base::Sheet> sheet = scene.open(world);
    sheet->show();
    world.settle();
    if (std::string(scene.name) == "paste") typeInto(sheet, QStringLiteral("marn1.abc"));
    if (std::string(scene.name) == "enter code") typeInto(sheet, QStringLiteral("K7Q42M"));
    if (std::string(scene.name) == "guest join") typeInto(sheet, QString::fromLatin1(kit::simulated::FakeMarnService::guestCode));
    world.settle();
    std::set<QWidget*> before;
    for (QWidget* top : QApplication::topLevelWidgets()) before.insert(top);
    const std::size_t seen = world.service().calls().size();

    const std::vector<QAbstractButton*> buttons = focusable(*sheet);
    if (names) {
      for (QAbstractButton* b : buttons) names->push_back(accessibleName(b).toStdString());
    }
    if (press.kind == Press::Kind::click) {
      buttons.at(static_cast<std::size_t>(press.button))->click();
    } else if (press.kind == Press::Kind::key) {
      QWidget* target = sheet.data();
      if (press.button >= 0) {
        target = buttons.at(static_cast<std::size_t>(press.button));
        target->setFocus(Qt::TabFocusReason);
      } else if (QWidget* focused = sheet->focusWidget()) {
        target = focused;
      }
      QTest::keyClick(target, press.key);
    }
    world.settle();

    const std::vector<std::string> all = world.service().calls();
    std::string out = "calls:";
    for (std::size_t i = seen; i < all.size(); ++i) out += " " + all[i];
    out += "; " + flowName(world) + "; windows:";
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (before.count(top) || !top->isVisible()) continue;
      out += std::string(" ") + top->metaObject()->className();
      top->hide();
      top->deleteLater();
    }
    delete sheet.data();
    world.settle();
    return out;
  }
};

TEST_F(SheetKeysTest, EveryStepWithTheFocusOnEachButton) {
  for (const Scene& scene : scenes()) {
    SCOPED_TRACE(scene.name);
    std::vector<std::string> names;
    const std::string untouched = outcome(scene, {}, &names);
    const std::string escape = outcome(scene, {Press::Kind::key, -1, Qt::Key_Escape});
    ASSERT_FALSE(names.empty());
    for (std::size_t i = 0; i < names.size(); ++i) {
      SCOPED_TRACE(names[i]);
      const int at = static_cast<int>(i);
      const std::string clicked = outcome(scene, {Press::Kind::click, at});
      const bool kept = scene.keptFromReturn.count(names[i]) > 0;
      EXPECT_EQ(outcome(scene, {Press::Kind::key, at, Qt::Key_Return}), kept ? untouched : clicked);
      EXPECT_EQ(outcome(scene, {Press::Kind::key, at, Qt::Key_Space}), clicked);
      EXPECT_EQ(outcome(scene, {Press::Kind::key, at, Qt::Key_Escape}), escape);
    }
  }
}

// What the steps do with the focus on no button, where trust and loss are at stake.
TEST_F(SheetKeysTest, WithTheFocusOnNoButtonTheStepsOwnRulesHold) {
  struct Case {
    const char* scene;
    Qt::Key key;
    std::string calls;
  };
  const std::vector<Case> cases = {
      {"request", Qt::Key_Return, "calls: approve_pairing:false"},
      {"request", Qt::Key_Escape, "calls: approve_pairing:false"},
      {"verify, code just shown", Qt::Key_Return, "calls:"},
      {"verify, armed", Qt::Key_Return, "calls: confirm_pairing:true"},
      {"reset identity", Qt::Key_Return, "calls:"},
      {"guest request", Qt::Key_Return, "calls: approve_pairing:false"},
      {"guest verify", Qt::Key_Return, "calls:"},
      {"receive files", Qt::Key_Escape, "calls: respond_offer:false"},
  };
  const std::vector<Scene> all = scenes();
  for (const Case& c : cases) {
    const auto scene = std::find_if(all.begin(), all.end(), [&](const Scene& s) { return s.name == std::string(c.scene); });
    ASSERT_NE(scene, all.end()) << c.scene;
    const std::string got = outcome(*scene, {Press::Kind::key, -1, c.key});
    EXPECT_EQ(got.substr(0, got.find(';')), c.calls) << c.scene << " " << c.key;
  }
}

}  // namespace
}  // namespace marn::ui::test
