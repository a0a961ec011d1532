// The devices section over two real marn-cored, each under the application's real shell and
// paired through their models: the paired device in the window, a rename and a receive
// policy reaching the daemon's device list, Connect without a pairing service, Remove Trust,
// and the other side's state line once it meets the refusal.
#include <fstream>

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

#include "app/kit/strings/l10n.h"
#include "app/ui/main/device_detail.h"
#include "app/ui/main/device_list.h"
#include "app/ui/main/main_window.h"
#include "app/ui/main/transfer_operations.h"
#include "tests/ui/support/daemon_shell.h"
#include "tests/ui/support/find.h"
#include "tests/ui/support/ui_world.h"

namespace marn::ui::test {
namespace {

using kit::strings::L10n;
using kit::model::PairingFlow;

template <typename Step>
const Step* step(DaemonShell& app) {
  const std::optional<PairingFlow>& flow = app.model().pairing.get();
  return flow ? flow->get<Step>() : nullptr;
}

main::DeviceList* deviceList(main::MainWindow& window) {
  for (QListWidget* list : window.findChildren<QListWidget*>()) {
    if (auto* devices = dynamic_cast<main::DeviceList*>(list)) return devices;
  }
  return nullptr;
}

TEST(DevicesRealDaemon, APairedDeviceIsRenamedGivenAPolicyAndRemoved) {
  TwoDaemonShells both;
  ASSERT_TRUE(both.launch());
  DaemonShell& a = both.a;
  DaemonShell& b = both.b;

  // Paired as users do: an invitation made on one and pasted on the other.
  a.model().addDevice();
  a.model().run(a.model().createInvitation(600, std::nullopt));
  ASSERT_TRUE(a.waitFor([&] { return step<PairingFlow::Invitation>(a) != nullptr; }));
  const std::string invitation = step<PairingFlow::Invitation>(a)->text;
  b.model().addDevice();
  b.model().pasteInvitation();
  b.model().run(b.model().submitInvitation(invitation));
  ASSERT_TRUE(a.waitFor([&] { return step<PairingFlow::Request>(a) != nullptr; }));
  a.model().run(a.model().answerRequest(true));
  ASSERT_TRUE(a.waitFor([&] { return step<PairingFlow::Verify>(a) && step<PairingFlow::Verify>(b); }));
  a.model().run(a.model().confirmCode(true));
  b.model().run(b.model().confirmCode(true));
  ASSERT_TRUE(a.waitFor([&] { return step<PairingFlow::Done>(a) && step<PairingFlow::Done>(b); }));
  a.model().closePairing();
  b.model().closePairing();
  const std::string bId = b.model().status.get()->deviceId;

  // The device in A's window.
  a.model().section.set({kit::model::SidebarItem::Devices{}});
  a.shell().window().show();
  ASSERT_TRUE(a.waitFor([&] { return a.model().device(bId).has_value(); }));
  settle();
  main::DeviceList* list = deviceList(a.shell().window());
  ASSERT_NE(list, nullptr);
  ASSERT_NE(list->itemFor(bId), nullptr);
  list->setCurrentItem(list->itemFor(bId));
  settle();
  main::DeviceDetail* detail = nullptr;
  for (QWidget* w : a.shell().window().findChildren<QWidget*>()) {
    if (auto* d = dynamic_cast<main::DeviceDetail*>(w); d && d->deviceId() == bId) detail = d;
  }
  ASSERT_NE(detail, nullptr);

  // Rename: what the daemon lists is the trimmed name.
  detail->openRename();
  settle();
  auto* field = findByName<QLineEdit>(detail->renamePopover(), qtext(L10n::deviceRename()));
  ASSERT_NE(field, nullptr);
  field->setText("  Lab machine ");
  QTest::keyClick(field, Qt::Key_Return);
  a.model().run(a.model().reload());
  ASSERT_TRUE(a.waitFor([&] { return a.model().device(bId)->localName == "Lab machine"; }));

  // A receive policy the daemon keeps.
  auto* picker = detail->widget()->findChild<QComboBox*>();
  ASSERT_NE(picker, nullptr);
  const int ask = picker->findText(qtext(L10n::deviceReceivePolicyAsk()));
  ASSERT_GE(ask, 0);
  Q_EMIT picker->activated(ask);
  ASSERT_TRUE(a.waitFor([&] { return a.model().device(bId)->receivePolicy == "ask"; }));
  a.model().run(a.model().reload());
  ASSERT_TRUE(a.waitFor([&] { return kit::model::AppModel::receivePolicy(*a.model().device(bId)) == "ask"; }));
  // The picker moves once its redraw has run.
  EXPECT_TRUE(a.waitFor([&] { return picker->currentText() == qtext(L10n::deviceReceivePolicyAsk()); }));

  // Connect: these daemons have no pairing service, so Connect is offered disabled with the
  // reason in its place.
  QAbstractButton* connect = nullptr;
  for (QAbstractButton* button : detail->widget()->findChildren<QAbstractButton*>()) {
    if (button->isVisible() && button->text() == qtext(L10n::deviceConnect())) connect = button;
  }
  ASSERT_NE(connect, nullptr);
  ASSERT_TRUE(a.model().serviceBlock().has_value());
  EXPECT_FALSE(connect->isEnabled());
  bool reasonShown = false;
  for (QLabel* label : detail->widget()->findChildren<QLabel*>()) {
    reasonShown = reasonShown || (label->isVisible() && label->text() == qtext(*a.model().serviceBlock()));
  }
  EXPECT_TRUE(reasonShown);

  // Remove Trust, confirmed: gone from the window and the daemon's list.
  QAbstractButton* remove = nullptr;
  for (QAbstractButton* button : detail->widget()->findChildren<QAbstractButton*>()) {
    if (button->isVisible() && button->text() == qtext(L10n::deviceRemove())) remove = button;
  }
  ASSERT_NE(remove, nullptr);
  remove->click();
  settle();
  QMessageBox* question = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) question = box;
  }
  ASSERT_NE(question, nullptr);
  for (QAbstractButton* button : question->buttons()) {
    if (button->text() == qtext(L10n::deviceRemoveConfirm())) button->click();
  }
  ASSERT_TRUE(a.waitFor([&] { return !a.model().device(bId).has_value(); }));
  a.model().run(a.model().reload());
  EXPECT_TRUE(a.waitFor([&] { return !a.model().device(bId) && list->itemFor(bId) == nullptr; }));

  // B still trusts A. Its first send is refused; from then on B's state line of A gives the
  // refusal where it said how A is reached, and the failed send carries it too.
  const std::string aId = a.model().status.get()->deviceId;
  b.model().section.set({kit::model::SidebarItem::Devices{}});
  b.model().selectedDevice.set(aId);
  b.shell().window().show();
  QTemporaryDir outgoing;
  const QString file = outgoing.filePath(QStringLiteral("plan.txt"));
  std::ofstream(file.toStdString()) << "the plan\n";
  main::startSend(b.model(), {file.toStdString()}, {aId});
  ASSERT_TRUE(b.waitFor(
      [&] {
        const std::optional<kit::protocol::TrustedDevice> shown = b.model().device(aId);
        return shown && shown->lastStatus == "not_trusted";
      },
      60000))
      << b.model().problem.get().value_or("no problem shown");
  EXPECT_TRUE(b.waitFor([&] {
    for (const kit::protocol::TransferInfo& t : b.model().transfers.get()) {
      if (t.deviceId == aId && t.error && t.error->code == "not_trusted") return true;
    }
    return false;
  }));
  settle();
  main::MainWindow& window = b.shell().window();
  QLabel* refusal = nullptr;
  ASSERT_TRUE(b.waitFor([&] {
    refusal = findByName<QLabel>(window.detail(), qtext(L10n::deviceRefused()));
    return refusal != nullptr && refusal->isVisible();
  }));
  for (const std::string& gone : {L10n::statusNotReachable(), L10n::statusLocalDirect(), L10n::deviceTrusted()}) {
    auto* label = findByName<QLabel>(window.detail(), qtext(gone));
    EXPECT_TRUE(label == nullptr || !label->isVisible()) << gone;
  }
  main::DeviceList* bList = deviceList(window);
  ASSERT_NE(bList, nullptr);
  ASSERT_NE(bList->itemFor(aId), nullptr);
  EXPECT_NE(findByName<QLabel>(bList->itemWidget(bList->itemFor(aId)), qtext(L10n::deviceRefused())), nullptr);
}

}  // namespace
}  // namespace marn::ui::test
