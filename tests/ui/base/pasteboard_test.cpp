// Reading the clipboard: files before a link or a text, before a picture, before nothing;
// pictures written into a private folder that a planted link cannot redirect; and the same
// order with a real clipboard owner (xclip) on an X server.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCoreApplication>
#include <QImage>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include "app/ui/base/pasteboard.h"
#include "tests/ui/support/ui_app.h"

namespace marn::ui::test {
namespace {

namespace fs = std::filesystem;
using kit::strings::ClipboardContent;

// The environment variable that makes this program the child that reads a real clipboard.
constexpr char kOnDisplay[] = "MARN_PASTEBOARD_ON_DISPLAY";

class PasteboardTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!qEnvironmentVariableIsSet(kOnDisplay)) uiApplication();
    folder_ = (fs::path(box_.path().toStdString()) / base::kClipboardFolderName).string();
  }
  static void hold(QMimeData* data) { QApplication::clipboard()->setMimeData(data); }
  static QImage picture() {
    QImage image(40, 30, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    return image;
  }

  QTemporaryDir box_;
  std::string folder_;
};

TEST_F(PasteboardTest, FirstOfFilesLinkTextPictureNothing) {
  {
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile("/home/ben/a.txt"), QUrl("https://example.com/"),
                   QUrl::fromLocalFile("/home/ben/b c.pdf")});
    data->setText("a.txt");
    data->setImageData(picture());
    hold(data);
    EXPECT_EQ(base::readPasteboard(folder_), (ClipboardContent{ClipboardContent::Files{{"/home/ben/a.txt", "/home/ben/b c.pdf"}}}));
  }
  {
    // Web links only are no files: the text after them counts.
    auto* data = new QMimeData;
    data->setUrls({QUrl("https://example.com/")});
    data->setText(" \n https://example.com/a?b=1 \n");
    hold(data);
    EXPECT_EQ(base::readPasteboard(folder_), (ClipboardContent{ClipboardContent::Link{"https://example.com/a?b=1"}}));
  }
  const std::string tooLong(300000, 'x');
  struct Case {
    std::string text;
    ClipboardContent expected;
  };
  for (const Case& c : std::vector<Case>{{"word\n", {ClipboardContent::Text{"word\n"}}},
                                         {"https://example.com/a more", {ClipboardContent::Text{"https://example.com/a more"}}},
                                         {"   ", {}},
                                         {tooLong, {}}}) {
    auto* data = new QMimeData;
    data->setText(QString::fromStdString(c.text));
    hold(data);
    EXPECT_EQ(base::readPasteboard(folder_), c.expected) << c.text.substr(0, 40);
  }
  hold(new QMimeData);
  EXPECT_EQ(base::readPasteboard(folder_), ClipboardContent{});
}

TEST_F(PasteboardTest, PictureBecomesANewPngInThePrivateFolder) {
  auto* data = new QMimeData;
  data->setImageData(picture());
  data->setText(QString::fromStdString(std::string(300000, 'x')));  // too long: the picture wins
  hold(data);
  const ClipboardContent first = base::readPasteboard(folder_);
  const ClipboardContent second = base::readPasteboard(folder_);
  const auto* one = std::get_if<ClipboardContent::Image>(&first.value);
  const auto* two = std::get_if<ClipboardContent::Image>(&second.value);
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(one->pixels, "40 × 30");
  EXPECT_EQ(one->bytes, static_cast<std::int64_t>(fs::file_size(one->path)));
  EXPECT_EQ(fs::path(one->path).parent_path(), fs::path(folder_));
  // Two pictures within one second: the second gets a name of its own.
  EXPECT_NE(one->path, two->path);
  EXPECT_TRUE(fs::exists(one->path));
  EXPECT_TRUE(QImage(QString::fromStdString(two->path)).size() == QSize(40, 30));
  struct stat status {};
  ASSERT_EQ(::stat(folder_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  // Only the finished files are in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 2);
}

TEST_F(PasteboardTest, PlantedFolderIsRefused) {
  auto* data = new QMimeData;
  data->setImageData(picture());
  hold(data);
  // A link in the folder's place, to a folder another would read.
  const fs::path elsewhere = fs::path(box_.path().toStdString()) / "elsewhere";
  fs::create_directory(elsewhere);
  fs::create_directory_symlink(elsewhere, folder_);
  EXPECT_EQ(base::readPasteboard(folder_), ClipboardContent{});
  EXPECT_TRUE(fs::is_empty(elsewhere));
  // A real folder that others may enter.
  fs::remove(folder_);
  fs::create_directory(folder_);
  fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                               fs::perms::others_exec);
  EXPECT_EQ(base::readPasteboard(folder_), ClipboardContent{});
  EXPECT_TRUE(fs::is_empty(folder_));
}

TEST_F(PasteboardTest, TakenNamesMoveOnWithoutFollowingLinks) {
  ASSERT_TRUE(base::writeNewFile(folder_, "Clipboard", ".png", "one"));
  // A link planted under the next name is left alone, never written through.
  const fs::path target = fs::path(box_.path().toStdString()) / "target";
  fs::create_symlink(target, fs::path(folder_) / "Clipboard 2.png");
  const std::optional<std::string> third = base::writeNewFile(folder_, "Clipboard", ".png", "three");
  ASSERT_TRUE(third);
  EXPECT_EQ(fs::path(*third).filename(), "Clipboard 3.png");
  EXPECT_FALSE(fs::exists(target));
  std::ifstream read(*third);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(read), {}), "three");
}

// The order again, with xclip owning the X clipboard: the child this test starts under
// xvfb-run runs RealClipboard below on the xcb platform.
TEST_F(PasteboardTest, RealClipboardOwnerUnderXvfb) {
  if (QStandardPaths::findExecutable("xvfb-run").isEmpty() || QStandardPaths::findExecutable("xclip").isEmpty()) {
    GTEST_SKIP() << "needs xvfb-run and xclip";
  }
  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(kOnDisplay, "1");
  environment.remove("QT_QPA_PLATFORM");
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start("xvfb-run", {"-a", QCoreApplication::applicationFilePath(), "--gtest_filter=PasteboardOnDisplay.*"});
  ASSERT_TRUE(child.waitForFinished(120000));
  const QString output = QString::fromLocal8Bit(child.readAll());
  EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
  EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

class PasteboardOnDisplay : public PasteboardTest {};

// Offers one target with xclip, which keeps owning the clipboard until another takes it, and
// waits (bounded) until Qt sees that offer.
void own(const std::string& target, const QByteArray& data, const std::function<bool(const QMimeData&)>& offered) {
  QProcess xclip;
  xclip.start("xclip", {"-selection", "clipboard", "-t", QString::fromStdString(target), "-i"});
  ASSERT_TRUE(xclip.waitForStarted());
  xclip.write(data);
  xclip.closeWriteChannel();
  // xclip forks its server and the first process leaves once it has the selection.
  ASSERT_TRUE(xclip.waitForFinished(20000));
  for (int i = 0; i < 100; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const QMimeData* held = QApplication::clipboard()->mimeData();
    if (held && offered(*held)) return;
  }
  FAIL() << "the clipboard never offered " << target;
}

TEST_F(PasteboardOnDisplay, RealClipboard) {
  if (!qEnvironmentVariableIsSet(kOnDisplay)) GTEST_SKIP() << "run by RealClipboardOwnerUnderXvfb";
  uiApplicationOnDisplay();
  own("text/uri-list", "file:///home/ben/a.txt\r\nfile:///home/ben/b%20c.pdf\r\n",
      [](const QMimeData& held) { return held.hasUrls(); });
  EXPECT_EQ(base::readPasteboard(folder_), (ClipboardContent{ClipboardContent::Files{{"/home/ben/a.txt", "/home/ben/b c.pdf"}}}));
  QByteArray png;
  {
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture().save(&buffer, "PNG");
  }
  own("image/png", png, [](const QMimeData& held) { return !held.hasUrls() && held.hasImage(); });
  const ClipboardContent image = base::readPasteboard(folder_);
  ASSERT_TRUE(std::holds_alternative<ClipboardContent::Image>(image.value));
  EXPECT_EQ(std::get<ClipboardContent::Image>(image.value).pixels, "40 × 30");
  own("UTF8_STRING", "word\n", [](const QMimeData& held) { return held.text() == "word\n"; });
  EXPECT_EQ(base::readPasteboard(folder_), (ClipboardContent{ClipboardContent::Text{"word\n"}}));
  own("UTF8_STRING", QByteArray(300000, 'x'), [](const QMimeData& held) { return held.text().size() == 300000; });
  EXPECT_EQ(base::readPasteboard(folder_), ClipboardContent{});
}

}  // namespace
}  // namespace marn::ui::test
