// The update driver over an updater that reports what a test tells it: the phases its
// window shows, its buttons, and the alert that offers the download when anything fails.
#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "app/kit/strings/l10n.h"
#include "app/ui/shell/self_update.h"
#include "app/ui/shell/self_update_window.h"
#include "tests/ui/support/find.h"
#include "tests/ui/support/ui_app.h"
#include "tests/ui/support/ui_world.h"
#include "tests/ui/updates/updates_fixture.h"

namespace marn::ui::test {
namespace {

// Starts when told to and hands the driver to the test.
class ScriptedUpdater final : public shell::Updater {
public:
  // The SelfUpdate under test owns this object, so a test has no handle on it. What it learns goes
  // out through the two pointers, which lead to fixture members and so must outlive it.
  ScriptedUpdater(bool starts, shell::UpdaterDriver** driver, int* checks)
      : starts_(starts), driver_(driver), checks_(checks) {}
  // The driver is stored before the answer is given, even when that answer is false. The last test
  // relies on this: it passes *updater on although no updater of its own ever started.
  bool start(shell::UpdaterDriver& driver) override {
    *driver_ = &driver;
    return starts_;
  }
  // Counts the call and reports nothing, so the window stays in its first phase until the test
  // calls the driver itself.
  void checkForUpdates() override { ++*checks_; }

private:
  bool starts_;
  shell::UpdaterDriver** driver_;
  int* checks_;
};

class SelfUpdateTest : public ::testing::Test {
protected:
  // The SelfUpdate is built at the first call, and its factory reads starts each time it runs. A
  // test can therefore set starts before the first install, and made counts updaters, not
  // SelfUpdates.
  shell::SelfUpdate& driver() {
    if (!selfUpdate)
      selfUpdate = std::make_unique<shell::SelfUpdate>(
          shell::SelfUpdate::Parts{[this] {
                              ++made;
                              return std::make_unique<ScriptedUpdater>(starts, &updater, &checks);
                            },
                            [] { return nullptr; }, [this](const std::string& link) { opened.push_back(link); }});
    return *selfUpdate;
  }
  // What the window shows: the status line, the bar (none, "busy" or a value) and the button.
  struct Shown {
    std::string status;
    std::string bar;
    std::string button;
    bool operator==(const Shown&) const = default;
  };
  // Pending events are settled first, so the window has taken in the last report before it is
  // read. A missing window reads as "closed".
  Shown shown() {
    settle();
    shell::SelfUpdateWindow* window = selfUpdate->panel();
    if (!window) return {"closed", "", ""};
    Shown result;
    // The status line is recognised as the label with word wrap on. A second wrapping label in the
    // window would make this pick the last one found.
    for (QLabel* label : window->findChildren<QLabel*>())
      if (label->wordWrap()) result.status = label->text().toStdString();
    auto* bar = window->findChild<QProgressBar*>();
    // A bar whose maximum is 0 is Qt's busy indicator, so it has no value to report. The bar is
    // expected to exist in every phase and to be hidden when not in use.
    result.bar = bar->isHidden() ? "" : bar->maximum() == 0 ? "busy" : std::to_string(bar->value());
    for (QPushButton* button : window->findChildren<QPushButton*>())
      if (!button->isHidden()) result.button = button->text().toStdString();
    return result;
  }

  QApplication& app = uiApplication();
  bool starts = true;
  int made = 0;
  int checks = 0;
  // Null until an install has started an updater, so a test calls driver().install() before it
  // uses this.
  shell::UpdaterDriver* updater = nullptr;
  std::vector<std::string> opened;
  // Declared after the counters, the list and the pointer that its callbacks write to, so it is
  // destroyed before them.
  std::unique_ptr<shell::SelfUpdate> selfUpdate;
  const shell::UpdateManifest entry{"2.0", 20, "https://ondrix.example/get", "https://ondrix.example/file.tar.gz"};
};

TEST_F(SelfUpdateTest, TheWindowFollowsTheUpdatersPhases) {
  driver().install(entry);
  EXPECT_EQ(checks, 1);
  const std::string cancel = kit::strings::L10n::commonCancel();
  EXPECT_EQ(shown(), (Shown{"Getting ready…", "busy", cancel}));
  // Each flag begins as the opposite of the reply expected, so a request left unanswered fails the
  // test as surely as a wrong reply. Permission is refused on both counts and the update accepted,
  // with no click from the user.
  bool automatic = true, profile = true, install = false, relaunch = false;
  updater->permissionRequested([&](bool a, bool p) { automatic = a, profile = p; });
  updater->updateFound([&](bool yes) { install = yes; });
  EXPECT_FALSE(automatic || profile);
  EXPECT_TRUE(install);

  int cancelled = 0;
  updater->downloadStarted([&] { ++cancelled; });
  EXPECT_EQ(shown(), (Shown{"Downloading…", "busy", cancel}));
  updater->dataReceived(500);  // no size announced yet
  EXPECT_EQ(shown(), (Shown{"Downloading…", "busy", cancel}));
  // The size turns the busy bar into a measured one, which stands at 0 until more data comes.
  updater->expectedLengthKnown(1000);
  EXPECT_EQ(shown(), (Shown{"Downloading…", "0", cancel}));
  // The bytes that came before the size still count: 500 + 250 = 750 of 1000.
  updater->dataReceived(250);
  EXPECT_EQ(shown(), (Shown{"Downloading…", "750", cancel}));
  updater->dataReceived(4000);  // beyond the size: full
  EXPECT_EQ(shown(), (Shown{"Downloading…", "1000", cancel}));
  updater->extractionStarted();
  // Extraction progress is not drawn: the bar stays busy at 0.5. The Cancel button has gone by now
  // as well.
  updater->extractionProgressed(0.5);
  EXPECT_EQ(shown(), (Shown{"Installing. Ondrix Marn opens again in a moment.", "busy", ""}));
  updater->readyToInstall([&](bool yes) { relaunch = yes; });
  EXPECT_TRUE(relaunch);

  int retries = 0;
  // With false the window asks the user to quit and swaps the bar for a button. Each click on it
  // calls the retry callback and leaves the window open.
  updater->installing(false, [&] { ++retries; });
  const std::string restart = "Restart Ondrix Marn";
  EXPECT_EQ(shown(), (Shown{"Ondrix Marn needs to quit to finish. Then click Restart Ondrix Marn.", "", restart}));
  findByName<QPushButton>(selfUpdate->panel(), QString::fromStdString(restart))->click();
  EXPECT_EQ(retries, 1);
  EXPECT_NE(selfUpdate->panel(), nullptr);
  int acknowledged = 0;
  // The end of the installation closes the window and acknowledges once. The cancel callback from
  // the download must not run on this close, which the zero below confirms.
  updater->installed(true, [&] { ++acknowledged; });
  EXPECT_EQ(shown().status, "closed");
  EXPECT_EQ(acknowledged, 1);
  EXPECT_EQ(cancelled, 0);
  EXPECT_TRUE(openAlerts().empty());
}

TEST_F(SelfUpdateTest, CancelClosesTheWindowBeforeTellingTheUpdaterAndASecondUpdateOnlyBringsItForward) {
  driver().install(entry);
  int cancelled = 0;
  // The check sits inside the callback because the order matters: when the updater hears of the
  // cancel, panel() must already be null.
  updater->downloadStarted([&] {
    EXPECT_EQ(selfUpdate->panel(), nullptr);
    ++cancelled;
  });
  // Without a file the entry's download link is the one to offer, so the alert further down shows
  // which entry the driver remembers.
  shell::UpdateManifest second = entry;
  second.file.reset();
  second.download = "https://ondrix.example/second";
  // An update is already under way, so this makes no updater and asks for no second check. The
  // download phase on show is kept too.
  driver().install(second);
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(shown().status, "Downloading…");
  findByName<QPushButton>(selfUpdate->panel(), QString::fromStdString(kit::strings::L10n::commonCancel()))->click();
  EXPECT_EQ(cancelled, 1);
  EXPECT_EQ(shown().status, "closed");
  EXPECT_TRUE(openAlerts().empty());

  // The next failure offers the second entry's link.
  driver().install(second);
  // The driver was asked to install an entry, so an updater that finds nothing counts as a
  // failure: it is acknowledged, the window closes and the alert offers the link.
  int acknowledged = 0;
  updater->updateNotFound([&] { ++acknowledged; });
  EXPECT_EQ(acknowledged, 1);
  EXPECT_EQ(shown().status, "closed");
  ASSERT_EQ(openAlerts().size(), 1u);
  EXPECT_EQ(openAlerts()[0]->text().toStdString(), kit::strings::L10n::updateFailedInstall());
  EXPECT_EQ(openAlerts()[0]->informativeText().toStdString(), "https://ondrix.example/second");
  press("Download");
  EXPECT_EQ(opened, std::vector<std::string>{"https://ondrix.example/second"});
}

TEST_F(SelfUpdateTest, AnUpdaterThatCannotStartOffersTheDownloadAndIsTriedAgainNextTime) {
  // Set before driver() is first called, and left so for the whole test: every install below fails
  // at once and ends in the alert.
  starts = false;
  driver().install(entry);
  EXPECT_EQ(checks, 0);
  EXPECT_EQ(shown().status, "closed");
  EXPECT_EQ(openAlerts().at(0)->informativeText().toStdString(), "https://ondrix.example/file.tar.gz");
  press(kit::strings::L10n::commonCancel());
  EXPECT_TRUE(opened.empty());
  driver().install(entry);
  // An updater that failed to start is not kept, so the second install makes another: two
  // installs, two updaters.
  EXPECT_EQ(made, 2);
  takeAlerts();

  // A link that is not https is never offered; an http "file" leaves the https "download".
  struct Case {
    std::optional<std::string> file;
    std::string download;
    std::string offered;
  };
  // The file is tried first and the download second, and the first https link wins. When neither
  // is https, as in the last two rows, the alert has no link and Cancel is its only button.
  for (const Case& c : std::vector<Case>{
           {"http://ondrix.example/file.tar.gz", "https://ondrix.example/get", "https://ondrix.example/get"},
           {"javascript:alert(1)", "https://ondrix.example/get", "https://ondrix.example/get"},
           {"http://ondrix.example/file.tar.gz", "http://ondrix.example/get", ""},
           {std::nullopt, "file:///etc/passwd", ""},
       }) {
    shell::UpdateManifest plain = entry;
    plain.file = c.file;
    plain.download = c.download;
    driver().install(plain);
    ASSERT_EQ(openAlerts().size(), 1u);
    EXPECT_EQ(openAlerts()[0]->informativeText().toStdString(), c.offered) << c.download;
    if (c.offered.empty()) EXPECT_EQ(buttonTexts(openAlerts()[0]), std::vector{kit::strings::L10n::commonCancel()});
    // Each row expects exactly one open alert, so this one is closed before the next.
    takeAlerts();
  }

  // The application's own backend never installs: it offers the download.
  shell::DownloadOfferUpdater backend;
  EXPECT_FALSE(backend.start(*updater));
}

}  // namespace
}  // namespace marn::ui::test
