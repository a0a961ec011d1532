/*
 * Checks a pairing code as text and as key material. A code is a slot of six digits, eight symbols
 * and a check symbol; it goes round through parse, display and link, and typed variants are either
 * folded to that one form or refused as invalid_code. The password is then built from the same
 * digits and symbols.
 */
#include "daemon/rendezvous/code.h"

#include <gtest/gtest.h>

#include <string>

#include "daemon/rendezvous/labels.h"

namespace marn::rendezvous {
namespace {

// Check symbols worked out independently (SHA-256 of the check label, digits and symbols).
TEST(PairingCode, CheckCharacterVectors) {
  EXPECT_EQ(code::check_char(42, "ABCDEFGH"), 'C');
  EXPECT_EQ(code::check_char(999999, "ZZZZZZZZ"), 'W');
  EXPECT_EQ(code::check_char(0, "00000000"), 'H');
  EXPECT_EQ(code::check_char(123456, "7K3M9PQR"), 'G');
}

TEST(PairingCode, DisplayAndLinkForms) {
  auto code = PairingCode::parse("000042-ABC-DEF-GHC");
  ASSERT_TRUE(code);
  EXPECT_EQ(code->slot(), 42u);
  EXPECT_EQ(code->symbols(), "ABCDEFGH");
  EXPECT_EQ(code->display(), "000042-ABC-DEF-GHC");
  // The prefix has 17 characters; 6 digits, 8 symbols and the check symbol follow without hyphens,
  // so 17 + 15 = 32.
  EXPECT_EQ(code->link(), "ondrix-marn:pair#000042ABCDEFGHC");
  EXPECT_EQ(code->link().size(), 32u);

  const PairingCode made = PairingCode::generate(7);
  EXPECT_EQ(made.slot(), 7u);
  for (char c : made.symbols()) EXPECT_NE(kCodeAlphabet.find(c), std::string::npos);
  auto again = PairingCode::parse(made.link());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->display(), made.display());
}

TEST(PairingCode, TypedForms) {
  // Blanks at both ends are dropped, Unicode ones included, and a space may stand for a hyphen,
  // but a tab inside is refused. GHD has the right form and fails on its check symbol alone, which
  // is C for these digits and symbols.
  const std::pair<const char*, bool> cases[] = {
      {"000042-ABC-DEF-GHC", true},
      {"  000042abcdefghc \n", true},
      {"000042 abc def ghc", true},
      {"\u3000000042-ABC-DEF-GHC\u00a0", true},
      {"ondrix-marn:pair#000042ABCDEFGHC", true},
      {"ONDRIX-MARN:PAIR#000042ABCDEFGHC", false},
      {"OOOO42-ABC-DEF-GHC", true},
      {"000042\tABC-DEF-GHC", false},
      {"000042-ABC-DEF-GH", false},
      {"000042-ABC-DEF-GHCC", false},
      {"00004A-ABC-DEF-GHC", false},
      {"000042-ABC-DEF-GHU", false},
      {"000042-ABC-DEF-GHD", false},
      {"000042-ABC-DÉF-GHC", false},
      {"", false},
  };
  for (const auto& [text, ok] : cases) {
    auto parsed = PairingCode::parse(text);
    EXPECT_EQ(parsed.ok(), ok) << text;
    if (!parsed.ok()) {
      EXPECT_EQ(parsed.error().kind(), SignalError::Kind::invalid_code);
    }
  }
  // I and L read as one, O as zero, in digits and symbols alike.
  auto base = PairingCode::parse("100000-01A-BCD-EF" + std::string(1, code::check_char(100000, "01ABCDEF")));
  ASSERT_TRUE(base);
  // I0OOOO folds to 100000 and oLA to 01A, so the check symbol has to be computed over the folded
  // text.
  auto typed = PairingCode::parse("I0OOOO-oLA-BCD-EF" + std::string(1, code::check_char(100000, "01ABCDEF")));
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->display(), base->display());
}

TEST(PairingCode, AChangedSymbolFailsMostOfTheTime) {
  const PairingCode code = PairingCode::generate(123456);
  const std::string shown = code.display();
  int accepted = 0;
  int tried = 0;
  // Offsets of the eight symbols in the displayed form: 6, 10 and 14 are hyphens, and 17 is the
  // check symbol, which stays unchanged.
  for (std::size_t at : {7u, 8u, 9u, 11u, 12u, 13u, 15u, 16u}) {
    for (char c : kCodeAlphabet) {
      if (c == shown[at]) continue;
      std::string changed = shown;
      changed[at] = c;
      ++tried;
      if (PairingCode::parse(changed)) ++accepted;
    }
  }
  // One in 32 changes keeps the check; far fewer than a third pass.
  EXPECT_LT(accepted, tried / 3);
}

TEST(PairingCode, PasswordLayout) {
  auto code = PairingCode::parse("000042-ABC-DEF-GHC");
  ASSERT_TRUE(code);
  const SecretBuffer pw = code->password();
  // 25 bytes of label, 6 digits and 8 symbols; the check symbol is left out.
  ASSERT_EQ(pw.size(), 39u);
  const std::string text(reinterpret_cast<const char*>(pw.data()), pw.size());
  EXPECT_EQ(text.substr(0, 25), labels::kPassword);
  EXPECT_EQ(text.substr(25), "000042ABCDEFGH");
}

}  // namespace
}  // namespace marn::rendezvous
