// Files between the windows and a second real marn-cored: a file dropped on the device's send
// area arrives whole while its card shows progress and then completion, a text typed in the
// composer and sent from the chooser arrives, and a file the other sends, accepted in the
// receive sheet, arrives whole in the folder chosen there.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <QApplication>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "app/kit/strings/l10n.h"
#include "app/ui/base/sheet.h"
#include "app/ui/main/send_to_view.h"
#include "app/ui/main/text_composer.h"
#include "app/ui/main/transfer_state_lines.h"
#include "app/ui/main/transfers_view.h"
#include "app/ui/sheets/text_send_box.h"
#include "app/ui/widgets/send_area.h"
#include "app/ui/widgets/send_panel.h"
#include "tests/support/sandbox.h"
#include "tests/support/trusted_pair.h"
#include "tests/ui/support/daemon_shell.h"
#include "tests/ui/support/find.h"
#include "tests/ui/support/ui_world.h"
#include "tests/ui/support/window_of_pair.h"

namespace marn::ui::test {
namespace sending_e2e_test {

namespace fs = std::filesystem;

// Runs the windows' model and widgets against real daemons. A trusted pair is made in a sandbox,
// its daemon a is killed, and the app's shell is launched on a's data directory, so the window
// takes a's place with b as its peer. Drag events, key presses and clicks drive the widgets, and
// waitFor polls the model for the outcome. The result is then checked by comparing bytes on disk
// or by asking b's daemon. The receiving test runs the other way: b sends and the window answers.
TEST(RealDaemonSending, ADroppedFileArrivesWholeAndATypedTextArrives) {
  marn::test::Sandbox box;
  marn::test::TrustedPair pair(box.path());
  pair.accept_automatically();
  // Daemon a has to end before the shell takes over its data directory. The trust made by the pair
  // stays there, which is why b turns up in the app's device list.
  pair.kill(pair.a());
  DaemonShell app(pair.a().data_dir.string());
  app.shell().launch();
  // Being ready is not enough: the device list may still be empty then, and front() below needs an
  // element.
  ASSERT_TRUE(app.waitFor([&] { return app.model().phase.get().isReady() && !app.model().devices.get().empty(); }));
  base::Context context(app.model(), app.shell().router());
  const kit::protocol::TrustedDevice peer = app.model().devices.get().front();
  ASSERT_EQ(peer.deviceId, pair.b().device_id);

  // The page and the area share nothing but the context, so the card learns of the drop through
  // the model. Both are declared after app and context and are therefore destroyed before them.
  std::unique_ptr<QWidget> page(main::makeTransfersView(context, std::nullopt, nullptr));
  page->resize(820, 900);
  page->show();
  std::unique_ptr<QWidget> area(widgets::makeSendArea(context, peer, sheets::makeTextSendBox(context, peer, nullptr), nullptr));
  area->show();

  const fs::path file = box.path() / "outgoing" / "big.bin";
  fs::create_directories(file.parent_path());
  // 64U << 20 is 67,108,864 bytes. A tiny file could finish between two polls, and progressShown
  // would then stay false.
  marn::test::Sandbox::write_pseudo_random(file, 64U << 20, 11);
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
  // Qt delivers a drop only after the widget has accepted the drag, so the enter event goes first
  // and must be accepted. The events hold just a pointer to data, which has to outlive both calls.
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(area.get(), &enter);
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(area.get(), &drop);

  // The card's lines while it runs, and at its end.
  bool progressShown = false;
  // Looks for a state line with this text on any card and, on the way, notes whether a progress
  // line was seen. The note is never taken back, because the progress line may be gone by the poll
  // that finds the final state.
  auto cardShows = [&](const std::string& state) {
    for (main::TransferStateLines* lines : page->findChildren<main::TransferStateLines*>()) {
      for (const main::StateLine& line : lines->lines()) {
        progressShown = progressShown || line.kind == main::StateLine::Kind::progress;
        if (line.kind == main::StateLine::Kind::state && line.text == state) return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(app.waitFor([&] { return cardShows(kit::strings::L10n::stateCompleted()); }, 120000))
      << app.model().problem.get().value_or("no problem shown");
  EXPECT_TRUE(progressShown) << "the card showed the bytes moving";
  std::optional<fs::path> received;
  // The search goes by file name through all subfolders, so the test does not depend on where
  // below its download folder b puts the file.
  for (const auto& entry : fs::recursive_directory_iterator(pair.b().downloads)) {
    if (entry.path().filename() == "big.bin") received = entry.path();
  }
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(marn::test::Sandbox::read(*received), marn::test::Sandbox::read(file));

  // A text from the composer, through the chooser.
  std::unique_ptr<QWidget> composer(main::makeTextComposer(
      context, [] {}, nullptr));
  composer->show();
  const std::string text = "The door code is 7403";
  composer->findChild<QPlainTextEdit*>()->setPlainText(QString::fromStdString(text));
  // Ctrl+Return sends nothing yet: it leaves the text in sendRequest, from which the test builds
  // the chooser itself.
  QTest::keyClick(composer->findChild<QPlainTextEdit*>(), Qt::Key_Return, Qt::ControlModifier);
  ASSERT_TRUE(app.model().sendRequest.get().has_value());
  std::unique_ptr<QWidget> chooser(main::makeSendToView(context, *app.model().sendRequest.get(), nullptr));
  chooser->show();
  settle();
  // No box is ticked here. The chooser preselects the only trusted device, and without that the
  // button would be disabled and click() would do nothing.
  findByName<QPushButton>(chooser.get(), QString::fromStdString(kit::strings::L10n::sendToSend()))->click();
  ASSERT_TRUE(app.waitFor([&] {
    for (const kit::protocol::TransferInfo& t : app.model().transfers.get()) {
      // The dropped file is a completed transfer too, so isText() is needed to wait for the right
      // one.
      if (t.isText() && t.kind() == kit::protocol::TransferState::completed) return true;
    }
    return false;
  })) << app.model().problem.get().value_or("no problem shown");
  // The receiver lists a completed text of that size.
  const marn::test::Json listed = pair.b().daemon->request("list_transfers");
  bool arrived = false;
  for (const marn::test::Json& t : listed["result"]["transfers"]) {
    // All four conditions must hold for one entry. The size is in bytes, 21 for this text.
    arrived = arrived || (t["kind"] == "text" && t["direction"] == "receive" && t["state"] == "completed" &&
                          t["total_bytes"] == text.size());
  }
  EXPECT_TRUE(arrived) << listed.dump();
}

// The folder panel answers with `folder` while it lives, whatever a test asserts first.
struct ChosenFolder {
  // The chooser is static state of SendPanel. The lambda owns its copy of the folder and ignores
  // both arguments, so no dialog opens.
  explicit ChosenFolder(std::string folder) {
    widgets::SendPanel::setFolderChooser(
        [folder = std::move(folder)](const std::string&, const std::optional<std::string>&) { return folder; });
  }
  // Without this, the chooser would go on answering for later tests in the same process.
  ~ChosenFolder() { widgets::SendPanel::setFolderChooser(nullptr); }
};

// Searches afresh on each call, since sheets come and go while events run. Hidden sheets and those
// the model has closed can still be children of the window, so they are skipped. Null means there
// is no button to click now, which serves both to wait for the sheet and to see that it went.
QPushButton* sheetButton(DaemonShell& app, const std::string& label) {
  for (base::Sheet* sheet : app.shell().window().findChildren<base::Sheet*>(QStringLiteral("ReceiveSheet"))) {
    if (!sheet->isVisible() || sheet->closedByModel()) continue;
    auto* button = findByName<QPushButton>(sheet, QString::fromStdString(label));
    if (button != nullptr && button->isVisible() && button->isEnabled()) return button;
  }
  return nullptr;
}

TEST(RealDaemonReceiving, AFileAcceptedInTheReceiveSheetArrivesWholeInTheFolderChosenThere) {
  marn::test::Sandbox box;
  marn::test::TrustedPair pair(box.path());
  // The window's computer asks before it takes anything from the other.
  const marn::test::Json asks = pair.a().daemon->request(
      "set_device_receive_policy", marn::test::Json{{"device_id", pair.b().device_id}, {"policy", "ask"}});
  ASSERT_EQ(asks["ok"], true) << asks.dump();
  // The policy was set through a's own daemon, so a can be killed only after that request was
  // answered.
  pair.kill(pair.a());
  DaemonShell app(pair.a().data_dir.string());
  // A fatal failure inside a helper returns from the helper alone; this macro ends the test as
  // well.
  ASSERT_NO_FATAL_FAILURE(launchWindowOfPair(app, pair));

  const fs::path file = box.path() / "outgoing" / "report.bin";
  fs::create_directories(file.parent_path());
  marn::test::Sandbox::write_pseudo_random(file, 3U << 20, 5);
  const fs::path chosen = box.path() / "chosen";
  fs::create_directories(chosen);
  const ChosenFolder panel(chosen.string());
  const marn::test::Json sent =
      pair.b().daemon->request("send", marn::test::Json{{"paths", {file.string()}}, {"device_id", pair.a().device_id}});
  ASSERT_EQ(sent["ok"], true) << sent.dump();

  ASSERT_TRUE(app.waitFor([&] { return sheetButton(app, kit::strings::L10n::receiveAccept()) != nullptr; }))
      << app.model().problem.get().value_or("no problem shown");
  ASSERT_NE(sheetButton(app, kit::strings::L10n::commonChange()), nullptr);
  // The folder is changed before accepting, because accepting answers the sheet. Each button is
  // looked up anew for its click.
  sheetButton(app, kit::strings::L10n::commonChange())->click();
  sheetButton(app, kit::strings::L10n::receiveAccept())->click();

  ASSERT_TRUE(app.waitFor(
      [&] {
        for (const kit::protocol::TransferInfo& t : app.model().transfers.get()) {
          if (t.kind() == kit::protocol::TransferState::completed) return true;
        }
        return false;
      },
      60000))
      << app.model().problem.get().value_or("no problem shown");
  ASSERT_TRUE(fs::exists(chosen / "report.bin"));
  EXPECT_EQ(marn::test::Sandbox::read(chosen / "report.bin"), marn::test::Sandbox::read(file));
  EXPECT_TRUE(app.waitFor([&] { return sheetButton(app, kit::strings::L10n::receiveAccept()) == nullptr; }))
      << "the sheet went once answered";
}

}  // namespace sending_e2e_test
}  // namespace marn::ui::test
