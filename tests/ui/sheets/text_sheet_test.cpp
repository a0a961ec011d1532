// The text sheet and its actions: only a whole web link is one, its site name as written,
// Copy and Save write the text as shown, and only Done takes the sheet away.
#include <QApplication>
#include <QDesktopServices>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>

#include "app/kit/strings/l10n.h"
#include "app/kit/strings/safe_text.h"
#include "app/ui/base/popover.h"
#include "app/ui/sheets/text_sheet.h"
#include "app/ui/widgets/text_actions.h"
#include "tests/ui/sheets/sheet_fixture.h"

namespace marn::ui::test {
namespace {

using kit::strings::L10n;

// Takes the links the desktop would open, in place of the browser.
class LinkCatcher : public QObject {
  Q_OBJECT

public:
  Q_INVOKABLE void open(const QUrl& url) { opened.push_back(url); }
  std::vector<QUrl> opened;
};

class TextSheetTest : public SheetTest {
protected:
  kit::protocol::TransferInfo arrived(std::string text, bool guest = false) {
    kit::protocol::TransferInfo info;
    info.transferId = "t-" + std::to_string(++serial_);
    info.deviceName = "Ben's Laptop";
    info.payload = "text";
    info.text = std::move(text);
    info.guest = guest;
    std::vector<kit::protocol::TransferInfo> texts = world_.model().arrivedTexts.get();
    texts.push_back(info);
    world_.model().arrivedTexts.set(texts);
    return info;
  }
  void open(const kit::protocol::TransferInfo& text) { show(sheets::makeTextSheet(world_.context(), text)); }
  bool hasButton(const std::string& text) { return find<QPushButton>(q(text)) != nullptr; }
  int serial_ = 0;
};

TEST_F(TextSheetTest, OnlyAWholeWebLinkIsOne) {
  const std::string longLink = "https://example.com/" + std::string(2048 - 20, 'a');
  struct Case {
    std::string text;
    bool link;
  };
  const std::vector<Case> cases = {
      {"https://example.com/a?b=c", true},
      {"  \n https://example.com/a \n", true},
      {"https://example.com/a and more", false},
      {"see https://example.com/a", false},
      {"ftp://example.com/a", false},
      {"https://ben:secret@example.com/", false},
      {longLink, true},
      {longLink + "a", false},
      {"HTTPS://example.com/", true},
  };
  for (const Case& c : cases) {
    open(arrived(c.text));
    EXPECT_EQ(hasButton(L10n::textOpenLink()), c.link) << c.text.substr(0, 60);
    EXPECT_EQ(sheet_->findChild<widgets::LinkLine*>() != nullptr, c.link) << c.text.substr(0, 60);
    EXPECT_TRUE(hasButton(L10n::commonCopy()));
    EXPECT_TRUE(hasButton(L10n::textSave()));
    delete sheet_.data();
  }
}

TEST_F(TextSheetTest, SiteNameIsTheHostAsWritten) {
  for (const auto& [link, host] : std::vector<std::pair<std::string, std::string>>{
           {"https://xn--pypal-4ve.com/login", "xn--pypal-4ve.com"},
           {"https://ex%61mple.com/", "ex%61mple.com"},
           {"http://192.168.1.20:8080/", "192.168.1.20"}}) {
    if (!kit::strings::SafeText::link(link)) {
      // Refused outright is as safe, but the ASCII form of a name must pass.
      EXPECT_NE(host.rfind("xn--", 0), 0u) << link;
      continue;
    }
    open(arrived(link));
    auto* line = sheet_->findChild<widgets::LinkLine*>();
    ASSERT_NE(line, nullptr) << link;
    bool shown = false;
    for (QLabel* label : line->findChildren<QLabel*>()) shown |= label->text() == q(L10n::textOpenLinkHost(host));
    EXPECT_TRUE(shown) << link;
    delete sheet_.data();
  }
}

TEST_F(TextSheetTest, OpenLinkOpensOnlyAfterTheConfirmation) {
  LinkCatcher browser;
  QDesktopServices::setUrlHandler("https", &browser, "open");
  open(arrived("https://example.com/plans"));
  click(q(L10n::textOpenLink()));
  base::Popover* confirmation = nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == "OpenLinkPopover" && widget->isVisible()) confirmation = qobject_cast<base::Popover*>(widget);
  }
  ASSERT_NE(confirmation, nullptr);
  EXPECT_NE(confirmation->findChild<widgets::LinkLine*>(), nullptr);
  EXPECT_TRUE(browser.opened.empty());
  for (QPushButton* button : confirmation->findChildren<QPushButton*>()) {
    if (button->text() == q(L10n::textOpenLinkConfirm())) button->click();
  }
  world_.settle();
  QDesktopServices::unsetUrlHandler("https");
  ASSERT_EQ(browser.opened.size(), 1u);
  EXPECT_EQ(browser.opened.front(), QUrl("https://example.com/plans"));
}

TEST_F(TextSheetTest, CopyAndSaveWriteTheTextAsShown) {
  const std::string text = "Line one\r\nline two\u200e with a mark";
  const kit::protocol::TransferInfo info = arrived(text);
  open(info);
  click(q(L10n::commonCopy()));
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), kit::strings::SafeText::display(text));

  QTemporaryDir folder;
  auto* actions = sheet_->findChild<widgets::TextActions*>();
  ASSERT_NE(actions, nullptr);
  actions->save();
  world_.settle();
  QFileDialog* panel = nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == "SaveTextPanel" && widget->isVisible()) panel = qobject_cast<QFileDialog*>(widget);
  }
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->selectedFiles().value(0).section('/', -1), q(kit::strings::SafeText::fileName("Ben's Laptop")));
  const QString path = folder.filePath("saved.txt");
  // Typed as a user types it: selectFile leaves a focused name field alone.
  panel->setDirectory(folder.path());
  panel->findChild<QLineEdit*>("fileNameEdit")->setText("saved.txt");
  // Its accept is protected; QDialog's is the same press of the confirm button.
  static_cast<QDialog*>(panel)->accept();
  world_.settle();
  QFile saved(path);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll().toStdString(), kit::strings::SafeText::display(text));
}

TEST_F(TextSheetTest, OnlyDoneTakesTheTextAway) {
  const kit::protocol::TransferInfo first = arrived("first");
  arrived("second", true);
  open(first);
  EXPECT_EQ(sheet_->findChild<widgets::GuestBadge*>(), nullptr);
  press(Qt::Key_Escape);
  EXPECT_EQ(world_.model().arrivedTexts.get().size(), 2u);
  press(Qt::Key_Return);
  ASSERT_EQ(world_.model().arrivedTexts.get().size(), 1u);
  EXPECT_EQ(world_.model().arrivedTexts.get().front().text, "second");
  delete sheet_.data();
  open(world_.model().arrivedTexts.get().front());
  EXPECT_NE(sheet_->findChild<widgets::GuestBadge*>(), nullptr);
}

}  // namespace
}  // namespace marn::ui::test

#include "text_sheet_test.moc"
