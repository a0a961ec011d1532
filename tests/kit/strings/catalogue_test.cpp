/*
 * Checks the string catalogue as data, then a handful of texts as the accessors return them. The
 * first test reads the key list, the next two walk the entry table, and the last calls L10n
 * directly. The placeholders function turns a text into the arguments it names, which the
 * agreement test compares with the entry's declared kinds. The totals are exact, so adding or
 * removing an entry means updating them here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/kit/strings/catalogue_table.h"
#include "app/kit/strings/l10n.h"

namespace marn::kit::strings {
namespace {

struct Placeholder {
  std::size_t position;  // 0 for a plain one
  ArgumentKind kind;
};

// The placeholders of a catalogue text, in order; "%" followed by anything else is kept
// apart as a stray so that the count of "%" tells it.
std::vector<Placeholder> placeholders(std::string_view text) {
  std::vector<Placeholder> found;
  // Resuming one past the "%" also visits the second one of "%%", so both count as strays.
  for (auto at = text.find('%'); at != std::string_view::npos; at = text.find('%', at + 1)) {
    auto rest = text.substr(at + 1);
    std::size_t position = 0;
    // A position is one digit from 1 to 9 followed by "$": "%2$@" gives position 2 and kind Text,
    // while "%12$@" matches nothing and is a stray.
    if (rest.size() >= 2 && rest[0] >= '1' && rest[0] <= '9' && rest[1] == '$') {
      position = static_cast<std::size_t>(rest[0] - '0');
      rest.remove_prefix(2);
    }
    if (rest.starts_with("@")) found.push_back({position, ArgumentKind::Text});
    if (rest.starts_with("lld")) found.push_back({position, ArgumentKind::Integer});
  }
  return found;
}

bool namesWord(std::string_view text, std::string_view word) {
  // A letter on either side rules a match out, so "Mac" is not found in "Machine" but is found in
  // "Mac's". Digits and non-ASCII bytes count as boundaries.
  auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    bool before = at > 0 && isLetter(text[at - 1]);
    bool after = at + word.size() < text.size() && isLetter(text[at + word.size()]);
    if (!before && !after) return true;
  }
  return false;
}

std::size_t components(std::string_view key) {
  return static_cast<std::size_t>(std::count(key.begin(), key.end(), '.')) + 1;
}

TEST(Catalogue, EveryKeyOnceInCatalogueOrder) {
  const auto& keys = L10n::keys();
  ASSERT_EQ(keys.size(), 805u);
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
  EXPECT_EQ(byComponents, (std::map<std::size_t, int>{{2, 299}, {3, 451}, {4, 51}, {5, 4}}));
  EXPECT_EQ(platformKeys, 136);
}

TEST(Catalogue, KindsAndPlaceholdersAgreeWithTheArguments) {
  std::map<EntryKind, int> byKind;
  for (const auto& entry : kEntries) {
    ++byKind[entry.kind];
    // Entries that are not plurals carry the same text in both fields, so either one may be read.
    if (entry.kind != EntryKind::Plural) {
      EXPECT_EQ(entry.one, entry.other) << entry.key;
    }
    if (entry.kind == EntryKind::Plural || entry.kind == EntryKind::Count) {
      // This has to stop the test, since arguments[0] on the next line needs at least one
      // argument.
      ASSERT_GE(entry.arity, 1u) << entry.key;
      EXPECT_EQ(entry.arguments[0], ArgumentKind::Integer) << entry.key;
    }
    for (auto text : {entry.one, entry.other}) {
      auto found = placeholders(text);
      std::vector<bool> used(entry.arity, false);
      for (const auto& placeholder : found) {
        EXPECT_EQ(placeholder.position != 0, entry.arity > 1) << entry.key;
        // A plain placeholder has position 0 and stands for argument 1. The assertion below then
        // keeps position - 1 inside used.
        auto position = std::max<std::size_t>(placeholder.position, 1);
        ASSERT_LE(position, entry.arity) << entry.key;
        EXPECT_FALSE(used[position - 1]) << entry.key;
        used[position - 1] = true;
        EXPECT_EQ(placeholder.kind, entry.arguments[position - 1]) << entry.key;
      }
      // With repeats refused above, an equal count means that each argument appears exactly once.
      EXPECT_EQ(found.size(), entry.arity) << entry.key;
      // A "%" that was not recognised makes this count larger than found, so even "%%" fails here.
      EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '%')), found.size()) << entry.key;
    }
  }
  EXPECT_EQ(byKind,
            (std::map<EntryKind, int>{
                {EntryKind::Text, 656}, {EntryKind::Format, 129}, {EntryKind::Plural, 17}, {EntryKind::Count, 3}}));
}

TEST(Catalogue, EnglishTextsUseThisPlatformsWording) {
  for (const auto& entry : kEntries) {
    for (auto text : {entry.one, entry.other}) {
      // Leaving out the first letter, as in "eychain" and "enu bar", matches it in either case.
      bool other = namesWord(text, "Mac") || text.find("macOS") != std::string_view::npos ||
                   text.find("eychain") != std::string_view::npos || namesWord(text, "Finder") ||
                   text.find("System Settings") != std::string_view::npos ||
                   text.find("enu bar") != std::string_view::npos || text.find("enu Bar") != std::string_view::npos;
      EXPECT_FALSE(other) << entry.key << ": " << text;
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
  auto text = L10n::portMappingConfirmText("4242");
  // The search resumes at the same index, which now holds a real line break and cannot match
  // again.
  for (auto at = text.find("\\n"); at != std::string::npos; at = text.find("\\n", at)) text.replace(at, 2, "\n");
  // Four paragraphs have three gaps of two line breaks each, 3 * 2 = 6.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6);
  EXPECT_NE(text.find("on port 4242."), std::string::npos);
  EXPECT_EQ(text.find("\n\n\n"), std::string::npos);
}

}  // namespace
}  // namespace marn::kit::strings
