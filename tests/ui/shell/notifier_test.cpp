// The notifier against python3-dbusmock's notification daemon on a private bus: names that
// replace, sound only for requests, bodies escaped only for a server that reads markup,
// gating, and clicks routed back.
#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>

#include "app/ui/shell/notifier.h"
#include "tests/ui/support/find.h"
#include "tests/ui/support/mock_logind.h"
#include "tests/ui/support/ui_app.h"
#include "tests/ui/support/ui_world.h"

namespace marn::ui::test {
namespace {

using NotificationKind = kit::model::MarnNotification::Kind;

const QString notifyService = QStringLiteral("org.freedesktop.Notifications");
const QString notifyPath = QStringLiteral("/org/freedesktop/Notifications");
const QString notifyMockInterface = QStringLiteral("org.freedesktop.DBus.Mock");

// The arguments of one logged Notify call that the tests look at; the title and the timeout are
// left out.
struct NotifyCall {
  uint replaces = 0;
  QString icon;
  QString body;
  QVariantMap hints;
  QStringList actions;
};

// The notifier uses the daemon's bus and the world's model, so both are declared before it:
// members go in reverse order and the notifier is destroyed first.
class NotifierTest : public ::testing::Test {
protected:
  // The notifier is built but not started. Each test calls start() itself, which lets one post
  // before it. If the mock does not come up, the fatal assertion ends the setup and the test body
  // does not run.
  void SetUp() override {
    uiApplication();
    daemon = std::make_unique<MockLogind>(QStringLiteral("notification_daemon"), notifyService);
    ASSERT_TRUE(daemon->ready()) << daemon->problem().toStdString();
    // Both hooks read the fixture through this, so a test can flip inFront between two posts
    // without building a new notifier.
    notifier = std::make_unique<shell::Notifier>(daemon->bus(), world.model(),
                                          shell::Notifier::Hooks{[this] { return inFront; }, [this] { ++shows; }});
  }

  std::vector<QVariantList> methodCalls(const QString& method) const { return daemon->methodCalls(notifyPath, method); }

  // Rebuilds the list from the server's log on each call, so index 0 is the first Notify the
  // running server received. Arguments are picked by their position in the Notify signature: 1 is
  // the id to replace, 2 the icon, 4 the body, 5 the actions, 6 the hints. A missing argument
  // reads as zero or empty.
  std::vector<NotifyCall> calls() const {
    std::vector<NotifyCall> found;
    for (const QVariantList& args : methodCalls(QStringLiteral("Notify"))) {
      NotifyCall made;
      made.replaces = args.value(1).toUInt();
      made.icon = args.value(2).toString();
      made.body = args.value(4).toString();
      // Arrays and maps can arrive still packed as a QDBusArgument; qdbus_cast unpacks them where
      // a plain conversion would give an empty list.
      made.actions = qdbus_cast<QStringList>(args.value(5));
      made.hints = qdbus_cast<QVariantMap>(args.value(6));
      found.push_back(made);
    }
    return found;
  }

  // Posts and waits until the server has it and its answer is back.
  void post(NotificationKind kind, std::string text, std::string subject, std::optional<std::string> detail = {}) {
    // Counted before posting, so that the wait below ends on the first new call.
    const std::size_t before = calls().size();
    notifier->post({kind, std::move(text), std::move(detail), std::move(subject)});
    // At most 100 rounds of 20 ms, two seconds. Running out is no failure here: a post that is
    // held back sends nothing and uses the whole wait, and the test checks the count itself.
    for (int i = 0; i < 100 && calls().size() == before; ++i) runEventLoop(20);
    // The call being logged does not mean its reply is back. The notifier needs the id in that
    // reply to replace this notification on the next post with the same subject.
    runEventLoop(50);
  }

  // Makes the mock emit ActionInvoked with an id and the "default" action, as a server does when
  // the user clicks the notification. The id is not checked against those handed out, so a foreign
  // one can be sent too.
  void click(uint id) {
    QDBusMessage emit = QDBusMessage::createMethodCall(notifyService, notifyPath, notifyMockInterface, QStringLiteral("EmitSignal"));
    emit << notifyService << QStringLiteral("ActionInvoked") << QStringLiteral("us")
         << QVariant(QVariantList{QVariant::fromValue(id), QStringLiteral("default")});
    daemon->bus().call(emit, QDBus::Block, 5000);
    // The blocking call only proves that the mock took the order; the signal itself reaches the
    // notifier through the event loop.
    runEventLoop(200);
  }

  UiWorld world;
  std::unique_ptr<MockLogind> daemon;
  std::unique_ptr<shell::Notifier> notifier;
  bool inFront = false;
  int shows = 0;
};

TEST_F(NotifierTest, ReplacesByNameAsksSoundOnlyForRequestsAndKeepsMarkupLiteral) {
  post(NotificationKind::receiveRequest, "offer", "t1");
  EXPECT_TRUE(calls().empty()) << "nothing is posted before start";
  notifier->start();

  post(NotificationKind::receiveRequest, "<a href=\"x\">Anna</a> wants to send you files.", "t1", "<img src=y>");
  post(NotificationKind::received, "Received from Bo.", "t2", "");
  post(NotificationKind::receiveRequest, "Anna wants to send you files.", "t1");
  const std::vector<NotifyCall> made = calls();
  // Three and not four: the offer posted before start was dropped, not kept for later.
  ASSERT_EQ(made.size(), 3u);

  EXPECT_EQ(made[0].replaces, 0u);
  // Text and detail are joined by one line break and both are escaped, so markup in either stays
  // visible as typed.
  EXPECT_EQ(made[0].body, QStringLiteral("&lt;a href=&quot;x&quot;&gt;Anna&lt;/a&gt; wants to send you files.\n&lt;img src=y&gt;"));
  EXPECT_TRUE(made[0].hints.contains(QStringLiteral("sound-name")));
  // Actions come as pairs of key and label. This is the single pair "default" with an empty label,
  // the action for a click on the notification itself.
  EXPECT_EQ(made[0].actions, (QStringList{QStringLiteral("default"), QString()}));

  EXPECT_EQ(made[1].body, QStringLiteral("Received from Bo.")) << "an empty detail adds no line";
  EXPECT_FALSE(made[1].hints.contains(QStringLiteral("sound-name")));
  EXPECT_TRUE(made[1].hints.value(QStringLiteral("suppress-sound")).toBool());

  // The first post got id 1 and the second id 2; the third shares the subject "t1" with the first,
  // so it names 1.
  EXPECT_EQ(made[2].replaces, 1u) << "the same name replaces the one shown (the mock's first id)";
}

TEST_F(NotifierTest, EscapesOnlyForAServerThatReadsMarkupAndAsksAgainWhenAnotherServerTakesTheName) {
  const std::string text = "\"Anna & Co\" <b>wants</b> to send you files.";
  notifier->start();
  // Posted at once: it waits for the server's answer, then goes with it.
  post(NotificationKind::receiveRequest, text, "t1");
  post(NotificationKind::received, "Received from Anna & Co.", "t2");
  std::vector<NotifyCall> made = calls();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0].body, QStringLiteral("&quot;Anna &amp; Co&quot; &lt;b&gt;wants&lt;/b&gt; to send you files."));
  EXPECT_EQ(made[1].body, QStringLiteral("Received from Anna &amp; Co."));
  EXPECT_EQ(made[0].icon, QStringLiteral("ondrix-marn")) << "the application's icon name";
  // Two posts but one question: the answer is kept for as long as the same server runs.
  EXPECT_EQ(methodCalls(QStringLiteral("GetCapabilities")).size(), 1u) << "asked once";

  // Another server without markup takes the name: asked again, bodies go as they are.
  ASSERT_TRUE(daemon->replace(QStringLiteral(R"({"capabilities": "body actions icon-static"})")))
      << daemon->problem().toStdString();
  // Up to 250 rounds of 20 ms, five seconds, for the notifier to notice the new owner of the name
  // and get its capabilities.
  for (int i = 0; i < 250 && notifier->bodyMarkup() != false; ++i) runEventLoop(20);
  ASSERT_EQ(notifier->bodyMarkup(), false);
  post(NotificationKind::receiveRequest, text, "t1");
  made = calls();
  ASSERT_EQ(made.size(), 1u) << "the new server's own log";
  EXPECT_EQ(made[0].body, qtext(text));
  EXPECT_EQ(made[0].replaces, 0u) << "the old server's ids mean nothing to the new one";
  EXPECT_EQ(methodCalls(QStringLiteral("GetCapabilities")).size(), 1u);
}

TEST_F(NotifierTest, RequestsWaitWhileTheWindowIsInFrontOthersAreShown) {
  notifier->start();
  inFront = true;
  post(NotificationKind::pairingRequest, "\"Bo\" wants to pair with this computer.", "p1");
  post(NotificationKind::delivered, "Delivered to Bo.", "t3");
  const std::vector<NotifyCall> made = calls();
  // Only the delivery is in the log; the pairing request was held back because the window is in
  // front.
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].body, QStringLiteral("Delivered to Bo."));
  inFront = false;
  post(NotificationKind::pairingRequest, "\"Bo\" wants to pair with this computer.", "p1");
  // One delivery and this one request: the request held back earlier did not go out in addition.
  EXPECT_EQ(calls().size(), 2u);
}

TEST_F(NotifierTest, AClickBringsTheWindowAndAttentionOpensItsList) {
  notifier->start();
  post(NotificationKind::delivered, "Delivered to Bo.", "t4");
  post(NotificationKind::attention, "A transfer needs your attention.", "t5");
  // The mock numbers its notifications from 1 in order.
  click(1);
  EXPECT_EQ(shows, 1);
  // A default SidebarItem means that the click on the delivery left the section alone.
  EXPECT_EQ(world.model().section.get(), kit::model::SidebarItem{}) << "only attention changes the section";
  click(2);
  EXPECT_EQ(shows, 2);
  EXPECT_EQ(world.model().section.get(), kit::model::SidebarItem{kit::protocol::TransferList::attention});
  click(77);
  EXPECT_EQ(shows, 2) << "another application's notification";
}

}  // namespace
}  // namespace marn::ui::test
