// The clipboard preview: what one reading shows, and where its send button sends it.
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QUrl>

#include "app/kit/strings/l10n.h"
#include "app/ui/base/pasteboard.h"
#include "app/ui/sheets/clipboard_preview.h"
#include "app/ui/sheets/text_send_box.h"
#include "app/ui/widgets/text_actions.h"
#include "tests/ui/sheets/sheet_fixture.h"

namespace marn::ui::test {
namespace {

using kit::strings::L10n;

// Puts content on the real clipboard, builds the preview from it and checks what is shown and what
// is sent. With a device the send button goes to the simulated service, whose recorded calls tell
// a text from a file; without one the content goes into the model as a send request for the
// chooser. The view under test is held in one pointer that teardown deletes, and the text box test
// uses that pointer too. The clipboard must be filled before the view is made.
class ClipboardPreviewTest : public ::testing::Test {
protected:
  // The folder for clipboard files is placed in a temporary directory, so whatever a test stores
  // there disappears with the fixture.
  void SetUp() override {
    world_.start();
    world_.context().setClipboardFolder(folder_.filePath(QString::fromLatin1(base::kClipboardFolderName.data())).toStdString());
  }
  // The view has no parent, so it is deleted by hand, and before the final settling, so that
  // pending work finds it gone. Deleting null is fine for a test that made none.
  void TearDown() override {
    delete view_;
    world_.settle();
  }
  // The clipboard takes ownership of the data, so callers do not delete it. The device is the
  // first in the model, which needs the world to be started.
  void preview(QMimeData* held, bool toDevice) {
    QApplication::clipboard()->setMimeData(held);
    std::optional<kit::protocol::TrustedDevice> device;
    if (toDevice) device = world_.model().devices.get().front();
    view_ = sheets::makeClipboardPreview(world_.context(), device, kit::model::SendRequest::Origin::toolbar, [this] { ++closed_; },
                                 nullptr);
    world_.settle();
  }
  // Hidden labels are included, so this tells what the view contains and not what is visible.
  std::vector<QString> texts() {
    std::vector<QString> all;
    for (QLabel* label : view_->findChildren<QLabel*>()) all.push_back(label->text());
    return all;
  }
  bool shows(const std::string& text) {
    const std::vector<QString> all = texts();
    return std::find(all.begin(), all.end(), q(text)) != all.end();
  }
  QPushButton* button(const std::string& text) {
    for (QPushButton* b : view_->findChildren<QPushButton*>()) {
      if (b->text() == q(text)) return b;
    }
    return nullptr;
  }
  std::vector<std::string> calls() { return world_.service().calls(); }

  UiWorld world_;
  QTemporaryDir folder_;
  QWidget* view_ = nullptr;
  int closed_ = 0;
};

TEST_F(ClipboardPreviewTest, SevenFilesShowAsFourAndThreeMore) {
  auto* held = new QMimeData;
  QList<QUrl> urls;
  for (int i = 1; i <= 7; ++i) urls << QUrl::fromLocalFile(QStringLiteral("/home/ben/file%1.txt").arg(i));
  held->setUrls(urls);
  preview(held, false);
  for (int i = 1; i <= 4; ++i) EXPECT_TRUE(shows("file" + std::to_string(i) + ".txt")) << i;
  EXPECT_FALSE(shows("file5.txt"));
  // Seven files less the four named ones leaves three for the closing line.
  EXPECT_TRUE(shows(L10n::receiveMore(3)));
  // Without a device the chooser decides, with the same content.
  button(L10n::enterContinue())->click();
  world_.settle();
  EXPECT_EQ(closed_, 1);
  ASSERT_TRUE(world_.model().sendRequest.get().has_value());
  // The shortened list is only for display; the request carries all seven paths.
  EXPECT_EQ(world_.model().sendRequest.get()->paths().size(), 7u);
  EXPECT_EQ(world_.model().sendRequest.get()->origin, kit::model::SendRequest::Origin::toolbar);
}

TEST_F(ClipboardPreviewTest, LinkGoesAsAClipboardTextAndNeedsTheTextFeature) {
  auto* held = new QMimeData;
  held->setText("https://example.com/plans");
  preview(held, true);
  EXPECT_TRUE(shows(L10n::historyKindLink()));
  const std::string device = world_.model().devices.get().front().name();
  ASSERT_NE(button(L10n::macClipboardSendTo(inSentence(device))), nullptr);
  button(L10n::macClipboardSendTo(inSentence(device)))->click();
  world_.settle();
  EXPECT_EQ(closed_, 1);
  const std::vector<std::string> sent = calls();
  EXPECT_NE(std::find(sent.begin(), sent.end(), "send_text"), sent.end());
  // The pointer holds one view and teardown deletes only the last, so the first is deleted before
  // a second takes its place.
  delete view_;

  // A core without texts: the note, and a send button that cannot be pressed.
  world_.model().features.set({kit::protocol::MarnFeature::guest});
  held = new QMimeData;
  held->setText("https://example.com/plans");
  preview(held, true);
  EXPECT_TRUE(shows(L10n::textNotSupported()));
  EXPECT_FALSE(button(L10n::macClipboardSendTo(inSentence(device)))->isEnabled());
}

TEST_F(ClipboardPreviewTest, PictureShowsItselfItsSizeAndGoesAsAFile) {
  auto* held = new QMimeData;
  QImage image(40, 30, QImage::Format_ARGB32);
  image.fill(Qt::red);
  held->setImageData(image);
  preview(held, true);
  auto* picture = view_->findChild<QLabel*>("ClipboardPicture");
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->accessibleName(), q(L10n::macPreviewImage()));
  bool sized = false;
  // Only the start of the line is compared, the width and height of the image; what follows is
  // left open.
  for (const QString& text : texts()) sized |= text.startsWith(QStringLiteral("40 × 30 · "));
  EXPECT_TRUE(sized);
  button(L10n::macClipboardSendTo(inSentence(world_.model().devices.get().front().name())))->click();
  world_.settle();
  const std::vector<std::string> sent = calls();
  EXPECT_EQ(std::find(sent.begin(), sent.end(), "send_text"), sent.end());
  // Searching backwards from position 0 is a prefix test. The entry for a text, send_text, does
  // not match, because it has an underscore where the colon is expected.
  EXPECT_NE(std::find_if(sent.begin(), sent.end(), [](const std::string& c) { return c.rfind("send:", 0) == 0; }),
            sent.end());
}

TEST_F(ClipboardPreviewTest, EmptyClipboardOffersOnlyCancel) {
  preview(new QMimeData, true);
  EXPECT_TRUE(shows(L10n::textClipboardEmpty()));
  EXPECT_EQ(view_->findChildren<QPushButton*>().size(), 1);
  // Return must not act as Cancel, the one button there is, so the close callback stays uncalled.
  QTest::keyClick(view_, Qt::Key_Return);
  EXPECT_EQ(closed_, 0);
}

TEST_F(ClipboardPreviewTest, TextSendBoxEmptiesItsFieldAtOnce) {
  view_ = sheets::makeTextSendBox(world_.context(), world_.model().devices.get().front(), nullptr);
  world_.settle();
  auto* field = view_->findChild<QPlainTextEdit*>();
  ASSERT_NE(field, nullptr);
  // Spaces and line breaks alone do not count as text, so there is nothing to send.
  field->setPlainText(" \n ");
  EXPECT_FALSE(button(L10n::textPreviewTitle())->isEnabled());
  field->setPlainText("https://example.com/plans");
  EXPECT_NE(view_->findChild<widgets::LinkLine*>(), nullptr);
  button(L10n::textPreviewTitle())->click();
  // Checked before settling: the field is emptied by the click itself and does not wait for the
  // service's answer.
  EXPECT_TRUE(field->toPlainText().isEmpty());
  world_.settle();
  const std::vector<std::string> sent = calls();
  EXPECT_NE(std::find(sent.begin(), sent.end(), "send_text"), sent.end());

  // Without texts only the clipboard row is left.
  world_.model().features.set({kit::protocol::MarnFeature::guest});
  world_.settle();
  // Visibility is asked relative to the view, so the answer does not depend on whether the view
  // itself is on screen.
  EXPECT_FALSE(field->isVisibleTo(view_));
  EXPECT_TRUE(button(L10n::textSendClipboard())->isVisibleTo(view_));
}

}  // namespace
}  // namespace marn::ui::test
