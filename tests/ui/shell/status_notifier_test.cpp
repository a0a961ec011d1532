// The status item against a StatusNotifierWatcher on a private bus (a python3-dbusmock
// template of the tests' own), read the way a panel reads it, over a connection of its own: the item registers, names installed theme icons, keeps a hostile name as it is in its
// menu, says when something waits for the user, and acts on the menu's clicks. Without a
// watcher it falls back to the Qt tray icon.
#include <gtest/gtest.h>

#include <QAction>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>

#include "app/kit/strings/l10n.h"
#include "app/ui/shell/dbus_menu.h"
#include "app/ui/shell/status_item.h"
#include "app/ui/shell/status_item_icon.h"
#include "app/ui/shell/status_notifier_item.h"
#include "tests/ui/support/find.h"
#include "tests/ui/support/mock_logind.h"
#include "tests/ui/support/ui_app.h"
#include "tests/ui/support/ui_world.h"

namespace marn::ui::test {
namespace {

using kit::strings::L10n;
using IconPicture = kit::strings::MenuBarState::Picture;

const QString watcherName = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");

// Two connections to one private bus: the item speaks over the watcher's, and host plays the panel
// over its own. Both live in this process and thread, so the panel's calls must leave the event
// loop free for the item to answer.
class StatusNotifierTest : public ::testing::Test {
protected:
  void SetUp() override {
    uiApplication();
    watcher = std::make_unique<MockLogind>(MockLogind::watcherTemplate(), watcherName);
    ASSERT_TRUE(watcher->ready()) << watcher->problem().toStdString();
    // Opened under a name of its own. Qt hands back an existing connection when a name is already
    // in use, so this name must be free at the start of each test.
    host = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(watcher->address(), hostName));
    ASSERT_TRUE(host->isConnected());
  }
  // The item goes first, while the bus and the watcher still run. Dropping the host object does
  // not free the connection's name; disconnectFromBus does, and without it the next test would get
  // this test's connection, bound to a bus that is gone.
  void TearDown() override {
    item.reset();
    host.reset();
    QDBusConnection::disconnectFromBus(hostName);
  }

  // The names the watcher was asked to register, in order.
  QStringList registeredNames() const {
    // The log is that of the watcher now running. After replace() it starts empty, so a single
    // name there means one registration with the new watcher.
    QStringList names;
    for (const QVariantList& args :
         watcher->methodCalls(QStringLiteral("/StatusNotifierWatcher"), QStringLiteral("RegisterStatusNotifierItem")))
      names << args.value(0).toString();
    return names;
  }

  // Waits (boundedly) until the item has the watcher's answer.
  void makeItem() {
    item = std::make_unique<shell::StatusItem>(
        world.context(), shell::StatusItem::Hooks{{[this] { ++shows; }, [this] { ++quits; }}, [] { return false; }, watcher->bus()});
    // Two outcomes end the wait: the watcher accepted the item, or the item gave up and shows the
    // Qt tray icon. The test then asserts which one it expects.
    waitUntil([this] { return item->notifierItem()->registered() || item->tray(); });
  }
  template <typename Condition>
  static void waitUntil(Condition done) {
    // At most 250 rounds of 20 ms, five seconds. Running out is silent, so the caller has to check
    // the condition afterwards.
    for (int i = 0; i < 250 && !done(); ++i) runEventLoop(20);
  }

  // A call from the panel's side: the item answers from this process's event loop.
  QDBusMessage ask(const QString& path, const QString& interface, const QString& method, const QVariantList& args) {
    QDBusMessage call = QDBusMessage::createMethodCall(item->notifierItem()->serviceName(), path, interface, method);
    call.setArguments(args);
    // The call is asynchronous on purpose: the item answers from this very thread, and a blocking
    // call would keep it from doing so until the timeout.
    QDBusPendingCallWatcher pending(host->asyncCall(call, 5000));
    for (int i = 0; i < 250 && !pending.isFinished(); ++i) runEventLoop(20);
    return pending.reply();
  }

  // Fetches all properties in one call, as one consistent picture of the item. An error gives an
  // empty map, so the comparisons that follow fail on empty values.
  QVariantMap itemProperties() {
    const QDBusMessage reply = ask(QString::fromLatin1(shell::StatusNotifierItem::objectPath),
                                   QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"),
                                   {itemInterface});
    if (reply.type() != QDBusMessage::ReplyMessage) return {};
    return qdbus_cast<QVariantMap>(reply.arguments().value(0));
  }

  // The menu's rows as the panel gets them: (id, label or "-" for a separator, enabled).
  struct Row {
    // The id is what a click event has to name; tests find a row by its label and send its id
    // back.
    int id;
    QString label;
    bool enabled;
  };
  // Returns the rows and, if asked, the layout's revision. On an error reply the revision is left
  // untouched, a failure is recorded and the list is empty.
  std::vector<Row> menuRows(uint* revision = nullptr) {
    // Parent 0 is the menu's root, depth -1 asks for all levels, and an empty list of names asks
    // for every property.
    const QDBusMessage reply = ask(QString::fromLatin1(shell::DBusMenu::objectPath), menuInterface, QStringLiteral("GetLayout"),
                                   {0, -1, QStringList()});
    std::vector<Row> rows;
    if (reply.type() != QDBusMessage::ReplyMessage) {
      ADD_FAILURE() << reply.errorMessage().toStdString();
      return rows;
    }
    if (revision) *revision = reply.arguments().value(0).toUInt();
    const auto root = qdbus_cast<shell::DBusMenuLayoutItem>(reply.arguments().value(1));
    // Only the root's direct children become rows; entries of a submenu would not be listed.
    for (const shell::DBusMenuLayoutItem& child : root.children) {
      const bool separator = child.properties.value(QStringLiteral("type")) == QStringLiteral("separator");
      // A dbusmenu property that has its default value may be left out, so a row without "enabled"
      // counts as enabled.
      rows.push_back({child.id, separator ? QStringLiteral("-") : child.properties.value(QStringLiteral("label")).toString(),
                      child.properties.value(QStringLiteral("enabled"), true).toBool()});
    }
    return rows;
  }

  // The name Qt keeps the connection under inside this process, not a service name on the bus.
  static constexpr const char* hostName = "marn-test-panel";
  UiWorld world;
  std::unique_ptr<MockLogind> watcher;
  std::unique_ptr<QDBusConnection> host;
  std::unique_ptr<shell::StatusItem> item;
  int shows = 0;
  int quits = 0;
};

TEST_F(StatusNotifierTest, RegistersAndNamesInstalledThemeIconsThatFollowWhatWaitsForTheUser) {
  makeItem();
  ASSERT_TRUE(item->notifierItem()->registered());
  EXPECT_EQ(item->tray(), nullptr) << "no Qt tray icon beside the item";
  // Comparing the whole list also proves that the item registered once and not again for the same
  // watcher.
  EXPECT_EQ(registeredNames(), QStringList{item->notifierItem()->serviceName()});

  QVariantMap shown = itemProperties();
  EXPECT_EQ(shown.value(QStringLiteral("Id")).toString(), QStringLiteral("ondrix-marn"));
  EXPECT_EQ(shown.value(QStringLiteral("Category")).toString(), QStringLiteral("ApplicationStatus"));
  EXPECT_EQ(shown.value(QStringLiteral("Status")).toString(), QStringLiteral("Active"));
  EXPECT_EQ(shown.value(QStringLiteral("IconName")).toString(), QStringLiteral("ondrix-marn-symbolic"));
  EXPECT_EQ(shown.value(QStringLiteral("AttentionIconName")).toString(), QStringLiteral("ondrix-marn-attention-symbolic"));
  EXPECT_EQ(qdbus_cast<QDBusObjectPath>(shown.value(QStringLiteral("Menu"))).path(), QStringLiteral("/MenuBar"));
  const auto tip = qdbus_cast<shell::SniToolTip>(shown.value(QStringLiteral("ToolTip")));
  EXPECT_EQ(tip.text, qtext(L10n::trayTipIdle()));
  // The panel finds the names where the item says, from the build tree as once installed.
  const QString themes = shown.value(QStringLiteral("IconThemePath")).toString();
  // Checks both names the item gave against its own theme path, for example
  // hicolor/symbolic/apps/ondrix-marn-symbolic.svg below it. A name without a file would leave the
  // panel with no picture.
  for (const char* key : {"IconName", "AttentionIconName"}) {
    const QString file = themes + QStringLiteral("/hicolor/symbolic/apps/") + shown.value(QLatin1String(key)).toString() +
                         QStringLiteral(".svg");
    EXPECT_TRUE(QFile::exists(file)) << file.toStdString();
  }

  // Set up before the first change, so it sees both: to NeedsAttention and back to Active.
  QSignalSpy statusSignals(item->notifierItem(), &shell::StatusNotifierItem::newStatus);
  kit::protocol::Activity activity = kit::protocol::Activity::idle();
  // Two facts at once: the waiting offer drives the status, the running send drives the picture.
  // Together they give the name with both "moving" and "attention".
  activity.offersWaiting = 1;
  activity.sending = 1;
  world.model().activity.set(activity);
  world.settle();
  shown = itemProperties();
  EXPECT_EQ(shown.value(QStringLiteral("Status")).toString(), QStringLiteral("NeedsAttention"));
  EXPECT_EQ(shown.value(QStringLiteral("IconName")).toString(), QStringLiteral("ondrix-marn-moving-symbolic"));
  EXPECT_EQ(shown.value(QStringLiteral("AttentionIconName")).toString(),
            QStringLiteral("ondrix-marn-moving-attention-symbolic"));
  EXPECT_FALSE(item->animating()) << "a named picture does not animate";

  world.model().activity.set(kit::protocol::Activity::idle());
  world.settle();
  EXPECT_EQ(itemProperties().value(QStringLiteral("Status")).toString(), QStringLiteral("Active"));
  // Exactly two signals for two changes; a repeated one without a change would make the count
  // larger.
  ASSERT_EQ(statusSignals.size(), 2);
  EXPECT_EQ(statusSignals[1].value(0).toString(), QStringLiteral("Active"));

  // The two zeros are the screen position of the click, which the call requires.
  ask(QString::fromLatin1(shell::StatusNotifierItem::objectPath), itemInterface, QStringLiteral("Activate"), {0, 0});
  EXPECT_EQ(shows, 1) << "a click on the item brings the window";
}

TEST_F(StatusNotifierTest, TheMenuShowsAHostileNameAsItIsAndActsOnAClick) {
  // The phase and the transfer are set before the item exists, so the first layout the panel
  // fetches already has the transfer's row.
  world.model().phase.set(kit::model::CorePhase{kit::model::CorePhase::Ready{}});
  kit::protocol::TransferInfo hostile;
  hostile.transferId = "t1";
  hostile.direction = "send";
  // The name mixes the characters a menu may interpret: an underscore, an ampersand and tags.
  hostile.deviceName = "Bo_b & <i>Co</i>";
  hostile.items = std::vector<std::string>{"my_file & x.bin"};
  hostile.state = "transferring";
  hostile.totalBytes = 1000;
  hostile.bytesDone = 450;
  world.model().transfers.set({hostile});
  makeItem();
  ASSERT_TRUE(item->notifierItem()->registered());

  uint before = 0;
  std::vector<Row> rows = menuRows(&before);
  ASSERT_FALSE(rows.empty());
  // dbusmenu reads "_x" as an access key and "__" as one underscore; Qt's "&&" is not "&".
  // Names inside the row's sentence stand between direction isolates.
  const auto isolated = [](const QString& name) { return QChar(0x2068) + name + QChar(0x2069); };
  // The underscore of "my_file" is doubled so that the panel shows one; the ampersand stays single
  // and the tags in the device name stay as typed.
  EXPECT_TRUE(rows[0].label.startsWith(isolated(QStringLiteral("my__file & x.bin")))) << rows[0].label.toStdString();
  EXPECT_TRUE(rows[0].label.contains(isolated(QStringLiteral("Bo__b & <i>Co</i>")))) << rows[0].label.toStdString();
  EXPECT_FALSE(rows[0].enabled) << "a transfer row is text, not a command";

  // The panel asks before it shows the menu: the rows follow the model.
  world.model().transfers.set({});
  world.settle();
  // True tells the panel that its copy of the layout is out of date and has to be fetched again.
  EXPECT_TRUE(ask(QString::fromLatin1(shell::DBusMenu::objectPath), menuInterface, QStringLiteral("AboutToShow"), {0})
                  .arguments()
                  .value(0)
                  .toBool());
  uint after = 0;
  rows = menuRows(&after);
  // Panels compare revisions to recognise a newer layout, so a changed menu needs a higher number
  // than the one read before.
  EXPECT_GT(after, before);
  ASSERT_FALSE(rows.empty());
  // The expected text goes through the same label conversion as the row, so the comparison holds
  // even if a translation contains an underscore or an ampersand.
  EXPECT_EQ(rows[0].label, shell::dbusMenuLabel(qtext(L10n::trayIdle())));

  // Searched by label, because neither the position nor the id of the row is fixed.
  const auto quit = std::find_if(rows.begin(), rows.end(),
                                 [](const Row& row) { return row.label == shell::dbusMenuLabel(qtext(L10n::trayQuit())); });
  ASSERT_NE(quit, rows.end());
  // Clicks come one by one or in groups; an id the menu does not have is named back.
  const shell::DBusMenuEventList clicks{{quit->id, QStringLiteral("clicked"), QDBusVariant(QString()), 0u},
                                 {999, QStringLiteral("clicked"), QDBusVariant(QString()), 0u}};
  // One group with a known and an unknown id. The reply lists only 999, and the known click still
  // has to act, which the count below shows.
  const QDBusMessage unknown = ask(QString::fromLatin1(shell::DBusMenu::objectPath), menuInterface,
                                   QStringLiteral("EventGroup"), {QVariant::fromValue(clicks)});
  EXPECT_EQ(qdbus_cast<QList<int>>(unknown.arguments().value(0)), QList<int>{999}) << unknown.errorMessage().toStdString();
  // Gives the click time to take effect before the counter is read.
  runEventLoop(50);
  EXPECT_EQ(quits, 1);
  // The same click sent alone has to work like the one in the group, so the count goes from 1 to
  // 2.
  ask(QString::fromLatin1(shell::DBusMenu::objectPath), menuInterface, QStringLiteral("Event"),
      {quit->id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(QString())), 0u});
  runEventLoop(50);
  EXPECT_EQ(quits, 2);
}

TEST_F(StatusNotifierTest, WithoutAWatcherTheQtTrayIconShowsUntilAWatcherComes) {
  // Stopped before the item is made, so the item finds no watcher at its very first attempt.
  watcher->stop();
  makeItem();
  ASSERT_FALSE(item->notifierItem()->registered());
  ASSERT_NE(item->tray(), nullptr) << "an XEmbed tray may still show it";
  EXPECT_EQ(item->tray()->toolTip(), qtext(L10n::trayTipIdle()));

  ASSERT_TRUE(watcher->replace()) << watcher->problem().toStdString();
  waitUntil([this] { return item->notifierItem()->registered(); });
  EXPECT_TRUE(item->notifierItem()->registered());
  // Once the item is registered the tray icon has to go, or the user would see two icons.
  EXPECT_EQ(item->tray(), nullptr);
  EXPECT_EQ(registeredNames(), QStringList{item->notifierItem()->serviceName()});

  // A watcher that restarts knows no items: the item registers again.
  ASSERT_TRUE(watcher->replace()) << watcher->problem().toStdString();
  waitUntil([this] { return item->notifierItem()->registered() && !item->tray(); });
  EXPECT_EQ(registeredNames(), QStringList{item->notifierItem()->serviceName()});
  EXPECT_EQ(item->tray(), nullptr);
}

// Qt marks an access key with "&" and writes a real ampersand as "&&"; dbusmenu uses "_" and "__".
// So "&Open" becomes "_Open", "&&" becomes "&", and each underscore is doubled, "a__b" giving
// four. An ampersand at the very end has no letter to mark and stays.
TEST(DBusMenuLabel, KeepsUnderscoresAndAmpersandsOfNames) {
  const std::pair<QString, QString> cases[] = {
      {QStringLiteral("my_file && x.bin"), QStringLiteral("my__file & x.bin")},
      {QStringLiteral("&Open"), QStringLiteral("_Open")},
      {QStringLiteral("a__b"), QStringLiteral("a____b")},
      {QStringLiteral("R&&D&&"), QStringLiteral("R&D&")},
      {QStringLiteral("ends with &"), QStringLiteral("ends with &")},
      {QStringLiteral("Quit Ondrix Marn"), QStringLiteral("Quit Ondrix Marn")},
  };
  for (const auto& [text, label] : cases) EXPECT_EQ(shell::dbusMenuLabel(text), label) << text.toStdString();
}

// The icons installed with the program are the item's own pictures, from the one geometry.
TEST(StatusItemIconTheme, TheInstalledSymbolicIconsAreThePicturesOfEachState) {
  uiApplication();
  // Not fatal: with an empty path no installed file is found, and the loop still writes out every
  // drawing.
  const QString themes = shell::StatusItemIcon::themePath();
  EXPECT_FALSE(themes.isEmpty()) << "no icon theme folder with the status item's icons";
  // Drawings that differ are written below the current directory; the installed theme is not
  // touched.
  const QString regenerated = QDir::current().filePath(QStringLiteral("status-icons"));
  // Three pictures, each with and without attention, make six files. Receiving is not in the list
  // because it shares the "moving" file with sending, as the last check shows.
  for (const IconPicture picture : {IconPicture::idle, IconPicture::sending, IconPicture::waiting}) {
    for (const bool attention : {false, true}) {
      const QString name = QString::fromStdString(shell::StatusItemIcon::themeName(picture, attention));
      QFile installed(themes + QStringLiteral("/hicolor/symbolic/apps/") + name + QStringLiteral(".svg"));
      const QByteArray wanted = QByteArray::fromStdString(shell::StatusItemIcon::svg(picture, attention));
      // A file that cannot be opened counts as empty and so differs from the drawing like any
      // outdated one.
      const QByteArray found = installed.open(QIODevice::ReadOnly) ? installed.readAll() : QByteArray();
      // The comparison is byte for byte, so even a change in spacing in the drawing code calls for
      // new installed files.
      if (found == wanted) continue;
      QDir().mkpath(regenerated);
      QFile fresh(regenerated + QLatin1Char('/') + name + QStringLiteral(".svg"));
      if (fresh.open(QIODevice::WriteOnly)) fresh.write(wanted);
      // Records the failure and goes on, so one run reports every icon that differs and leaves a
      // new drawing for each.
      ADD_FAILURE() << name.toStdString() << " differs from the drawing; the drawn one is in "
                    << fresh.fileName().toStdString();
    }
  }
  EXPECT_EQ(shell::StatusItemIcon::themeName(IconPicture::receiving, false), "ondrix-marn-moving-symbolic");
}

}  // namespace
}  // namespace marn::ui::test
