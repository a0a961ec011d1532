// Two applications, each over its own real marn-cored, pair through their pairing sheets:
// one pastes the other's invitation, or its address; both sheets show the same code. And the
// application types the code a second real marn-cored offers through the test pairing service.
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include "app/kit/strings/l10n.h"
#include "app/ui/base/sheet.h"
#include "tests/support/daemon_process.h"
#include "tests/support/pairing_service.h"
#include "tests/ui/support/daemon_shell.h"
#include "tests/ui/support/find.h"
#include "tests/ui/support/sheet_geometry.h"
#include "tests/ui/support/ui_world.h"

namespace marn::ui::test {
namespace {

using Flow = kit::model::PairingFlow;
using kit::strings::L10n;

QString named(const std::string& text) { return QString::fromStdString(text); }

// The open pairing sheet over the application's window.
base::Sheet* pairingSheet(DaemonShell& app) {
  for (base::Sheet* sheet : app.shell().window().findChildren<base::Sheet*>(QStringLiteral("PairingSheet"))) {
    if (sheet->isVisible() && !sheet->closedByModel()) return sheet;
  }
  return nullptr;
}

QWidget* control(DaemonShell& app, const QString& name) {
  base::Sheet* sheet = pairingSheet(app);
  if (!sheet) return nullptr;
  for (QWidget* widget : sheet->findChildren<QWidget*>()) {
    if (widget->isVisible() && widget->isEnabled() && qobject_cast<QLabel*>(widget) == nullptr &&
        (accessibleName(widget) == name || widget->accessibleName() == name)) {
      return widget;
    }
  }
  return nullptr;
}

// Waits for the button in the app's sheet, as a user waits to see it, and clicks it.
bool clickWhenShown(DaemonShell& app, const std::string& label) {
  if (!app.waitFor([&] { return control(app, named(label)) != nullptr; })) return false;
  qobject_cast<QAbstractButton*>(control(app, named(label)))->click();
  return true;
}

template <typename Step>
bool shows(DaemonShell& app) {
  const std::optional<Flow>& flow = app.model().pairing.get();
  return flow && flow->get<Step>();
}

// The app's sheet, once it has redrawn, shows its step whole: as high as its content, every
// control inside it.
bool pairingSheetFitted(DaemonShell& app) {
  return app.waitFor([&] {
    base::Sheet* sheet = pairingSheet(app);
    return sheet && sheetFitProblem(*sheet).empty();
  });
}

class PairingEndToEnd : public ::testing::TestWithParam<bool> {};

TEST_P(PairingEndToEnd, PasteTheOthersInvitationOrAddressAndCompareEqualCodes) {
  const bool byAddress = GetParam();
  TwoDaemonShells both;
  ASSERT_TRUE(both.launch());
  DaemonShell& a = both.a;
  DaemonShell& b = both.b;
  ASSERT_TRUE(a.waitFor([&] { return a.model().status.get() && !a.model().status.get()->listenAddresses.empty(); }));

  // A opens itself for pairing and, by invitation, makes one in its sheet.
  a.model().addDevice();
  EXPECT_TRUE(pairingSheetFitted(a)) << "choose";
  std::string pasted;
  if (byAddress) {
    for (const std::string& address : a.model().status.get()->listenAddresses) {
      if (address.rfind("127.0.0.1:", 0) == 0) pasted = address;
    }
    ASSERT_FALSE(pasted.empty());
  } else {
    ASSERT_TRUE(clickWhenShown(a, L10n::deviceCreateInvitation()));
    ASSERT_TRUE(a.waitFor([&] { return shows<Flow::Invitation>(a); }));
    EXPECT_TRUE(pairingSheetFitted(a)) << "invitation";
    pasted = a.model().pairing.get()->get<Flow::Invitation>()->text;
  }

  b.model().addDevice();
  ASSERT_TRUE(clickWhenShown(b, L10n::addInvitationPaste()));
  ASSERT_TRUE(b.waitFor([&] { return control(b, named(L10n::addInvitationPlaceholder())) != nullptr; }));
  EXPECT_TRUE(pairingSheetFitted(b)) << "paste";
  qobject_cast<QPlainTextEdit*>(control(b, named(L10n::addInvitationPlaceholder())))
      ->setPlainText(QString::fromStdString(pasted));
  ASSERT_TRUE(clickWhenShown(b, L10n::enterContinue()));

  ASSERT_TRUE(a.waitFor([&] { return shows<Flow::Request>(a); }, 60000))
      << (shows<Flow::Failed>(b) ? b.model().pairing.get()->get<Flow::Failed>()->text : "");
  EXPECT_TRUE(pairingSheetFitted(a)) << "request";
  EXPECT_TRUE(pairingSheetFitted(b)) << "waiting for approval";
  ASSERT_TRUE(clickWhenShown(a, L10n::requestApprove()));
  ASSERT_TRUE(a.waitFor([&] { return shows<Flow::Verify>(a) && shows<Flow::Verify>(b); }, 60000));
  EXPECT_TRUE(pairingSheetFitted(a)) << "verify";
  EXPECT_TRUE(pairingSheetFitted(b)) << "verify";
  // The codes the two sheets show, as a screen reader reads them.
  const auto code = [](DaemonShell& app) {
    return QString::fromStdString(app.model().pairing.get()->get<Flow::Verify>()->verify.codeDisplay);
  };
  ASSERT_FALSE(code(a).isEmpty());
  EXPECT_EQ(code(a), code(b));
  // The sheets redraw on their own turn of the event loop.
  for (DaemonShell* app : {&a, &b}) {
    EXPECT_TRUE(app->waitFor([&] {
      base::Sheet* sheet = pairingSheet(*app);
      if (!sheet) return false;
      for (QLabel* label : sheet->findChildren<QLabel*>()) {
        if (label->isVisible() && label->text() == code(*app)) return true;
      }
      return false;
    }));
  }

  ASSERT_TRUE(clickWhenShown(a, L10n::pairMatch()));
  ASSERT_TRUE(clickWhenShown(b, L10n::pairMatch()));
  ASSERT_TRUE(a.waitFor([&] { return shows<Flow::Done>(a) && shows<Flow::Done>(b); }, 60000));
  EXPECT_TRUE(pairingSheetFitted(a)) << "done";
  EXPECT_TRUE(pairingSheetFitted(b)) << "done";
  const std::string idA = a.model().status.get()->deviceId;
  const std::string idB = b.model().status.get()->deviceId;
  EXPECT_EQ(a.model().pairing.get()->get<Flow::Done>()->device.deviceId, idB);
  EXPECT_EQ(b.model().pairing.get()->get<Flow::Done>()->device.deviceId, idA);
  ASSERT_TRUE(clickWhenShown(a, L10n::commonDone()));
  EXPECT_TRUE(a.waitFor([&] { return !a.model().pairing.get() && pairingSheet(a) == nullptr; }));
}

INSTANTIATE_TEST_SUITE_P(ByInvitationAndByAddress, PairingEndToEnd, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ByAddress" : "ByInvitation"; });

// The daemon's lines are read with blocking waits: each comes only once the window's side has
// done what the daemon waits on, so the window's event loop never stalls a step of its own.
TEST(PairingByCode, TheWindowTypesTheCodeAnotherCoreOffersThroughTheServiceAndBothCodesAgree) {
  using marn::test::Json;
  using namespace std::chrono_literals;
  marn::test::PairingService service;
  QTemporaryDir dataA;
  QTemporaryDir dataB;
  DaemonShell app(dataA.path().toStdString(), service.url());
  app.shell().launch();
  ASSERT_TRUE(app.waitFor([&] { return app.model().phase.get().isReady() && app.model().status.get(); }));

  marn::test::DaemonProcess other(marn::test::DaemonProcess::file_store_args(dataB.path().toStdString()));
  const std::string otherID = other.wait_ready()["status"]["device_id"].get<std::string>();
  const auto answered = [&](std::string_view method, const Json& params) {
    const Json response = other.request(method, params);
    EXPECT_EQ(response["ok"], true) << method << ": " << response.dump();
    return response.value("result", Json::object());
  };
  answered("update_settings", {{"pairing_service_enabled", true}, {"pairing_service_url", service.url()}});
  answered("create_pairing_code", Json::object());
  const std::optional<Json> offered = other.wait_event("pairing_code", 30s);
  ASSERT_TRUE(offered);
  const std::string code = (*offered)["data"]["code"];

  // The window has never used the service: its notice comes first, and Continue turns it on.
  app.model().addDevice();
  ASSERT_TRUE(clickWhenShown(app, L10n::addCodeEnter()));
  ASSERT_TRUE(app.waitFor([&] { return shows<Flow::ServiceInfo>(app); }));
  ASSERT_TRUE(clickWhenShown(app, L10n::enterContinue()));
  ASSERT_TRUE(app.waitFor([&] { return shows<Flow::EnterCode>(app); }))
      << (shows<Flow::Failed>(app) ? app.model().pairing.get()->get<Flow::Failed>()->text : "");
  ASSERT_TRUE(app.waitFor([&] { return control(app, named(L10n::enterTitle())) != nullptr; }));
  qobject_cast<QLineEdit*>(control(app, named(L10n::enterTitle())))->setText(QString::fromStdString(code));
  ASSERT_TRUE(clickWhenShown(app, L10n::enterContinue()));
  // The daemon took the code once the step leaves the entry.
  ASSERT_TRUE(app.waitFor([&] { return shows<Flow::Connecting>(app) || shows<Flow::AwaitingApproval>(app); }, 60000))
      << (shows<Flow::EnterCode>(app) ? app.model().pairing.get()->get<Flow::EnterCode>()->error.value_or("") : "");

  const std::optional<Json> request = other.wait_event("pairing_request", 30s);
  ASSERT_TRUE(request);
  const std::string otherPairing = (*request)["data"]["pairing_id"];
  answered("approve_pairing", {{"pairing_id", otherPairing}, {"approve", true}});
  ASSERT_TRUE(app.waitFor([&] { return shows<Flow::Verify>(app); }, 60000));
  const std::optional<Json> verify = other.wait_event("pairing_verify", 30s);
  ASSERT_TRUE(verify);
  const std::string shown = app.model().pairing.get()->get<Flow::Verify>()->verify.code;
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown, (*verify)["data"]["code"].get<std::string>());
  EXPECT_EQ(app.model().pairing.get()->get<Flow::Verify>()->verify.deviceId, otherID);

  ASSERT_TRUE(clickWhenShown(app, L10n::pairMatch()));
  answered("confirm_pairing", {{"pairing_id", otherPairing}, {"matches", true}});
  ASSERT_TRUE(app.waitFor([&] { return shows<Flow::Done>(app); }, 60000));
  EXPECT_EQ(app.model().pairing.get()->get<Flow::Done>()->device.deviceId, otherID);
  const std::optional<Json> finished = other.wait_event("pairing_finished", 30s);
  ASSERT_TRUE(finished);
  EXPECT_EQ((*finished)["data"]["ok"], true) << finished->dump();
  EXPECT_EQ((*finished)["data"]["device"]["device_id"], app.model().status.get()->deviceId) << finished->dump();
}

}  // namespace
}  // namespace marn::ui::test
