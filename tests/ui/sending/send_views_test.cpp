// The device chooser, the text composer, the send area and the open panel on the simulated
// world: what each sends, to whom, what it leaves alone, and where the open panel starts.
#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "app/kit/strings/l10n.h"
#include "app/kit/strings/safe_text.h"
#include "app/ui/main/send_to_view.h"
#include "app/ui/main/text_composer.h"
#include "app/ui/sheets/text_send_box.h"
#include "app/ui/widgets/send_area.h"
#include "app/ui/widgets/send_panel.h"
#include "tests/ui/support/find.h"
#include "tests/ui/support/ui_world.h"

namespace marn::ui::test {
namespace send_views_test {

using kit::strings::L10n;
using kit::model::SendRequest;

// Drives the sending widgets on UiWorld's simulated service and checks what reaches the model and
// the service. The composer and the open panel leave their content in the model's sendRequest; the
// chooser sends such a request to the ticked devices and clears it. A device's own send area
// bypasses the request and queues a job directly. Tests call settle() where an effect may arrive
// later, and compare with counts taken before the action, so earlier sends and jobs do not matter.
QString sendText(const std::string& text) { return QString::fromStdString(text); }

// Keeps the log entries that start with "send:", in call order, and cuts off those five
// characters, so "send:abc" gives "abc".
std::vector<std::string> sendsTo(const std::vector<std::string>& calls) {
  std::vector<std::string> ids;
  for (const std::string& c : calls) {
    if (c.starts_with("send:")) ids.push_back(c.substr(5));
  }
  return ids;
}

// googletest builds a new fixture for each test, so no test sees another's world or view.
class SendViewsTest : public ::testing::Test {
protected:
  void SetUp() override { world.start(); }

  // Compares with the device's plain name, while labels are looked up through inSentence(). An
  // unknown name gives an empty id.
  std::string idOf(const std::string& name) {
    for (const kit::protocol::TrustedDevice& d : world.model().devices.get()) {
      if (d.name() == name) return d.deviceId;
    }
    return {};
  }

  QCheckBox* box(QWidget* root, const std::string& name) { return findByName<QCheckBox>(root, sendText(name)); }

  // The request goes into the model as well as to the view, because the tests check that sending
  // or cancelling clears the model's copy. Set the section and the selected device before calling
  // this, since they decide the preselection.
  void chooser(SendRequest request) {
    world.model().sendRequest.set(request);
    view.reset(main::makeSendToView(world.context(), request, nullptr));
    view->show();
    world.settle();
  }

  // The view uses this world's context. Members are destroyed in reverse order, so view must stay
  // declared after world.
  UiWorld world;
  std::unique_ptr<QWidget> view;
};

TEST_F(SendViewsTest, TheChooserPreselectsTheShownDeviceOrTheOnlyOne) {
  const SendRequest request(std::vector<std::string>{"/home/u/a.txt"}, SendRequest::Origin::toolbar);
  // With three trusted devices the only-device rule cannot apply, so the tick has to come from the
  // selected device together with the Devices section.
  world.model().selectedDevice.set(idOf("Studio Linux"));
  world.model().section.set({kit::model::SidebarItem::Devices{}});
  chooser(request);
  EXPECT_TRUE(box(view.get(), inSentence("Studio Linux"))->isChecked());
  EXPECT_FALSE(box(view.get(), inSentence("Office PC"))->isChecked());

  // Studio Linux is still the selected device; only the section changes, and that alone must stop
  // the preselection.
  world.model().section.set({kit::model::SidebarItem::Transfers{}});
  chooser(request);
  for (const char* name : {"MacBook Air", "Office PC", "Studio Linux"}) {
    EXPECT_FALSE(box(view.get(), inSentence(name))->isChecked()) << "three trusted devices, none shown: " << name;
  }
  EXPECT_FALSE(findByName(view.get(), sendText(L10n::sendToSend()))->isEnabled());
}

TEST_F(SendViewsTest, TheChooserSendsInTheModelsOrderAndClearsTheRequest) {
  chooser(SendRequest(std::vector<std::string>{"/home/u/a.txt"}, SendRequest::Origin::toolbar));
  // Ticked in the opposite order to the one expected below, so sending in the order of the ticks
  // would fail the test.
  box(view.get(), inSentence("Studio Linux"))->click();
  box(view.get(), inSentence("MacBook Air"))->click();
  world.settle();
  world.service().requests();
  // The log only grows, so this count marks where the calls of the coming send begin. The
  // comparison below starts at that index.
  const std::size_t before = sendsTo(world.service().calls()).size();
  QTest::keyClick(view.get(), Qt::Key_Return);
  world.settle();
  EXPECT_FALSE(world.model().sendRequest.get().has_value());
  const std::vector<std::string> sent = sendsTo(world.service().calls());
  EXPECT_EQ(std::vector<std::string>(sent.begin() + static_cast<long>(before), sent.end()),
            (std::vector<std::string>{idOf("MacBook Air"), idOf("Studio Linux")}));
}

TEST_F(SendViewsTest, TheChooserLeavesOutADeviceWhoseIdentityChangedAfterItWasTicked) {
  chooser(SendRequest(kit::strings::SendContent::files({"/home/u/a.txt"}), SendRequest::Origin::devices));
  box(view.get(), inSentence("Office PC"))->click();
  box(view.get(), inSentence("Studio Linux"))->click();
  // The change comes after the tick, so what is tested is the check made when sending, not the
  // preselection.
  world.service().simulateIdentityChanged(idOf("Office PC"), std::nullopt);
  world.settle();
  // The box's name now ends with the badge text, so the plain name would no longer find it.
  EXPECT_FALSE(box(view.get(), inSentence("Office PC") + ", " + L10n::deviceIdentityChangedBadge())->isEnabled());
  const std::size_t before = sendsTo(world.service().calls()).size();
  findByName<QPushButton>(view.get(), sendText(L10n::sendToSend()))->click();
  world.settle();
  const std::vector<std::string> sent = sendsTo(world.service().calls());
  EXPECT_EQ(std::vector<std::string>(sent.begin() + static_cast<long>(before), sent.end()),
            std::vector<std::string>{idOf("Studio Linux")});
  // The send to the other device goes ahead, and the problem names the one left out.
  EXPECT_EQ(world.model().problem.get(), L10n::trustChangedTitle(inSentence("Office PC")));
}

TEST_F(SendViewsTest, CancelInTheChooserSendsNothing) {
  chooser(SendRequest(std::vector<std::string>{"/home/u/a.txt"}, SendRequest::Origin::toolbar));
  box(view.get(), inSentence("Office PC"))->click();
  const std::size_t before = sendsTo(world.service().calls()).size();
  findByName<QPushButton>(view.get(), sendText(L10n::commonCancel()))->click();
  world.settle();
  EXPECT_FALSE(world.model().sendRequest.get().has_value());
  // Sending clears the request too, so only the unchanged count shows that cancelling sent
  // nothing.
  EXPECT_EQ(sendsTo(world.service().calls()).size(), before);
}

TEST_F(SendViewsTest, TheComposerCountsBytesAsTypedAndHandsTheTextToTheChooser) {
  int closed = 0;
  view.reset(main::makeTextComposer(
      world.context(), [&] { ++closed; }, nullptr));
  view->show();
  auto* field = view->findChild<QPlainTextEdit*>();
  auto* next = findByName<QPushButton>(view.get(), sendText(L10n::enterContinue()));
  ASSERT_NE(field, nullptr);
  struct Case {
    std::string text;
    bool sendable;
  };
  // Short lines: one line of 256 KiB takes the text field a minute to lay out under ASan.
  std::string limit;
  while (limit.size() < kit::strings::SafeText::maximumBytes) limit += std::string(63, 'a') + "\n";
  // Each turn adds 64 bytes, 63 letters and a newline, so 256 KiB or 262,144 bytes is reached
  // after exactly 4,096 turns. A limit that is no multiple of 64 would be overshot and fail here.
  ASSERT_EQ(limit.size(), kit::strings::SafeText::maximumBytes);
  // "é" takes two bytes in UTF-8. With substr(2) the text is exactly at the limit; with substr(1)
  // it is one byte over, although it has no more characters than the limit allows.
  const Case cases[] = {
      {"", false},
      {"\n\n\n", false},
      {limit, true},
      {limit + "a", false},
      // Counted before trimming: blanks around a full text still count.
      {" " + limit, false},
      {"é" + limit.substr(2), true},
      {"é" + limit.substr(1), false},
  };
  for (const Case& c : cases) {
    field->setPlainText(sendText(c.text));
    EXPECT_EQ(next->isEnabled(), c.sendable) << c.text.size() << " bytes";
  }
  field->setPlainText(QStringLiteral("https://example.org/a"));
  EXPECT_NE(view->findChild<QWidget*>(QStringLiteral("LinkLine")), nullptr);
  field->setPlainText(QStringLiteral("see https://example.org/a"));
  // findChild also finds hidden children, so the line has to be gone from the view, not just
  // hidden.
  EXPECT_EQ(view->findChild<QWidget*>(QStringLiteral("LinkLine")), nullptr) << "a sentence is no link";

  field->setPlainText(QStringLiteral(" hello \n"));
  QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
  // The composer reports through its callback that it is done, and must do so once.
  EXPECT_EQ(closed, 1);
  const std::optional<SendRequest>& request = world.model().sendRequest.get();
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->origin, SendRequest::Origin::toolbar);
  EXPECT_EQ(request->content, kit::strings::SendContent::text(" hello \n")) << "sent as typed, not trimmed";
  world.model().sendRequest.set(std::nullopt);
}

TEST_F(SendViewsTest, TheSendAreaSendsDroppedLocalFilesToItsDevice) {
  const kit::protocol::TrustedDevice air = *world.model().device(idOf("MacBook Air"));
  view.reset(widgets::makeSendArea(world.context(), air, sheets::makeTextSendBox(world.context(), air, nullptr), nullptr));
  view->show();
  world.settle();
  EXPECT_NE(findByName(view.get(), sendText(L10n::sendDropQueued(inSentence("MacBook Air")))), nullptr)
      << "the device is known to be unreachable";

  // Plays a drop as Qt does: the drag is offered first, and the drop follows only if the area
  // accepts it. False therefore means that the area refused the drag.
  auto drop = [&](const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &dropped);
    world.settle();
    return true;
  };
  const std::size_t jobs = world.model().jobs.get().size();
  // A drag with no local file is refused outright, while the mixed one below is accepted and
  // merely loses its link.
  EXPECT_FALSE(drop({QUrl("https://example.org/")}));
  EXPECT_EQ(world.model().jobs.get().size(), jobs);
  EXPECT_TRUE(
      drop({QUrl::fromLocalFile("/home/u/1.txt"), QUrl::fromLocalFile("/home/u/2.txt"), QUrl("https://example.org/"),
            QUrl::fromLocalFile("/home/u/3.txt"), QUrl::fromLocalFile("/home/u/Folder")}));
  // Four paths make one job, not four, and the newest job is at the back.
  ASSERT_EQ(world.model().jobs.get().size(), jobs + 1);
  const kit::protocol::QueueJob& job = world.model().jobs.get().back();
  EXPECT_EQ(job.paths, (std::vector<std::string>{"/home/u/1.txt", "/home/u/2.txt", "/home/u/3.txt", "/home/u/Folder"}));
  ASSERT_EQ(job.destinations.size(), 1U);
  EXPECT_EQ(job.destinations.front().deviceId, air.deviceId);
  EXPECT_FALSE(world.model().sendRequest.get().has_value()) << "a device's area never opens the chooser";
}

TEST_F(SendViewsTest, ACancelledOpenPanelLeavesTheSendRequestAsItWas) {
  // Differs from the panel's requests in both path and origin, so any overwriting would show.
  const SendRequest earlier(std::vector<std::string>{"/home/u/earlier.txt"}, SendRequest::Origin::transfers);
  world.model().sendRequest.set(earlier);
  auto window = std::make_unique<QWidget>();
  world.context().setWindow(window.get());
  for (const bool folders : {false, true}) {
    widgets::SendPanel::choose(world.context(), folders, SendRequest::Origin::toolbar, std::nullopt);
    world.settle();
    auto* panel = window->findChild<QFileDialog*>();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->fileMode(), folders ? QFileDialog::Directory : QFileDialog::ExistingFiles);
    // The old panel must be gone after this and settle(), since findChild in the next round could
    // otherwise return it again.
    panel->reject();
    world.settle();
    EXPECT_EQ(world.model().sendRequest.get(), earlier);
  }

  widgets::SendPanel::choose(world.context(), false, SendRequest::Origin::toolbar, std::nullopt);
  auto* panel = window->findChild<QFileDialog*>();
  ASSERT_NE(panel, nullptr);
  // Stands in for the user's choice. The paths are out of alphabetical order on purpose: b must
  // stay before a.
  Q_EMIT panel->filesSelected({QStringLiteral("/home/u/b.txt"), QStringLiteral("/home/u/a.txt")});
  // Closing the panel after a choice must not undo the request just made.
  panel->reject();
  world.settle();
  ASSERT_TRUE(world.model().sendRequest.get().has_value());
  EXPECT_EQ(world.model().sendRequest.get()->paths(), (std::vector<std::string>{"/home/u/b.txt", "/home/u/a.txt"}));
  EXPECT_EQ(world.model().sendRequest.get()->origin, SendRequest::Origin::toolbar);
  // The window is a local and dies before the fixture's world, so the context must let go of it
  // first.
  world.context().setWindow(nullptr);
}

// The panel starts at home, not where the program was started; then where the last choice
// was made, for files and folders alike.
TEST_F(SendViewsTest, TheOpenPanelStartsAtHomeThenWhereTheLastChoiceWasMade) {
  // If both were the same folder, the first check below could not tell which one the panel used.
  ASSERT_NE(QDir::homePath(), QDir::currentPath()) << "the tests run outside the home folder";
  QTemporaryDir elsewhere;
  // The folders have to exist for a panel to open in them. The photo chosen below need not, as
  // only its path is used.
  ASSERT_TRUE(QDir(elsewhere.path()).mkpath(QStringLiteral("Photos")));
  ASSERT_TRUE(QDir(elsewhere.path()).mkpath(QStringLiteral("Music/Live")));
  auto window = std::make_unique<QWidget>();
  world.context().setWindow(window.get());
  auto opened = [&](bool folders) {
    widgets::SendPanel::choose(world.context(), folders, SendRequest::Origin::toolbar, std::nullopt);
    world.settle();
    return window->findChild<QFileDialog*>();
  };

  QFileDialog* panel = opened(false);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->directory().absolutePath(), QDir::homePath());
  Q_EMIT panel->filesSelected({elsewhere.filePath(QStringLiteral("Photos/a.jpg"))});
  // Deleted at once, so that the next findChild can only return the new panel.
  delete panel;
  panel = opened(true);
  ASSERT_NE(panel, nullptr);
  // Choosing Photos/a.jpg makes Photos the next start, even though this panel picks folders.
  EXPECT_EQ(panel->directory().absolutePath(), elsewhere.filePath(QStringLiteral("Photos")));
  Q_EMIT panel->filesSelected({elsewhere.filePath(QStringLiteral("Music/Live"))});
  delete panel;
  panel = opened(false);
  ASSERT_NE(panel, nullptr);
  // For a chosen folder it is the parent that counts: Music/Live was picked while looking at
  // Music, so the panel opens in Music.
  EXPECT_EQ(panel->directory().absolutePath(), elsewhere.filePath(QStringLiteral("Music")));
  panel->reject();
  world.settle();
  world.context().setWindow(nullptr);
}

}  // namespace send_views_test
}  // namespace marn::ui::test
