/*
 * Tests the sealed notes that two paired devices leave in each other's mailboxes. Both sides
 * derive a PairLink from one shared secret and the two ids; the outbox and sealing key of one are
 * the inbox and opening key of the other. Opening a note checks the tag first, then the padded
 * text, and accepts only a time newer than the last one. Notes are also sealed by hand, to get
 * malformed text past the tag.
 */
#include "daemon/rendezvous/mailbox.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <string>

#include "daemon/rendezvous/labels.h"
#include "tests/rendezvous/test_identity.h"

namespace marn::rendezvous {
namespace {

using test::id_of;
class Notes : public ::testing::Test {
protected:
  // Must stay above the two links: members are initialized in the order of declaration, and both
  // links are derived from it.
  std::array<std::uint8_t, 32> secret_{1, 2, 3};
  PairLink mine_ = PairLink::derive(secret_, id_of(1), id_of(2));
  PairLink theirs_ = PairLink::derive(secret_, id_of(2), id_of(1));
  const PunchMsg offer_ = punch_msg::Offer{7, {{CandidateKind::reflexive, AddrPort::v4({192, 0, 2, 7}, 47470)}}};
};

TEST_F(Notes, LinksOfTheTwoSidesMirrorEachOther) {
  EXPECT_EQ(mine_.inbox(), theirs_.outbox());
  EXPECT_EQ(mine_.outbox(), theirs_.inbox());
  EXPECT_NE(mine_.inbox(), mine_.outbox());
  // Sealed by one side, opened by the other: the keys are crossed too.
  auto note = mine_.seal_value(offer_, 5);
  ASSERT_TRUE(note);
  auto opened = theirs_.open_value(*note);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, offer_);
  EXPECT_EQ(theirs_.newest_ts(), 5u);
  // Its own note does not open for the sender.
  EXPECT_EQ(mine_.open_value(*note).error().kind(), SignalError::Kind::wrong_code);
}

TEST_F(Notes, EveryNoteIsTheSameSizeAndFresh) {
  auto a = mine_.seal_value(punch_msg::Ack{1}, 1);
  // Same message and same time on purpose: the notes must still differ, so that equal contents
  // cannot be recognized.
  auto b = mine_.seal_value(punch_msg::Ack{1}, 1);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), kNoteSize);
  EXPECT_EQ(b->size(), kNoteSize);
  EXPECT_NE(*a, *b);
  // A note has 24 bytes of nonce, 1024 of padded text and 16 of tag, 1064 in all; in Base64
  // without padding that makes 1419 characters.
  EXPECT_EQ(b64_vec::encode(*a).size(), 1419u);
}

TEST_F(Notes, SizeLimitOfTheText) {
  // {"v":1,"ts":1,"x":"…"} is 21 bytes around the filler.
  auto with_filler = [&](std::size_t text_size) {
    nlohmann::ordered_json members = {{"x", std::string(text_size - 21, 'a')}};
    return mine_.seal_value(members, 1);
  };
  // Two of the 1024 bytes hold the length, which leaves 1022 for the text.
  EXPECT_TRUE(with_filler(1022));
  EXPECT_EQ(with_filler(1023).error(), SignalError::protocol("note too large"));
}

TEST_F(Notes, ReplayWindow) {
  // A time must be greater than the newest one accepted. A new link starts at 0, so time 0 is
  // refused at once, and 4 after 5 is refused although that note was never seen.
  const std::pair<std::vector<std::uint64_t>, std::vector<bool>> cases[] = {
      {{0}, {false}}, {{5, 5}, {true, false}}, {{5, 4}, {true, false}}, {{5, 6}, {true, true}}};
  for (const auto& [times, accepted] : cases) {
    PairLink fresh = PairLink::derive(secret_, id_of(2), id_of(1));
    for (std::size_t i = 0; i < times.size(); ++i) {
      auto opened = fresh.open_value(*mine_.seal_value(offer_, times[i]));
      EXPECT_EQ(opened.ok(), accepted[i]) << "time " << times[i];
      if (!opened) {
        EXPECT_EQ(opened.error(), SignalError::protocol("replayed note"));
      }
    }
  }
  // The same note delivered twice opens once.
  PairLink fresh = PairLink::derive(secret_, id_of(2), id_of(1));
  const Bytes note = *mine_.seal_value(offer_, 9);
  EXPECT_TRUE(fresh.open_value(note));
  EXPECT_EQ(fresh.open_value(note).error(), SignalError::protocol("replayed note"));
}

TEST_F(Notes, TamperedTruncatedOrMisdirected) {
  const Bytes note = *mine_.seal_value(offer_, 3);
  // One place in each part of the note: the nonce, the first and a middle byte of the sealed text,
  // and the last byte of the tag.
  for (std::size_t at : {0u, 24u, 500u, 1063u}) {
    Bytes bad = note;
    bad[at] ^= 1;
    EXPECT_EQ(theirs_.open_value(bad).error().kind(), SignalError::Kind::wrong_code) << at;
  }
  // A nonce with nothing behind it, not even a tag.
  EXPECT_EQ(theirs_.open_value(Bytes(note.begin(), note.begin() + 24)).error().kind(), SignalError::Kind::wrong_code);
  EXPECT_EQ(theirs_.open_value({}).error().kind(), SignalError::Kind::wrong_code);
  EXPECT_EQ(theirs_.open_value(Bytes(note.begin(), note.end() - 1)).error().kind(), SignalError::Kind::wrong_code);
  // Right keys, but a link whose inbox is another mailbox: the note was posted elsewhere.
  PairLink other_pair = PairLink::derive(secret_, id_of(2, 1), id_of(1));
  EXPECT_EQ(other_pair.open_value(note).error().kind(), SignalError::Kind::wrong_code);
  // Failed notes must not move the replay window, or a forged one could shut out genuine notes.
  EXPECT_EQ(theirs_.newest_ts(), 0u);
}

// Notes sealed by hand with the peer's key, to reach the reader behind the tag.
class HandSealed : public Notes {
protected:
  Bytes seal_plain(std::span<const std::uint8_t> plain) {
    // The peer's sending key, derived as the link does.
    Secret<32> prk = hkdf_extract(bytes_of(labels::kSignalContext), secret_);
    std::array<std::uint8_t, 32> key;
    // The ids go in the same order as for theirs_, the link that will open the note; swapped, they
    // would give another key.
    hkdf_expand(prk, {bytes_of(labels::kSealing), id_of(2).bytes(), id_of(1).bytes()}, key);
    std::array<std::uint8_t, 58> ad;
    std::copy(labels::kNote.begin(), labels::kNote.end(), ad.begin());
    // The associated data is the 26-byte label and the 32-byte inbox, 58 together. It ties a note
    // to its mailbox, so it does not open in another.
    std::copy(theirs_.inbox().bytes.begin(), theirs_.inbox().bytes.end(), ad.begin() + 26);
    Bytes note(24 + plain.size() + 16, 0);
    note[0] = 42;
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(note.data() + 24, &written, plain.data(), plain.size(), ad.data(),
                                               ad.size(), nullptr, note.data(), key.data());
    return note;
  }
  // The declared length goes in with the high byte first and need not match the text, so tests can
  // lie about it.
  Bytes padded(std::string_view json, std::size_t declared) {
    Bytes plain(1024, 0);
    plain[0] = static_cast<std::uint8_t>(declared >> 8);
    plain[1] = static_cast<std::uint8_t>(declared);
    std::copy(json.begin(), json.end(), plain.begin() + 2);
    return seal_plain(plain);
  }
};

TEST_F(HandSealed, ReaderBehindTheTag) {
  const SignalError malformed = SignalError::protocol("malformed note");
  const std::string good = R"({"v":1,"ts":4,"kind":"ack","attempt":9})";
  ASSERT_TRUE(theirs_.open_value(padded(good, good.size())));
  // Times here are 5, above the 4 just accepted, so a replay cannot be the reason for the refusal.
  const std::pair<std::string, const char*> cases[] = {
      {R"({"v":2,"ts":5,"kind":"ack","attempt":9})", "version 2"},
      {R"({"ts":5,"kind":"ack","attempt":9})", "no v"},
      {R"({"v":1,"kind":"ack","attempt":9})", "no ts"},
      {R"({"v":1,"ts":5,"kind":"nack","attempt":9})", "unknown kind"},
      {R"({"v":1,"ts":5,"kind":"ack","attempt":-1})", "negative attempt"},
      {R"({"v":1,"ts":5,"kind":"offer","attempt":1,"candidates":[{"kind":"lan","addr":"10.0.0.1"}]})", "no port"},
      {R"({"v":1,"ts":5,"kind":"ack","attempt":9} x)", "trailing text"},
  };
  for (const auto& [json, what] : cases) {
    EXPECT_EQ(theirs_.open_value(padded(json, json.size())).error(), malformed) << what;
  }
  // The limit is 1022. This text has the used time 4, yet the answer is malformed and not
  // replayed, so the length is checked first.
  EXPECT_EQ(theirs_.open_value(padded(good, 1023)).error(), malformed) << "length prefix 1023";
  EXPECT_EQ(theirs_.open_value(seal_plain(Bytes(1000, 0))).error(), malformed) << "short plaintext";
  const std::string spaced = R"({"v":1,"ts":6,"kind":"ack","attempt":9}   )";
  EXPECT_TRUE(theirs_.open_value(padded(spaced, spaced.size())));
  EXPECT_EQ(theirs_.newest_ts(), 6u);
}

}  // namespace
}  // namespace marn::rendezvous
