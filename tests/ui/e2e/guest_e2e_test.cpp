// Two applications, each over its own real marn-cored, run a guest session through their
// guest sheets: one invites by text, the other joins with it, both compare the code, the host
// sends a file and a text, and ends the session from its sheet; the guest then reads the text
// in the text sheet and saves it.
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include "app/kit/strings/l10n.h"
#include "app/kit/strings/safe_text.h"
#include "app/ui/base/sheet.h"
#include "tests/ui/support/daemon_shell.h"
#include "tests/ui/support/find.h"
#include "tests/ui/support/sheet_geometry.h"

namespace marn::ui::test {
namespace {

namespace fs = std::filesystem;
using kit::model::GuestFlow;
using kit::strings::L10n;

base::Sheet* openSheetOf(DaemonShell& app, const char* name) {
  for (base::Sheet* sheet : app.shell().window().findChildren<base::Sheet*>(QString::fromLatin1(name))) {
    if (sheet->isVisible() && !sheet->closedByModel()) return sheet;
  }
  return nullptr;
}

template <typename T = QWidget>
T* guestControl(DaemonShell& app, const char* sheetName, const std::string& name) {
  base::Sheet* sheet = openSheetOf(app, sheetName);
  if (!sheet) return nullptr;
  for (T* widget : sheet->findChildren<T*>()) {
    if (widget->isVisible() && widget->isEnabled() &&
        (accessibleName(widget) == QString::fromStdString(name) || widget->accessibleName() == QString::fromStdString(name))) {
      return widget;
    }
  }
  return nullptr;
}

// Waits for the button in the app's sheet, as a user waits to see it, and clicks it.
bool pressIn(DaemonShell& app, const std::string& label, const char* sheet = "GuestSheet") {
  if (!app.waitFor([&] { return guestControl<QAbstractButton>(app, sheet, label) != nullptr; }, 60000)) return false;
  guestControl<QAbstractButton>(app, sheet, label)->click();
  return true;
}

// The app's guest sheet, once it has redrawn, shows its step whole.
bool guestSheetFitted(DaemonShell& app) {
  return app.waitFor([&] {
    base::Sheet* sheet = openSheetOf(app, "GuestSheet");
    return sheet && sheetFitProblem(*sheet).empty();
  });
}

template <typename Step>
bool guestShows(DaemonShell& app) {
  const std::optional<GuestFlow>& flow = app.model().guest.get();
  return flow && std::holds_alternative<Step>(flow->value);
}

// The file dialog a button opened, answered with `path`.
bool answerFilePanel(DaemonShell& app, const char* name, const QString& path) {
  QFileDialog* panel = nullptr;
  const bool opened = app.waitFor([&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->objectName() == name && widget->isVisible()) panel = qobject_cast<QFileDialog*>(widget);
    }
    return panel != nullptr;
  });
  if (!opened) return false;
  const QFileInfo chosen(path);
  panel->setDirectory(chosen.absolutePath());
  // Typed as a user types it: selectFile leaves a focused name field alone.
  panel->findChild<QLineEdit*>("fileNameEdit")->setText(chosen.fileName());
  // Its accept is protected; QDialog's is the same press of the confirm button.
  static_cast<QDialog*>(panel)->accept();
  return true;
}

TEST(GuestEndToEnd, InviteByTextSendAFileAndATextEndTheSessionAndSaveTheText) {
  TwoDaemonShells both;
  ASSERT_TRUE(both.launch());
  DaemonShell& host = both.a;
  DaemonShell& guest = both.b;
  QTemporaryDir files;
  const fs::path sent = fs::path(files.path().toStdString()) / "plan.txt";
  std::ofstream(sent) << "the plan\n";
  const fs::path received = fs::path(files.path().toStdString()) / "received";
  fs::create_directories(received);
  kit::protocol::SettingsChange downloads;
  downloads.downloadDir = received.string();
  guest.model().run(guest.model().update(downloads));

  host.model().guestTransfer();
  ASSERT_TRUE(pressIn(host, L10n::guestInviteText()));
  ASSERT_TRUE(host.waitFor([&] { return guestShows<GuestFlow::InvitationText>(host); }))
      << (guestShows<GuestFlow::Ended>(host) ? std::get<GuestFlow::Ended>(host.model().guest.get()->value).reason : "");
  const std::string invitation = std::get<GuestFlow::InvitationText>(host.model().guest.get()->value).text;
  EXPECT_TRUE(guestSheetFitted(host)) << "invitation text";

  guest.model().guestTransfer();
  ASSERT_TRUE(pressIn(guest, L10n::guestJoin()));
  ASSERT_TRUE(guest.waitFor([&] { return guestControl<QPlainTextEdit>(guest, "GuestSheet", L10n::macGuestCodeField()); }));
  EXPECT_TRUE(guestSheetFitted(guest)) << "join";
  guestControl<QPlainTextEdit>(guest, "GuestSheet", L10n::macGuestCodeField())->setPlainText(QString::fromStdString(invitation));
  ASSERT_TRUE(pressIn(guest, L10n::enterContinue()));

  ASSERT_TRUE(host.waitFor([&] { return guestShows<GuestFlow::Request>(host); }, 60000))
      << (guestShows<GuestFlow::Ended>(guest) ? std::get<GuestFlow::Ended>(guest.model().guest.get()->value).reason : "");
  EXPECT_TRUE(guestSheetFitted(host)) << "request";
  EXPECT_TRUE(guestSheetFitted(guest)) << "waiting";
  ASSERT_TRUE(pressIn(host, L10n::requestApprove()))
      << (guestShows<GuestFlow::Ended>(guest) ? std::get<GuestFlow::Ended>(guest.model().guest.get()->value).reason : "");
  ASSERT_TRUE(host.waitFor([&] { return guestShows<GuestFlow::Verify>(host) && guestShows<GuestFlow::Verify>(guest); }, 60000));
  EXPECT_EQ(std::get<GuestFlow::Verify>(host.model().guest.get()->value).code,
            std::get<GuestFlow::Verify>(guest.model().guest.get()->value).code);
  EXPECT_TRUE(guestSheetFitted(host)) << "verify";
  EXPECT_TRUE(guestSheetFitted(guest)) << "verify";
  ASSERT_TRUE(pressIn(host, L10n::pairMatch()));
  ASSERT_TRUE(pressIn(guest, L10n::pairMatch()));
  const auto ready = [](DaemonShell& app) {
    return guestShows<GuestFlow::Active>(app) && std::get<GuestFlow::Active>(app.model().guest.get()->value).state == "ready";
  };
  ASSERT_TRUE(host.waitFor([&] { return ready(host) && ready(guest); }, 60000));
  EXPECT_TRUE(std::get<GuestFlow::Active>(host.model().guest.get()->value).host);
  EXPECT_TRUE(guestSheetFitted(host)) << "host's session";
  EXPECT_TRUE(guestSheetFitted(guest)) << "guest's session";

  // A file, chosen in the host's panel and accepted in the guest's session view.
  ASSERT_TRUE(pressIn(host, L10n::sendChooseFiles()));
  ASSERT_TRUE(answerFilePanel(host, "GuestSendPanel", QString::fromStdString(sent.string())));
  ASSERT_TRUE(guest.waitFor([&] { return guestControl<QAbstractButton>(guest, "GuestSheet", L10n::receiveAccept()); }, 60000));
  EXPECT_TRUE(guestSheetFitted(guest)) << "the offer's row";
  ASSERT_TRUE(pressIn(guest, L10n::receiveAccept()));
  ASSERT_TRUE(guest.waitFor([&] { return fs::exists(received / "plan.txt"); }, 60000));
  ASSERT_TRUE(host.waitFor([&] { return ready(host) && ready(guest); }, 60000));

  // A text, typed on the host, accepted on the guest: it waits there for its sheet.
  const std::string text = "The door code is 4711.";
  ASSERT_TRUE(host.waitFor([&] { return guestControl<QPlainTextEdit>(host, "GuestSheet", L10n::textFieldPlaceholder()); }));
  guestControl<QPlainTextEdit>(host, "GuestSheet", L10n::textFieldPlaceholder())->setPlainText(QString::fromStdString(text));
  ASSERT_TRUE(pressIn(host, L10n::textPreviewTitle()));
  ASSERT_TRUE(pressIn(guest, L10n::receiveAccept()));
  ASSERT_TRUE(guest.waitFor([&] { return !guest.model().arrivedTexts.get().empty(); }, 60000));

  ASSERT_TRUE(pressIn(host, L10n::guestEnd()));
  EXPECT_TRUE(host.waitFor([&] { return !host.model().guest.get() && !openSheetOf(host, "GuestSheet"); }));
  ASSERT_TRUE(guest.waitFor([&] { return guestShows<GuestFlow::Ended>(guest); }, 60000));
  EXPECT_TRUE(guestSheetFitted(guest)) << "ended";
  ASSERT_TRUE(pressIn(guest, L10n::commonClose()));

  // With the session gone, the text comes up in its own sheet.
  ASSERT_TRUE(guest.waitFor([&] { return openSheetOf(guest, "TextSheet") != nullptr; }));
  ASSERT_TRUE(pressIn(guest, L10n::textSave(), "TextSheet"));
  const QString saved = files.filePath("door.txt");
  ASSERT_TRUE(answerFilePanel(guest, "SaveTextPanel", saved));
  std::ifstream read(saved.toStdString());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(read), {}), text);
  ASSERT_TRUE(pressIn(guest, L10n::commonDone(), "TextSheet"));
  EXPECT_TRUE(guest.model().arrivedTexts.get().empty());
}

// The guest's application stops in the middle of a transfer and starts again: its daemon rebuilt
// the session, the application takes it up at start and shows it in the guest sheet, and its
// Continue (the joining side dials) brings the link back; the transfer then ends complete.
TEST(GuestEndToEnd, AfterTheGuestsApplicationRestartsMidTransferItsSheetShowsTheSessionAndItResumes) {
  QTemporaryDir hostData;
  QTemporaryDir guestData;
  QTemporaryDir files;
  DaemonShell host(hostData.path().toStdString());
  std::optional<DaemonShell> guest(std::in_place, guestData.path().toStdString());
  host.shell().launch();
  guest->shell().launch();
  ASSERT_TRUE(host.waitFor([&] { return host.model().phase.get().isReady() && guest->model().phase.get().isReady(); }));
  const fs::path sent = fs::path(files.path().toStdString()) / "album.bin";
  constexpr std::size_t size = 3 * 1024 * 1024;
  std::ofstream(sent, std::ios::binary) << std::string(size, 'm');
  const fs::path received = fs::path(files.path().toStdString()) / "received";
  fs::create_directories(received);
  kit::protocol::SettingsChange downloads;
  downloads.downloadDir = received.string();
  guest->model().run(guest->model().update(downloads));
  // Slow enough for the restart to fall in the middle of the transfer.
  kit::protocol::SettingsChange slow;
  slow.sendLimitBps = 128 * 1024;
  host.model().run(host.model().update(slow));

  host.model().guestTransfer();
  ASSERT_TRUE(pressIn(host, L10n::guestInviteText()));
  ASSERT_TRUE(host.waitFor([&] { return guestShows<GuestFlow::InvitationText>(host); }));
  const std::string invitation = std::get<GuestFlow::InvitationText>(host.model().guest.get()->value).text;
  guest->model().joinAsGuest();
  ASSERT_TRUE(guest->waitFor([&] { return guestControl<QPlainTextEdit>(*guest, "GuestSheet", L10n::macGuestCodeField()); }));
  guestControl<QPlainTextEdit>(*guest, "GuestSheet", L10n::macGuestCodeField())->setPlainText(QString::fromStdString(invitation));
  ASSERT_TRUE(pressIn(*guest, L10n::enterContinue()));
  ASSERT_TRUE(pressIn(host, L10n::requestApprove()));
  ASSERT_TRUE(pressIn(host, L10n::pairMatch()));
  ASSERT_TRUE(pressIn(*guest, L10n::pairMatch()));
  const auto inState = [](DaemonShell& app, const char* state) {
    return guestShows<GuestFlow::Active>(app) && std::get<GuestFlow::Active>(app.model().guest.get()->value).state == state;
  };
  ASSERT_TRUE(host.waitFor([&] { return inState(host, "ready") && inState(*guest, "ready"); }, 60000));

  ASSERT_TRUE(pressIn(host, L10n::sendChooseFiles()));
  ASSERT_TRUE(answerFilePanel(host, "GuestSendPanel", QString::fromStdString(sent.string())));
  ASSERT_TRUE(pressIn(*guest, L10n::receiveAccept()));
  const auto moving = [&] {
    for (const kit::protocol::TransferInfo& t : guest->model().transfers.get()) {
      if (t.guest == true && t.bytesDone > 0) return true;
    }
    return false;
  };
  ASSERT_TRUE(guest->waitFor(moving, 60000));

  guest.reset();
  ASSERT_TRUE(host.waitFor([&] { return inState(host, "interrupted"); }, 60000));
  guest.emplace(guestData.path().toStdString());
  guest->shell().launch();
  ASSERT_TRUE(guest->waitFor([&] { return inState(*guest, "interrupted"); }, 60000))
      << "the restored session is taken up at start";
  EXPECT_TRUE(guestSheetFitted(*guest)) << "the restored session";
  ASSERT_TRUE(pressIn(*guest, L10n::guestContinue()));
  ASSERT_TRUE(host.waitFor([&] { return !inState(host, "interrupted") && !inState(*guest, "interrupted"); }, 60000));
  EXPECT_TRUE(guest->waitFor([&] { return fs::exists(received / "album.bin") && fs::file_size(received / "album.bin") == size; },
                             120000));
}

}  // namespace
}  // namespace marn::ui::test
