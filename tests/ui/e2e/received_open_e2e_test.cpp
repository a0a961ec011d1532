// A file received from a real marn-cored is opened from its transfer card through the
// desktop's handler. The child this test starts under xvfb-run runs on the xcb platform, where
// Qt hands a file to the first xdg-open on PATH: there, a stand-in that writes down what it
// was given.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include "app/kit/strings/l10n.h"
#include "app/ui/main/transfers_view.h"
#include "tests/support/sandbox.h"
#include "tests/support/trusted_pair.h"
#include "tests/ui/support/daemon_shell.h"
#include "tests/ui/support/find.h"
#include "tests/ui/support/ui_app.h"
#include "tests/ui/support/ui_world.h"
#include "tests/ui/support/window_of_pair.h"

namespace marn::ui::test {
namespace received_open_e2e_test {

namespace fs = std::filesystem;

// Set for the child that runs on the X server; names the file the stand-in writes to.
constexpr char kOpenedRecord[] = "MARN_TEST_OPENED_RECORD";

std::string readAll(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(ReceivedOpen, AReceivedFileOpensFromItsCardThroughTheDesktopsHandler) {
  if (QStandardPaths::findExecutable("xvfb-run").isEmpty()) GTEST_SKIP() << "needs xvfb-run";
  uiApplication();
  QTemporaryDir stand;
  const fs::path bin = fs::path(stand.path().toStdString()) / "bin";
  fs::create_directories(bin);
  // The script appends each argument on a line of its own, and the quoted "$@" keeps an argument
  // with spaces whole. The temporary stream closes at the end of this statement, so the script is
  // complete before it is made executable.
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$" << kOpenedRecord << "\"\n";
  ::chmod((bin / "xdg-open").c_str(), 0755);

  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(kOpenedRecord, stand.filePath(QStringLiteral("opened")));
  environment.insert(QStringLiteral("PATH"),
                     QString::fromStdString(bin.string()) + ':' + environment.value(QStringLiteral("PATH")));
  // A platform set for the outer run, such as offscreen, would otherwise reach the child and keep
  // it off the X server.
  environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::MergedChannels);
  // With -a, xvfb-run looks for a free display number itself, so runs side by side do not clash.
  child.start(QStringLiteral("xvfb-run"), {QStringLiteral("-a"), QCoreApplication::applicationFilePath(),
                                           QStringLiteral("--gtest_filter=ReceivedOpenOnDisplay.*")});
  ASSERT_TRUE(child.waitForFinished(240000));
  const QString output = QString::fromLocal8Bit(child.readAll());
  EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
  // The exit code is not enough: googletest also returns 0 when the inner test was skipped or the
  // filter matched nothing. Only this line proves that one test ran and passed.
  EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

TEST(ReceivedOpenOnDisplay, OpenHandsTheSavedFileToTheDesktop) {
  if (!qEnvironmentVariableIsSet(kOpenedRecord)) GTEST_SKIP() << "run by ReceivedOpen under xvfb-run";
  uiApplicationOnDisplay();
  marn::test::Sandbox box;
  marn::test::TrustedPair pair(box.path());
  pair.accept_automatically();
  // The daemon of device a has to end first, because the application starts its own over the same
  // data folder, and a folder in use is refused. From here on the application is device a.
  pair.kill(pair.a());
  DaemonShell app(pair.a().data_dir.string());
  ASSERT_NO_FATAL_FAILURE(launchWindowOfPair(app, pair));

  base::Context context(app.model(), app.shell().router());
  // The view is built on its own over the application's model and router, outside the shell's
  // window. It is declared after both, so it is destroyed before them.
  std::unique_ptr<QWidget> page(main::makeTransfersView(context, kit::protocol::TransferList::completed, nullptr));
  page->resize(820, 600);
  page->show();

  const fs::path file = box.path() / "outgoing" / "notes.txt";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "The key is under the blue pot.\n";
  // Device b sends to a. An ok reply is not taken as arrival; the wait for the Open button below
  // is.
  const marn::test::Json sent =
      pair.b().daemon->request("send", marn::test::Json{{"paths", {file.string()}}, {"device_id", pair.a().device_id}});
  ASSERT_EQ(sent["ok"], true) << sent.dump();

  // The card of the completed receive offers Open.
  const QString openTitle = qtext(kit::strings::L10n::historyOpen());
  QPushButton* open = nullptr;
  ASSERT_TRUE(app.waitFor(
      [&] {
        // The button is looked up afresh on each try, as it appears only when the card does; the
        // last one found is the one clicked below.
        open = findByName<QPushButton>(page.get(), openTitle);
        return open != nullptr && open->isVisible();
      },
      120000))
      << app.model().problem.get().value_or("no problem shown");
  std::vector<std::string> saved;
  for (const kit::protocol::TransferInfo& t : app.model().transfers.get()) {
    // Sends are left out, so the paths come from the completed receive. One file was sent, hence
    // exactly one saved path.
    if (!t.isSend() && t.kind() == kit::protocol::TransferState::completed) saved = app.model().savedPaths(t);
  }
  ASSERT_EQ(saved.size(), 1U);
  EXPECT_EQ(marn::test::Sandbox::read(saved.front()), marn::test::Sandbox::read(file));

  open->click();
  const fs::path record = qEnvironmentVariable(kOpenedRecord).toStdString();
  const std::string expected =
      QUrl::fromLocalFile(QString::fromStdString(saved.front())).toString(QUrl::FullyEncoded).toStdString() + "\n";
  EXPECT_TRUE(app.waitFor([&] { return readAll(record) == expected; }, 10000)) << readAll(record);
}

}  // namespace received_open_e2e_test
}  // namespace marn::ui::test
