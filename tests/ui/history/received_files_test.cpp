// What a finished receive offers: the present items, "Moved or deleted", Open opening five
// or revealing, the viewable rule, thumbnails made by the decoding helper, and the preview.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <QDeadlineTimer>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include "app/kit/strings/l10n.h"
#include "app/ui/base/file_manager.h"
#include "app/ui/widgets/preview_window.h"
#include "app/ui/widgets/received_actions.h"
#include "app/ui/widgets/thumbnails.h"
#include "app/ui/widgets/transfer_thumb.h"
#include "tests/ui/support/find.h"
#include "tests/ui/support/recording_files.h"
#include "tests/ui/support/ui_world.h"

namespace marn::ui::received_files_test {

using kit::strings::L10n;
using test::findByName;
using test::qtext;
using test::RecordingFiles;

class ReceivedFiles : public ::testing::Test {
protected:
  // A failed assertion here keeps the test body from running, so no test works without its folder.
  // The recording file manager is put in after the start, and the tests read what was asked of it
  // from its lists.
  void SetUp() override {
    ASSERT_TRUE(folder.isValid());
    world.start();
    world.context().setFiles(files);
  }

  std::string file(const std::string& name, const std::string& content = "x") {
    const std::string path = (std::filesystem::path(folder.path().toStdString()) / name).string();
    // The stream is a temporary that closes at the end of the statement, so the content is written
    // before the path is returned.
    std::ofstream(path) << content;
    return path;
  }

  std::string picture(const std::string& name, QColor colour) {
    // Twice as wide as high, so that a thumbnail with wrong proportions can be told from a right
    // one.
    QImage image(96, 48, QImage::Format_RGB32);
    image.fill(colour);
    const std::string path = (std::filesystem::path(folder.path().toStdString()) / name).string();
    image.save(QString::fromStdString(path), "PNG");
    return path;
  }

  // A completed receive into the test's folder. The names need not exist there; tests use that for
  // missing items. Callers change single fields of the result to build their other cases.
  kit::protocol::TransferInfo received(std::vector<std::string> names) {
    kit::protocol::TransferInfo t;
    t.transferId = "r1";
    t.direction = "receive";
    t.deviceName = "Anna";
    t.state = "completed";
    t.destination = folder.path().toStdString();
    // The count is read before the next line moves the names away.
    t.entryCount = static_cast<std::int64_t>(names.size());
    t.savedAs = std::move(names);
    return t;
  }

  // Runs the event loop until `done`, for at most ten seconds.
  template <typename Done>
  bool waitFor(Done done) {
    const QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired()) test::runEventLoop(20);
    // Asked once more after the loop, so a condition that became true during the last round still
    // counts.
    return done();
  }

  QTemporaryDir folder;
  test::UiWorld world;
  RecordingFiles files;
};

TEST_F(ReceivedFiles, ButtonsActOnTheItemsStillThere) {
  for (const char* name : {"a.png", "b.png", "c.png"}) file(name);
  widgets::ReceivedActions actions(world.context(), nullptr);
  // Two of the three files go before the transfer is set, so only b.png is left for the buttons to
  // act on.
  std::filesystem::remove(folder.filePath("a.png").toStdString());
  std::filesystem::remove(folder.filePath("c.png").toStdString());
  actions.setTransfer(received({"a.png", "b.png", "c.png"}));
  auto* open = findByName<QPushButton>(&actions, qtext(L10n::historyOpen()));
  auto* reveal = findByName<QPushButton>(&actions, qtext(L10n::transferShowInFinder()));
  ASSERT_TRUE(open && reveal);
  EXPECT_FALSE(open->isHidden());
  open->click();
  reveal->click();
  EXPECT_EQ(files.opened, std::vector<std::string>{folder.filePath("b.png").toStdString()});
  ASSERT_EQ(files.revealed.size(), 1u);
  EXPECT_EQ(files.revealed.front(), std::vector<std::string>{folder.filePath("b.png").toStdString()});
}

TEST_F(ReceivedFiles, MovedOrDeletedOnlyForACompletedReceiveOfFiles) {
  widgets::ReceivedActions actions(world.context(), nullptr);
  auto* missing = findByName<QLabel>(&actions, qtext(L10n::historyFileMissing()));
  auto* open = findByName<QPushButton>(&actions, qtext(L10n::historyOpen()));
  ASSERT_TRUE(missing && open);
  // This file was never made, so the only item of the receive is missing.
  kit::protocol::TransferInfo gone = received({"gone.png"});
  actions.setTransfer(gone);
  EXPECT_FALSE(missing->isHidden());
  EXPECT_TRUE(open->isHidden());
  EXPECT_FALSE(actions.isHidden());

  // Each copy differs from the missing receive in one field, so each shows alone that direction,
  // state or payload hides the whole widget.
  kit::protocol::TransferInfo sent = gone;
  sent.direction = "send";
  kit::protocol::TransferInfo failed = gone;
  failed.state = "failed";
  kit::protocol::TransferInfo text = gone;
  text.payload = "text";
  for (const kit::protocol::TransferInfo& t : {sent, failed, text}) {
    actions.setTransfer(t);
    EXPECT_TRUE(actions.isHidden()) << t.direction << " " << t.state;
  }
}

TEST_F(ReceivedFiles, OpenOpensFiveOrRevealsAll) {
  std::vector<std::string> names{"1.png", "2.png", "3.png", "4.png", "5.png", "6.png"};
  std::vector<std::string> paths;
  for (const std::string& name : names) paths.push_back(file(name));
  widgets::openReceived(world.context(), false, paths);
  // Of the six files the first five are opened, in order; the sixth is neither opened nor
  // revealed.
  EXPECT_EQ(files.opened, std::vector<std::string>(paths.begin(), paths.begin() + 5));
  EXPECT_TRUE(files.revealed.empty());

  files.opened.clear();
  // A single script among seven items changes the result for all of them: none is opened, and all
  // seven are revealed together in one call.
  paths.push_back(file("run.sh", "#!/bin/sh\n"));
  widgets::openReceived(world.context(), false, paths);
  EXPECT_TRUE(files.opened.empty());
  ASSERT_EQ(files.revealed.size(), 1u);
  EXPECT_EQ(files.revealed.front(), paths);
  // The history's word that the items open safely.
  widgets::openReceived(world.context(), true, paths);
  // With true passed, the same list is opened despite the script, again five at most. The list of
  // opened files was empty before this call, so all five come from it.
  EXPECT_EQ(files.opened.size(), 5u);
}

TEST_F(ReceivedFiles, ViewableRule) {
  // A picture by name, but mode 0744 gives its owner the execute bit, and that alone makes it not
  // viewable.
  const std::string bitOnly = file("holiday.jpg");
  ::chmod(bitOnly.c_str(), 0744);
  const std::string script = file("install.sh", "#!/bin/sh\n");
  ::chmod(script.c_str(), 0755);
  std::filesystem::create_directory(folder.filePath("Photos").toStdString());
  // An ordinary empty folder whose name alone sets it apart from "Photos".
  std::filesystem::create_directory(folder.filePath("Tool.app").toStdString());
  struct Case {
    std::string path;
    bool viewable;
  };
  // Neither sign is needed for a refusal: plain.sh has no execute bit but is a script by type,
  // while holiday.jpg has a harmless name but the bit. A file whose type cannot be told, such as
  // README or strange.zzqx, is refused too.
  const std::vector<Case> cases{
      {file("photo.png"), true},
      {file("paper.pdf"), true},
      {file("notes.txt"), true},
      {file("song.mp3"), true},
      {file("launcher.desktop", "[Desktop Entry]\nExec=sh\n"), false},
      {script, false},
      {file("plain.sh", "#!/bin/sh\n"), false},
      {file("tool.py"), false},
      {file("App-x86_64.AppImage"), false},
      {file("game.jar"), false},
      {file("setup.deb"), false},
      {bitOnly, false},
      {file("strange.zzqx"), false},
      {file("README"), false},
      {folder.filePath("Photos").toStdString(), true},
      {folder.filePath("Tool.app").toStdString(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(widgets::isViewable(c.path), c.viewable) << c.path;
}

TEST_F(ReceivedFiles, ThumbnailArrivesLater) {
  const std::string path = picture("sunset.png", QColor(0xe0, 0x40, 0x20));
  widgets::Thumbnails thumbnails;
  kit::protocol::TransferInfo t = received({"sunset.png"});
  widgets::TransferThumb thumb(world.model(), 40, thumbnails, nullptr);
  thumb.setTransfer(t);
  test::settle();
  // Grabbed before the helper has delivered, so this holds what is drawn while there is no
  // thumbnail yet.
  const QImage before = thumb.grab().toImage();
  EXPECT_NE(thumb.objectName(), QStringLiteral("thumbnail"));
  // The picture is made by another process, so its arrival is awaited through the counter instead
  // of being expected after one turn of the event loop.
  ASSERT_TRUE(waitFor([&] { return thumbnails.made.get() == 1; }));
  test::settle();
  EXPECT_EQ(thumb.objectName(), QStringLiteral("thumbnail"));
  const QImage after = thumb.grab().toImage();
  EXPECT_NE(before, after);
  const QImage made = *thumbnails.image(path);
  // The 96 by 48 picture is scaled by two thirds to 64 by 32, keeping its proportions.
  EXPECT_EQ(made.size(), QSize(64, 32));
  // The source has one colour throughout, so scaling cannot change this pixel.
  EXPECT_EQ(made.pixelColor(10, 10), QColor(0xe0, 0x40, 0x20));
  // Drawing twice and asking for the image again still took one run of the helper.
  EXPECT_EQ(thumbnails.started(), 1u);
}

TEST_F(ReceivedFiles, NoThumbnailForLargeFilesLinksTextsOrSeveralItems) {
  const std::string large = folder.filePath("large.png").toStdString();
  {
    std::ofstream grow(large);
  }
  // 300 << 20 is 314,572,800 bytes. The file is grown without writing them, so the test stays
  // quick. The stream above had to be closed first, which its own block does.
  std::filesystem::resize_file(large, std::uintmax_t{300} << 20);
  const std::string target = picture("target.png", Qt::blue);
  const std::string link = folder.filePath("link.png").toStdString();
  // The link leads to a proper picture, so a refusal can only be because it is a link.
  std::filesystem::create_symlink(target, link);
  widgets::Thumbnails thumbnails;
  for (const std::string& path : {large, link, large}) EXPECT_FALSE(thumbnails.image(path)) << path;
  // Gives a helper that was wrongly queued the time to start before the count is checked.
  test::runEventLoop(100);
  EXPECT_EQ(thumbnails.started(), 0u);

  kit::protocol::TransferInfo text = received({"target.png"});
  text.payload = "text";
  kit::protocol::TransferInfo two = received({"target.png", "link.png"});
  kit::protocol::TransferInfo broken = received({"target.png"});
  // The same single picture as in the accepted case below, so the missing verification is the only
  // reason for the refusal.
  broken.verified = false;
  for (const kit::protocol::TransferInfo& t : {text, two, broken}) EXPECT_FALSE(widgets::Thumbnails::path(t, world.model()));
  EXPECT_EQ(widgets::Thumbnails::path(received({"target.png"}), world.model()), target);
}

// Whether the process is gone (a zombie no longer runs).
bool ended(pid_t pid) {
  // The line reads like "12 (sleep) Z 1". The name in brackets may itself hold spaces or brackets,
  // so the last ")" is searched for; here it is at index 9, and the state letter stands two
  // further, at 11. If no line can be read, the process is gone.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const std::size_t close = line.rfind(')');
  return close == std::string::npos || line.substr(close + 2, 1) == "Z";
}

TEST_F(ReceivedFiles, AHangingHelperIsKilledWithWhatItStartedAtTheCutOff) {
  // The helper may write no file: it names the two processes by a folder it makes.
  const std::string helper =
      file("hanging-helper", "#!/bin/sh\nsleep 600 &\nmkdir '" + folder.path().toStdString() + "/pids-'$$-$!\nwait\n");
  ::chmod(helper.c_str(), 0755);
  const std::string path = picture("slow.png", Qt::green);
  // The script would run for 600 seconds, so with a limit of 300 ms only the cut-off can end it
  // within this test.
  widgets::Thumbnails thumbnails({.program = helper, .cutOff = std::chrono::milliseconds(300)});
  EXPECT_FALSE(thumbnails.image(path));
  pid_t shell = 0;
  pid_t sleeper = 0;
  ASSERT_TRUE(waitFor([&] {
    for (const auto& entry : std::filesystem::directory_iterator(folder.path().toStdString())) {
      const std::string name = entry.path().filename().string();
      // The script names its folder after its own process and the sleep it started, as in
      // "pids-120-121". Both numbers must be read for the wait to end.
      if (name.starts_with("pids-")) return std::sscanf(name.c_str(), "pids-%d-%d", &shell, &sleeper) == 2;
    }
    return false;
  }));
  ASSERT_GT(sleeper, 0);
  // The sleep is still running here, so its end below is the work of the cut-off and not of a
  // failed start.
  EXPECT_FALSE(ended(sleeper));
  // Both have to go: ending the shell alone would leave the sleep running.
  EXPECT_TRUE(waitFor([&] { return ended(shell) && ended(sleeper); }));
  test::runEventLoop(50);
  EXPECT_EQ(thumbnails.made.get(), 0);
  EXPECT_FALSE(thumbnails.image(path));
  // Asking again after the failure starts no second helper, so a file that hangs it costs one run
  // and not one for each request.
  EXPECT_EQ(thumbnails.started(), 1u);
}

TEST_F(ReceivedFiles, PreviewShowsPicturesTextsAndOnlyItemsThatExist) {
  // With no existing item there is nothing to preview, and the result is null instead of an empty
  // window.
  EXPECT_EQ(widgets::showPreview(nullptr, {folder.filePath("none.txt").toStdString()}), nullptr);
  const std::string text = file("notes.txt", "first line\nsecond line\n");
  const std::string image = picture("wide.png", Qt::red);
  std::unique_ptr<widgets::PreviewWindow> window(
      widgets::showPreview(nullptr, {folder.filePath("gone.txt").toStdString(), text, image}));
  ASSERT_NE(window, nullptr);
  // The unique_ptr owns the window, so closing must not delete it as well.
  window->setAttribute(Qt::WA_DeleteOnClose, false);
  auto* box = window->findChild<QPlainTextEdit*>();
  ASSERT_NE(box, nullptr);
  // The missing file was dropped from the list, so the text is the first item and the picture
  // becomes item 1.
  EXPECT_EQ(box->toPlainText(), QStringLiteral("first line\nsecond line\n"));
  window->showItem(1);
  // The picture is waited for, since it need not be there as soon as the item is chosen.
  EXPECT_TRUE(waitFor([&] { return window->findChild<QWidget*>(QStringLiteral("picture")) != nullptr; }));

  const std::string link = folder.filePath("link.txt").toStdString();
  std::filesystem::create_symlink(text, link);
  // A link is refused even though its target is a readable text.
  EXPECT_FALSE(widgets::readTextStart(link, 100));
  // The limit cuts the text: 5 of "first line" leaves "first".
  EXPECT_EQ(widgets::readTextStart(text, 5), "first");
}

}  // namespace marn::ui::received_files_test
