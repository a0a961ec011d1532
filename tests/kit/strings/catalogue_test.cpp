#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "app/kit/strings/catalogue_table.h"
#include "app/kit/strings/l10n.h"

namespace marn::kit {
namespace {

std::size_t components(std::string_view key) {
  return static_cast<std::size_t>(std::count(key.begin(), key.end(), '.')) + 1;
}

TEST(Catalogue, EveryKeyOnceInCatalogueOrder) {
  const auto& keys = L10n::keys();
  ASSERT_EQ(keys.size(), 801u);
  EXPECT_EQ(std::set<std::string_view>(keys.begin(), keys.end()).size(), keys.size());
  EXPECT_EQ(keys[0], "common.cancel");
  EXPECT_EQ(keys[1], "common.done");
  EXPECT_EQ(keys[2], "common.close");
  EXPECT_EQ(keys.back(), "mac.text.peerOld");
  std::map<std::size_t, int> byComponents;
  int platformKeys = 0;
  for (auto key : keys) {
    ++byComponents[components(key)];
    platformKeys += key.starts_with("mac.");
    EXPECT_GE(key.size(), 8u) << key;
    EXPECT_LE(key.size(), 41u) << key;
  }
  EXPECT_EQ(byComponents, (std::map<std::size_t, int>{{2, 297}, {3, 449}, {4, 51}, {5, 4}}));
  EXPECT_EQ(platformKeys, 136);
}

TEST(Catalogue, KindsAndPlaceholdersAgreeWithTheArguments) {
  std::map<EntryKind, int> byKind;
  const std::regex placeholder(R"(%(?:(\d)\$)?(@|lld))");
  for (const auto& entry : kEntries) {
    ++byKind[entry.kind];
    if (entry.kind != EntryKind::Plural) {
      EXPECT_EQ(entry.one, entry.other) << entry.key;
    }
    if (entry.kind == EntryKind::Plural || entry.kind == EntryKind::Count) {
      ASSERT_GE(entry.arity, 1u) << entry.key;
      EXPECT_EQ(entry.arguments[0], ArgumentKind::Integer) << entry.key;
    }
    for (auto text : {entry.one, entry.other}) {
      std::string s(text);
      std::vector<bool> used(entry.arity, false);
      std::size_t count = 0;
      for (std::sregex_iterator it(s.begin(), s.end(), placeholder), end; it != end; ++it, ++count) {
        std::size_t position = (*it)[1].matched ? std::stoul((*it)[1]) : 1;
        ASSERT_TRUE(position >= 1 && position <= entry.arity) << entry.key;
        EXPECT_EQ((*it)[1].matched, entry.arity > 1) << entry.key;
        EXPECT_FALSE(used[position - 1]) << entry.key;
        used[position - 1] = true;
        auto kind = (*it)[2] == "lld" ? ArgumentKind::Integer : ArgumentKind::Text;
        EXPECT_EQ(kind, entry.arguments[position - 1]) << entry.key;
      }
      EXPECT_EQ(count, entry.arity) << entry.key;
      EXPECT_EQ(static_cast<std::size_t>(std::count(s.begin(), s.end(), '%')), count) << entry.key;
    }
  }
  EXPECT_EQ(byKind, (std::map<EntryKind, int>{{EntryKind::Text, 654}, {EntryKind::Format, 127},
                                              {EntryKind::Plural, 17}, {EntryKind::Count, 3}}));
}

TEST(Catalogue, EnglishTextsUseThisPlatformsWording) {
  const std::regex otherPlatform(R"(\bMac\b|macOS|[Kk]eychain|Finder|System Settings)");
  for (const auto& entry : kEntries) {
    for (auto text : {entry.one, entry.other}) {
      EXPECT_FALSE(std::regex_search(std::string(text), otherPlatform)) << entry.key << ": " << text;
    }
  }
  EXPECT_EQ(L10n::powerPreventSleep(), "Keep this computer awake while files are transferring");
  EXPECT_EQ(L10n::macCoreKeyStoreWaiting(), "Waiting for your keyring\u2026");
}

TEST(Catalogue, TextsThatOthersRelyOn) {
  EXPECT_EQ(L10n::trayTipIdle(), "Ondrix Marn");
  for (auto tip : {L10n::trayTipTransferring(2), L10n::trayTipWaiting(1), L10n::trayTipAttention()}) {
    EXPECT_TRUE(tip.starts_with("Ondrix Marn: ")) << tip;
  }
  EXPECT_EQ(L10n::updateMenu("2.1"), "Update Available: Ondrix Marn 2.1\u2026");
  EXPECT_EQ(L10n::diagGroupDevice("Ann's PC"), "Ann's PC");
  EXPECT_EQ(L10n::portMappingStatusAsking(), "Asking your router...");
  EXPECT_EQ(L10n::quitActive(1), "Transfers running right now: 1. Quitting interrupts them.");
  EXPECT_EQ(L10n::transferDelivered(2, 3), "2 of 3 delivered");
  // The confirmation shows four paragraphs once the written line breaks are replaced.
  auto text = std::regex_replace(L10n::portMappingConfirmText("4242"), std::regex(R"(\\n)"), "\n");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6);
  EXPECT_NE(text.find("on port 4242."), std::string::npos);
  EXPECT_EQ(text.find("\n\n\n"), std::string::npos);
}

}  // namespace
}  // namespace marn::kit
