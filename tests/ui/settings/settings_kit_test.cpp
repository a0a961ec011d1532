// The settings kit's measures and rules as tables: the sidebar width, the label width, where
// the card goes, the palette, the keys, the limit pickers' entries, the port and name fields
// and the login item's file.
#include <gtest/gtest.h>
#include <QApplication>
#include <QFontMetricsF>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <fstream>

#include "app/kit/strings/l10n.h"
#include "app/kit/strings/texts.h"
#include "app/ui/settings/general_rules.h"
#include "app/ui/settings/limit_pickers.h"
#include "app/ui/settings/login_item.h"
#include "app/ui/settings/network_rules.h"
#include "app/ui/settings/privacy_rules.h"
#include "app/ui/settings/settings_kit.h"
#include "app/ui/settings/settings_layout.h"
#include "app/ui/settings/settings_palette.h"
#include "app/ui/settings/settings_sections.h"
#include "app/ui/settings/transfers_rules.h"
#include "tests/ui/support/ui_world.h"

namespace marn::ui::test {
namespace {

// Checks the rules behind the settings pages mostly as input and output tables, then two widgets
// and the login item's file. The two text helpers measure with the application font, so the
// expected widths follow from the font in use instead of being fixed numbers. Tests that measure
// text or build widgets create a UiWorld first, because it brings the application and its font.
// The switch test changes observables and lets the world settle before looking at the widget, and
// the login item tests write real files in a temporary directory.
double advance(const std::string& text, int pixels, QFont::Weight weight = QFont::Normal) {
  QFont font = QApplication::font();
  font.setPixelSize(pixels);
  font.setWeight(weight);
  return QFontMetricsF(font).horizontalAdvance(QString::fromStdString(text));
}

// A title `pixels` wide in the row font: "i"s of the measured width, for the width rules.
std::string titleOfWidth(double wanted) {
  // The loop measures with one more letter before adding it, so the title is never wider than
  // asked and stays empty if not even one letter fits.
  std::string title;
  while (advance(title + "m", 14, QFont::DemiBold) <= wanted) title += "m";
  return title;
}

TEST(SettingsKit, TheSidebarIsAsWideAsItsWidestLineAndNeverUnder200) {
  UiWorld world;  // the application and its pinned font
  const QFont font = QApplication::font();
  const settings::SettingsFooterTexts shortFooter{"Tip", "App", "1"};
  // With nothing wide to show, the lower bound of 200 decides.
  EXPECT_EQ(settings::settingsSidebarWidth({}, shortFooter, {}, font), 200) << "no sections and a short footer";

  // The helper stops short of 150 by up to one letter, so the expected value keeps the lower bound
  // too: a title measuring 145 gives 207, while one measuring 137 would give 199 and fall back to
  // 200.
  const std::string title = titleOfWidth(150);
  const double titleWidth = advance(title, 14, QFont::DemiBold);
  EXPECT_EQ(settings::settingsSidebarWidth({title}, shortFooter, {}, font),
            static_cast<int>(std::ceil(std::max(200.0, titleWidth + 62))));
  // The long title now comes in as the one with an attention mark and the section title is a mere
  // "x", so the marked title alone sets the width: 62 plus the 13 for the mark makes 75.
  EXPECT_EQ(settings::settingsSidebarWidth({"x"}, shortFooter, {title}, font),
            static_cast<int>(std::ceil(std::max(200.0, titleWidth + 75))))
      << "an attention mark needs 13 more";

  // The name and the version share a footer line, so both widths at 11 pixels add up, with 64 for
  // the rest.
  const std::string longName(60, 'W');
  const settings::SettingsFooterTexts longApp{"Tip", longName, "1.0.0 (1)"};
  EXPECT_EQ(settings::settingsSidebarWidth({"General"}, longApp, {}, font),
            static_cast<int>(std::ceil(advance(longName, 11) + 64 + advance("1.0.0 (1)", 11))))
      << "a long application name widens it, with no upper bound";
  // The link stands on its own line at 12 pixels, so just its width and 58 count; the short name
  // and version don't matter here.
  const settings::SettingsFooterTexts longLink{std::string(50, 'W'), "App", "1"};
  EXPECT_EQ(settings::settingsSidebarWidth({"General"}, longLink, {}, font),
            static_cast<int>(std::ceil(advance(longLink.linkTitle, 12) + 58)));
}

TEST(SettingsKit, ALabelKeepsItsWidthPlusOneUpTo160) {
  UiWorld world;
  QFont font = QApplication::font();
  font.setPixelSize(15);
  const QFontMetricsF metrics(font);
  // An empty label measures 0, and the one extra pixel remains.
  EXPECT_EQ(settings::labelMinWidth("", font), 1);
  QString label;
  while (std::ceil(metrics.horizontalAdvance(label + "l")) <= 159) label += "l";
  // The loop stops at the longest label that rounds up to 159 or less, so adding one still stays
  // within 160 and the cap plays no part yet. One more "l" would already reach the cap.
  const int exact = static_cast<int>(std::ceil(metrics.horizontalAdvance(label)));
  ASSERT_LE(exact, 159);
  EXPECT_EQ(settings::labelMinWidth(label, font), exact + 1);
  EXPECT_EQ(settings::labelMinWidth(label + "llllllll", font), 160) << "a longer label is capped and wraps";
}

TEST(SettingsKit, TheCardIsABottomSheetUnder900AndACentredCardFrom900) {
  struct Case {
    QSize space;
    bool narrow;
    QRect card;
  };
  // Under 900 the card is at most 560 wide, centred, and takes 92 percent of the height at the
  // bottom edge: 700 gives 644 with its top at 56, and 500 gives 460 with its top at 40. A space
  // of 400 is narrower than 560, so the card fills its width. From 900 the card is 780 by 560 and
  // centred, so 900 by 700 leaves 60 and 70 around it. A height of 560 leaves no room for that, so
  // 24 is kept above and below and the card shrinks to 512.
  const Case cases[] = {
      {{899, 700}, true, QRect((899 - 560) / 2, 700 - 644, 560, 644)},
      {{900, 700}, false, QRect(60, 70, 780, 560)},
      {{1000, 700}, false, QRect(110, 70, 780, 560)},
      {{900, 560}, false, QRect(60, 24, 780, 512)},
      {{600, 500}, true, QRect(20, 40, 560, 460)},
      {{400, 500}, true, QRect(0, 40, 400, 460)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.space.width() << "x" << c.space.height());
    const settings::PanelCard card = settings::panelCard(c.space);
    EXPECT_EQ(card.narrow, c.narrow);
    EXPECT_EQ(card.rect, c.card);
  }
}

TEST(SettingsKit, ThePaletteHasALightAndADarkColumn) {
  EXPECT_EQ(settings::settingsPalette(false).accent, QColor(0, 102, 214));
  EXPECT_EQ(settings::settingsPalette(true).accent, QColor(100, 176, 255));
  EXPECT_EQ(settings::settingsPalette(false).background.name(), "#f5f5f7");
  EXPECT_EQ(settings::settingsPalette(true).background.name(), "#1c1c1e");
  EXPECT_EQ(settings::settingsPalette(true).danger.name(), "#ff8f86");
  EXPECT_EQ(settings::settingsPalette(false).switchOff.name(), "#a5a5a9");
  // The tolerance is one step of an 8-bit channel, since a fraction such as 0.38 may be stored as
  // 97/255, which is about 0.3804.
  EXPECT_NEAR(settings::settingsPalette(false).backdrop.alphaF(), 0.38, 1.0 / 255);
  EXPECT_NEAR(settings::settingsPalette(true).backdrop.alphaF(), 0.64, 1.0 / 255);
  EXPECT_NEAR(settings::settingsPalette(false).shadow.alphaF(), 0.14, 1.0 / 255);
  EXPECT_NEAR(settings::settingsPalette(true).shadow.alphaF(), 0.5, 1.0 / 255);
}

TEST(SettingsKit, KeysMoveThroughTheSectionsAndEscClosesOnlyWithoutModifiers) {
  struct Case {
    int key;
    std::optional<int> current;
    int count;
    bool handled;
    std::optional<int> select;
  };
  // Handled and select are separate answers: Up on the first section and Down on the last are
  // taken but move nothing, so the selection doesn't wrap. Home and End go to 0 and count - 1,
  // which is 4 of 5, and select nothing when there are no sections. A current index beyond the
  // count, 7 of 5, selects nothing either. Left and Right are left unhandled.
  const Case cases[] = {
      {Qt::Key_Up, 0, 5, true, std::nullopt},   {Qt::Key_Up, 3, 5, true, 2},
      {Qt::Key_Down, 4, 5, true, std::nullopt}, {Qt::Key_Down, 1, 5, true, 2},
      {Qt::Key_Home, 3, 5, true, 0},            {Qt::Key_End, 1, 5, true, 4},
      {Qt::Key_Home, std::nullopt, 0, true, std::nullopt},
      {Qt::Key_End, std::nullopt, 0, true, std::nullopt},
      {Qt::Key_Down, 7, 5, true, std::nullopt}, {Qt::Key_Left, 2, 5, false, std::nullopt},
      {Qt::Key_Right, 2, 5, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.key << " at " << c.current.value_or(-1));
    const settings::SectionKey key = settings::sectionKey(c.key, c.current, c.count);
    EXPECT_EQ(key.handled, c.handled);
    EXPECT_EQ(key.select, c.select);
  }
  EXPECT_TRUE(settings::closesPanel(Qt::Key_Escape, Qt::NoModifier));
  // Qt sets this modifier for keys on the number pad, so it says where the key is and not that
  // another key is held down.
  EXPECT_TRUE(settings::closesPanel(Qt::Key_Escape, Qt::KeypadModifier));
  for (const Qt::KeyboardModifier held : {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier, Qt::MetaModifier}) {
    EXPECT_FALSE(settings::closesPanel(Qt::Key_Escape, held)) << held;
  }
  EXPECT_FALSE(settings::closesPanel(Qt::Key_Q, Qt::NoModifier));
}

TEST(SettingsKit, SectionsHaveExactRawValues) {
  EXPECT_EQ(settings::settingsSectionFrom("general"), base::SettingsSection::general);
  EXPECT_EQ(settings::settingsSectionFrom("about"), base::SettingsSection::about);
  // The match is case sensitive, so a capital letter names no section.
  EXPECT_EQ(settings::settingsSectionFrom("General"), std::nullopt);
  EXPECT_EQ(settings::settingsSectionFrom(""), std::nullopt);
  EXPECT_EQ(settings::sectionTitle(base::SettingsSection::transfers), "Transfers");
}

TEST(SettingsKit, LimitPickersOfferNoLimitAndAnEntryForAnUnlistedValue) {
  constexpr std::int64_t MiB = 1 << 20;
  const std::vector<std::int64_t> sizes{100 * MiB, 1024 * MiB, 10240 * MiB};
  struct Case {
    std::optional<std::int64_t> value;
    std::vector<std::int64_t> tags;
    int selected;
  };
  // Sizes put the no-limit entry last, with tag 0, and both no value and 0 select it. A value that
  // isn't listed, such as 2048 MiB, goes between the listed sizes and that entry, so it takes
  // index 3 and no limit moves to 4.
  const Case sizeCases[] = {
      {std::nullopt, {100 * MiB, 1024 * MiB, 10240 * MiB, 0}, 3},
      {0, {100 * MiB, 1024 * MiB, 10240 * MiB, 0}, 3},
      {1024 * MiB, {100 * MiB, 1024 * MiB, 10240 * MiB, 0}, 1},
      {2048 * MiB, {100 * MiB, 1024 * MiB, 10240 * MiB, 2048 * MiB, 0}, 3},
  };
  const auto tags = [](const settings::LimitEntries& entries) {
    std::vector<std::int64_t> out;
    for (const settings::LimitEntry& entry : entries.entries) out.push_back(entry.tag);
    return out;
  };
  for (const Case& c : sizeCases) {
    SCOPED_TRACE(c.value.value_or(-1));
    const settings::LimitEntries entries = settings::sizeEntries(c.value, sizes);
    EXPECT_EQ(tags(entries), c.tags);
    EXPECT_EQ(entries.selected, c.selected);
    EXPECT_EQ(entries.entries.back().label, kit::strings::L10n::macLimitNone());
  }
  // Speeds put the no-limit entry first instead, so each listed speed sits one place later than in
  // the list of limits. An unlisted speed goes at the end and isn't sorted in: 3000000 lies
  // between two listed speeds but gets index 5.
  const Case speedCases[] = {
      {std::nullopt, {0, 262144, 1048576, 5242880, 20971520}, 0},
      {5242880, {0, 262144, 1048576, 5242880, 20971520}, 3},
      {3000000, {0, 262144, 1048576, 5242880, 20971520, 3000000}, 5},
  };
  for (const Case& c : speedCases) {
    SCOPED_TRACE(c.value.value_or(-1));
    const settings::LimitEntries entries = settings::speedEntries(c.value);
    EXPECT_EQ(tags(entries), c.tags);
    EXPECT_EQ(entries.selected, c.selected);
  }
  EXPECT_EQ(settings::speedEntries(262144).entries[1].label, kit::strings::Texts::speed(262144));
  // This is the way back from an entry's tag to the setting: tag 0 becomes no value, and any other
  // tag shown here stays as it is.
  EXPECT_EQ(settings::limitOf(0), std::nullopt) << "No limit is no value, never 0";
  EXPECT_EQ(settings::limitOf(262144), 262144);
}

TEST(SettingsKit, APortFieldSendsOnlyAPortInRangeAndOtherwiseShowsTheCurrentOne) {
  kit::protocol::Settings settings;
  settings.listenPort = 47000;
  struct Case {
    std::string typed;
    std::optional<std::int64_t> send;
    bool reset;
  };
  // Valid ports run from 1024 to 65535. Spaces and tabs around the number and a single plus sign
  // are accepted, but a newline, an inner space or a second sign is not. The twenty-digit number
  // doesn't fit 64 bits and is refused like other bad input. Refused text brings the current port
  // back into the field. The last case types the current port, so there is nothing to send and
  // nothing to put back.
  const Case cases[] = {
      {"1024", 1024, false},   {"65535", 65535, false}, {" \t5000 ", 5000, false}, {"+5000", 5000, false},
      {"1023", {}, true},      {"65536", {}, true},     {"0", {}, true},           {"-1", {}, true},
      {"50a0", {}, true},      {"50 00", {}, true},     {"", {}, true},            {"++5000", {}, true},
      {"99999999999999999999", {}, true},               {"5000\n", {}, true},      {"47000", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const settings::PortSubmit submit = settings::portSubmit(c.typed, settings);
    EXPECT_EQ(submit.send, c.send);
    EXPECT_EQ(submit.reset, c.reset ? std::optional<std::string>("47000") : std::nullopt);
  }
  EXPECT_EQ(settings::portSubmit("x", std::nullopt).reset, "47470") << "without settings the default port comes back";
  EXPECT_EQ(settings::portSubmit("47000", std::nullopt).send, 47000) << "without settings there is nothing to compare with";
}

TEST(SettingsKit, ANameIsSentTrimmedAndOnlyWhenItChanges) {
  kit::protocol::Settings settings;
  settings.deviceName = "Studio";
  // The comparison comes after trimming, so spaces and a newline around the current name don't
  // count as a change.
  EXPECT_EQ(settings::nameToSend("  Studio \n", settings), std::nullopt);
  EXPECT_EQ(settings::nameToSend(" Attic ", settings), "Attic");
  // A name of nothing but spaces is empty once trimmed and isn't sent.
  EXPECT_EQ(settings::nameToSend("   ", settings), std::nullopt);
  EXPECT_EQ(settings::nameToSend("", settings), std::nullopt);
  EXPECT_EQ(settings::nameToSend("Studio", std::nullopt), "Studio");
}

TEST(SettingsKit, PageRulesForKeyStoreRetentionCollisionAndFolders) {
  EXPECT_EQ(settings::keyStoreText(std::nullopt), "");
  kit::protocol::Status status;
  status.keyStore = "secret_service";
  EXPECT_EQ(settings::keyStoreText(status), kit::strings::L10n::keystoreMac());
  // A store without a text of its own is shown by its raw name.
  status.keyStore = "file";
  EXPECT_EQ(settings::keyStoreText(status), "file");
  EXPECT_EQ(settings::shownRetention(std::nullopt), "30d");
  EXPECT_EQ(settings::retentionText("7d"), "7 days");
  // With no settings to read, the flag alone picks the answer.
  EXPECT_EQ(settings::shownCollision(true, std::nullopt), "ask");
  EXPECT_EQ(settings::shownCollision(false, std::nullopt), "rename");
  EXPECT_EQ(settings::homeAbbreviated("/home/ana/Downloads/Ondrix Marn", "/home/ana"), "~/Downloads/Ondrix Marn");
  // The home folder has to match up to a path separator. A plain prefix test would turn this path
  // into "~bel/x".
  EXPECT_EQ(settings::homeAbbreviated("/home/anabel/x", "/home/ana"), "/home/anabel/x");
  EXPECT_EQ(settings::homeAbbreviated("/srv/x", "/home/ana"), "/srv/x");
}

TEST(SettingsKit, ABoxPutsSeparatorsOnlyBetweenShownRows) {
  UiWorld world;
  settings::SettingsBox box;
  // The box is never put on screen, and a child widget counts as hidden in Qt until it is shown.
  // The attribute tells a separator that was hidden on purpose from one that was simply never
  // shown, so only the former is left out of the count.
  const auto separators = [&box] {
    int shown = 0;
    for (QWidget* separator : box.findChildren<QWidget*>("separator")) {
      shown += separator->isHidden() && separator->testAttribute(Qt::WA_WState_ExplicitShowHide) ? 0 : 1;
    }
    return shown;
  };
  auto* first = new QWidget;
  box.addRow(first);
  EXPECT_EQ(separators(), 0) << "one row, no separator";
  auto* second = new QWidget;
  auto* third = new QWidget;
  box.addRow(second);
  box.addRow(third);
  EXPECT_EQ(separators(), 2);
  // Rows are hidden directly, without telling the box, so the box has to notice the change and
  // place its separators anew.
  third->hide();
  EXPECT_EQ(separators(), 1) << "none after the last shown row";
  first->hide();
  EXPECT_EQ(separators(), 0) << "none before the first shown row";
  second->hide();
  EXPECT_TRUE(box.isHidden()) << "a box of hidden rows goes with them";
  // Showing one row again is enough to bring the box back.
  second->show();
  EXPECT_FALSE(box.isHidden());
}

TEST(SettingsKit, ADisabledSwitchIgnoresClicksAndAnEnabledOneAsksWithoutMoving) {
  UiWorld world;
  kit::model::Observable<bool> value{false};
  kit::model::Observable<bool> enabled{false};
  std::vector<bool> asked;
  // The switch keeps no state of its own here: it reads its value and whether it is enabled
  // through functions, and a click passes the wanted state to the callback.
  settings::SettingsSwitch toggle("Switch", [&] { return value.get(); }, [&](bool on) { asked.push_back(on); },
                        [&] { return enabled.get(); });
  toggle.resize(toggle.sizeHint());
  EXPECT_EQ(toggle.sizeHint(), QSize(34, 28));
  toggle.click();
  EXPECT_TRUE(asked.empty());
  enabled.set(true);
  // The switch follows the observable only once the pending work has run, so the checks come after
  // this.
  world.settle();
  ASSERT_TRUE(toggle.isEnabled());
  toggle.click();
  // The value is false, so a click asks for true, and it asks just once. The callback only records
  // this and leaves the value alone, which is why the switch stays off below.
  EXPECT_EQ(asked, std::vector<bool>{true});
  EXPECT_FALSE(toggle.isChecked()) << "it moves only when the value does";
  value.set(true);
  world.settle();
  EXPECT_TRUE(toggle.isChecked());
}

TEST(LoginItem, TheEntryIsWrittenValidatedHiddenAndRemoved) {
  QTemporaryDir config;
  // Both programs use the same directory, so the entry has to be gone at the end of one round for
  // the next to start out disabled. The second path has a space, quotes, a dollar and a percent
  // sign, which need quoting or escaping in an Exec line.
  for (const std::string& program : {std::string("/opt/ondrix/ondrix-marn"), std::string("/opt/My Apps/ondrix \"marn\"$1%")}) {
    SCOPED_TRACE(program);
    const settings::LoginItem item(std::filesystem::path(config.path().toStdString()) / "autostart", program);
    EXPECT_FALSE(item.isEnabled());
    ASSERT_TRUE(item.set(true));
    EXPECT_TRUE(item.isEnabled());
    std::ifstream in(item.file());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Exec=" + settings::LoginItem::execLine(program) + "\n"), std::string::npos) << text;
    QProcess validate;
    validate.start(QStringLiteral("desktop-file-validate"), {QString::fromStdString(item.file().string())});
    // This also fails if the validator isn't installed, so the test needs desktop-file-validate on
    // the path.
    ASSERT_TRUE(validate.waitForFinished(20000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();
    ASSERT_TRUE(item.set(false));
    EXPECT_FALSE(item.isEnabled());
    EXPECT_FALSE(std::filesystem::exists(item.file()));
  }
  EXPECT_EQ(settings::LoginItem::execLine("/usr/bin/ondrix-marn"), "/usr/bin/ondrix-marn --autostart");
  // Only the program is quoted; the argument stays outside the quotes.
  EXPECT_EQ(settings::LoginItem::execLine("/opt/My Apps/marn"), "\"/opt/My Apps/marn\" --autostart");
  // Two rounds of escaping: quoting turns the dollar into a backslash and a dollar, then writing
  // it as a string value doubles the backslash, so the file holds two backslashes before the
  // dollar.
  EXPECT_EQ(settings::LoginItem::execLine("/opt/a$b"), "\"/opt/a\\\\$b\" --autostart") << "escaped, then written as a string value";

  const settings::LoginItem item(std::filesystem::path(config.path().toStdString()) / "autostart", "/usr/bin/ondrix-marn");
  ASSERT_TRUE(item.set(true));
  {
    std::ofstream out(item.file(), std::ios::app);
    out << "Hidden=true\n";
  }
  EXPECT_FALSE(item.isEnabled()) << "a desktop that hid the entry turned it off";
  // A line break would split the Exec line, and turning the entry on reports failure for such a
  // path.
  EXPECT_FALSE(settings::LoginItem(std::filesystem::path(config.path().toStdString()) / "autostart", "/bad\nname").set(true));
}

// How a desktop's own settings leave the entry: GNOME's startup applications rewrite it with
// X-GNOME-Autostart-enabled, others add Hidden. Only the [Desktop Entry] group's keys count.
TEST(LoginItem, ReadsADesktopsOwnSwitchAndTurningOnAgainClearsIt) {
  QTemporaryDir config;
  const settings::LoginItem item(std::filesystem::path(config.path().toStdString()) / "autostart", "/usr/bin/ondrix-marn");
  const std::string head = "[Desktop Entry]\nType=Application\nName=Ondrix Marn\nExec=/usr/bin/ondrix-marn --autostart\n";
  const struct {
    std::string lines;
    // The key is matched whole: spaces around the equals sign and a carriage return at the end are
    // tolerated, while a comment line or a longer key with the same beginning changes nothing.
    // With no switch in the file, the entry counts as on.
    bool enabled;
  } cases[] = {
      {"", true},
      {"X-GNOME-Autostart-enabled=false\n", false},
      {"X-GNOME-Autostart-enabled = false\r\n", false},
      {"X-GNOME-Autostart-enabled=true\n", true},
      {"Hidden=true\n", false},
      {"Hidden=false\n", true},
      {"# X-GNOME-Autostart-enabled=false\n", true},
      {"X-GNOME-Autostart-enabled-later=false\n", true},
      {"\n[Desktop Action Quit]\nX-GNOME-Autostart-enabled=false\nHidden=true\n", true},
  };
  for (const auto& probe : cases) {
    SCOPED_TRACE(probe.lines);
    // Opening a file for writing doesn't create its directory, and nothing has turned the item on
    // yet.
    std::filesystem::create_directories(item.file().parent_path());
    // The stream is a temporary, so it is closed at the end of this statement and the text is on
    // file before it is read back. Truncating keeps one case's lines out of the next.
    std::ofstream(item.file(), std::ios::trunc) << head << probe.lines;
    EXPECT_EQ(item.isEnabled(), probe.enabled);
  }

  std::ofstream(item.file(), std::ios::trunc) << head << "X-GNOME-Autostart-enabled=false\n";
  ASSERT_FALSE(item.isEnabled());
  ASSERT_TRUE(item.set(true));
  EXPECT_TRUE(item.isEnabled());
  std::ifstream in(item.file());
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Turning on removes the desktop's key altogether and doesn't just set it to true.
  EXPECT_EQ(text.find("X-GNOME-Autostart-enabled"), std::string::npos) << text;
}

}  // namespace
}  // namespace marn::ui::test
