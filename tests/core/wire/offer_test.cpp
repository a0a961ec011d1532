/*
 * Checks how both ends of an offer judge each other's messages, using messages built in memory. On
 * the receiving end expect_offer checks the opening message, then an OfferCollector is fed batches
 * until OfferEnd and hands over the entries, with held_bytes measuring what they occupy. On the
 * sending end the judge functions turn the answer, the resume point and the final result into a
 * value or an error. Failures are compared with whole MarnError values, not merely noted as
 * failures.
 */
#include "daemon/core/wire/offer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marn::wire {
namespace {

// 32 lower-case hex digits for 16 bytes; the first and last bytes differ, so a parse that swaps
// the ends shows.
const std::string kOfferId = "00112233445566778899aabbccddeeff";

Msg::Offer offer(std::uint32_t entry_count, std::uint64_t total_bytes) {
  return Msg::Offer{kOfferId, entry_count, total_bytes, 0, true, std::nullopt, std::nullopt, std::nullopt};
}

Entry offered_file(std::string path, std::uint64_t size) { return Entry{std::move(path), EntryKind::file, size, 1}; }
// A directory has size 0, so it counts as an entry but adds nothing to the offer's total.
Entry offered_dir(std::string path) { return Entry{std::move(path), EntryKind::dir, 0, std::nullopt}; }

// Feeds the messages in turn; the first failure, or whether the last one completed the offer.
Result<bool> collect(const Msg::Offer& o, const std::vector<Msg>& messages) {
  OfferCollector collector(o);
  Result<bool> last = false;
  for (const auto& m : messages) {
    last = collector.feed(m);
    // Stopping here keeps a later message from replacing the error: in the case with Msg::Hello in
    // the middle, the OfferEnd after it is not fed.
    if (!last.ok()) return last;
  }
  return last;
}

TEST(ReceivingOffer, ChecksTheFirstMessage) {
  struct Case {
    Msg first;
    std::optional<std::string> error;
  };
  // The counts lie on both sides of each limit: 1 and 100,000 pass, 0 and 100,001 do not. The ids
  // fail for upper-case digits, for 30 digits instead of 32, and for being empty.
  const std::vector<Case> cases = {
      {offer(1, 0), std::nullopt},
      {offer(100'000, 0), std::nullopt},
      {Msg::OfferEnd{}, "expected an offer"},
      {Msg::Hello{}, "expected an offer"},
      {offer(0, 0), "entry count out of range"},
      {offer(100'001, 0), "entry count out of range"},
      {Msg::Offer{"00112233445566778899AABBCCDDEEFF", 1, 0, 0, false, {}, {}, {}}, "malformed transfer id"},
      {Msg::Offer{kOfferId.substr(0, 30), 1, 0, 0, false, {}, {}, {}}, "malformed transfer id"},
      // The id is checked before the count.
      {Msg::Offer{"", 0, 0, 0, false, {}, {}, {}}, "malformed transfer id"},
  };
  for (const auto& c : cases) {
    auto r = expect_offer(c.first);
    ASSERT_EQ(r.ok(), !c.error) << c.first.kind_name();
    if (c.error) {
      EXPECT_EQ(r.error(), MarnError::protocol(*c.error));
    }
  }
  EXPECT_EQ(parse_transfer_id(kOfferId)->front(), 0x00);
  EXPECT_EQ(parse_transfer_id(kOfferId)->back(), 0xff);
  // 34 valid hex digits, an even number, so only the length of 17 bytes can be the reason for
  // refusal.
  EXPECT_FALSE(parse_transfer_id("0011223344556677889900aabbccddeeff"));
}

TEST(ReceivingOffer, CollectsBatchesUpToOfferEnd) {
  // The total of 7 is 0 for the directory plus 3 and 4 for the files, summed across two batches.
  auto done = collect(offer(3, 7), {Msg::OfferEntries{{offered_dir("a"), offered_file("a/b", 3)}},
                                    Msg::OfferEntries{{offered_file("c", 4)}}, Msg::OfferEnd{}});
  ASSERT_TRUE(done.ok()) << done.error().message;
  EXPECT_TRUE(*done);

  OfferCollector collector(offer(2, 1));
  // Both announced entries and the whole byte are in by now, yet feed still returns false: only
  // OfferEnd completes an offer.
  EXPECT_FALSE(*collector.feed(Msg::OfferEntries{{offered_file("x", 1), offered_dir("d")}}));
  EXPECT_TRUE(*collector.feed(Msg::OfferEnd{}));
  EXPECT_EQ(collector.take_entries(), (std::vector<Entry>{offered_file("x", 1), offered_dir("d")}));
}

TEST(ReceivingOffer, RefusesBrokenManifests) {
  struct Case {
    Msg::Offer offer;
    std::vector<Msg> messages;
    MarnError error;
  };
  // Each failing case keeps the other checks satisfied where it can. The first has no OfferEnd
  // because the second batch already makes 4 entries against 3 announced. The second has the right
  // total of 2, so only the missing third entry can fail it. The fourth has both entries, but 4 +
  // 6 makes 10, not 11.
  const std::vector<Case> cases = {
      {offer(3, 4),
       {Msg::OfferEntries{{offered_file("a", 1), offered_file("b", 1)}},
        Msg::OfferEntries{{offered_file("c", 1), offered_file("d", 1)}}},
       MarnError::protocol("more entries than announced")},
      {offer(3, 2),
       {Msg::OfferEntries{{offered_file("a", 1)}}, Msg::OfferEntries{{offered_file("b", 1)}}, Msg::OfferEnd{}},
       MarnError::protocol("fewer entries than announced")},
      {offer(1, 1),
       {Msg::OfferEntries{{offered_file("a", 1)}}, Msg::Hello{}, Msg::OfferEnd{}},
       MarnError::protocol("unexpected message in the offer")},
      {offer(2, 11),
       {Msg::OfferEntries{{offered_file("a", 4), offered_file("b", 6)}}, Msg::OfferEnd{}},
       MarnError::protocol("the offer's total size is wrong")},
      {offer(1, 0),
       {Msg::OfferEntries{{offered_file("../x", 0)}}, Msg::OfferEnd{}},
       MarnError::make(ErrorCode::unsafe_path, "refused path in the offer: the name \"..\"")},
      // Without portable mode: a colon in a name is fine here.
      {offer(1, 5), {Msg::OfferEntries{{offered_file("ab:c", 5)}}, Msg::OfferEnd{}}, MarnError::protocol("")},
  };
  for (const auto& c : cases) {
    auto r = collect(c.offer, c.messages);
    // An empty message marks the case that must succeed.
    if (c.error.message.empty()) {
      EXPECT_TRUE(r.ok() && *r);
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.error.message;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(ReceivingOffer, AnnouncedCountAloneAllocatesLittle) {
  // 100,000 is the highest count accepted, and nothing has been fed yet. The count is only the
  // sender's claim, so the space reserved for it must stay capped until entries really arrive.
  OfferCollector collector(offer(100'000, 0));
  EXPECT_LE(collector.entries().capacity(), kOfferReserveEntries);
}

// An entry counts the block its path takes on the heap, spare room included, so that the bound
// on what an offer holds bounds its memory; a path kept inside the string costs nothing more.
TEST(ReceivingOffer, HeldBytesCountThePathsHeapBlocks) {
  struct Case {
    const char* what;
    std::size_t length;
    std::size_t room;  // reserved for the path beyond its length
    std::uint64_t at_least;
    std::uint64_t at_most;
  };
  // 4,001 and 8,001 are the characters plus the terminating null. The 32 bytes above that leave
  // room for a string that rounds its block up. The first row allows no slack, since one character
  // fits in the string object itself.
  const std::vector<Case> cases = {
      {"a short name inside the string", 1, 0, sizeof(Entry), sizeof(Entry)},
      {"a path of 4,000 bytes", 4000, 0, sizeof(Entry) + 4001, sizeof(Entry) + 4001 + 32},
      {"a short path in a large block", 100, 8000, sizeof(Entry) + 8001, sizeof(Entry) + 8001 + 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Entry> one(1, offered_dir(std::string(c.length, 'p')));
    // Done on the element in place, because copying a string need not keep its spare capacity.
    // reserve takes the total capacity, so the 100-byte path ends up in a block for 8,000
    // characters; a room of 0 changes nothing.
    one[0].path.reserve(c.room);
    const std::uint64_t held = held_bytes(one);
    EXPECT_GE(held, c.at_least);
    EXPECT_LE(held, c.at_most);
  }
}

// The bound keeps one offer within 64 MB of memory and still takes what an honest sender offers
// within the entry limits: 100,000 entries of paths as long as a deep tree's, or 12,000 of the
// longest paths.
TEST(ReceivingOffer, TheBoundTakesLargeHonestOffers) {
  struct Case {
    std::size_t count;
    std::size_t length;
    bool fits;
  };
  // The first two rows close in on the bound from both sides: 20 more bytes per path, 2,000,000
  // over the whole offer, turn a fit into a refusal.
  const std::vector<Case> cases = {{100'000, 420, true}, {100'000, 440, false}, {12'000, 4'096, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " paths of " + std::to_string(c.length) + " bytes");
    const std::vector<Entry> one(1, offered_dir(std::string(c.length, 'p')));
    // One entry is measured and multiplied, which works because all entries of a case are alike
    // and spares the test from building the whole offer.
    EXPECT_EQ(held_bytes(one) * c.count <= kMaxOfferHeldBytes, c.fits);
  }
}

TEST(ReceivingOffer, ReadsTheTransferRoot) {
  const std::string root(64, 'a');
  auto r = read_transfer_root(Msg::TransferEnd{root});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->front(), 0xaa);
  // Upper-case digits, one byte too few, and nothing at all; a good root is 64 lower-case digits
  // for 32 bytes.
  for (std::string bad : {std::string(64, 'A'), std::string(62, 'a'), std::string("")}) {
    auto f = read_transfer_root(Msg::TransferEnd{bad});
    ASSERT_FALSE(f.ok());
    EXPECT_EQ(f.error(), MarnError::protocol("malformed transfer root"));
  }
}

TEST(SendingOffer, JudgesTheAnswer) {
  // Answers point into this list by index: 0 is a directory, 1 and 2 are files, and 3 is one past
  // the end.
  const std::vector<Entry> manifest = {offered_dir("d"), offered_file("d/a", 1), offered_file("b", 2)};
  struct Case {
    Msg answer;
    bool negotiated;
    Result<std::size_t> expected;
  };
  const std::string not_a_file = "the resume point is not a file";
  // The expected value is an index into the manifest. No resume point gives 0, and 3 is accepted
  // as the end, which is also what the answer's last flag gives. Index 0 is refused here because
  // it names a directory, and 4 because it lies past the end. The declined answer also carries
  // resume fields that were not negotiated, yet the result is the refusal, so that must be judged
  // before them.
  const std::vector<Case> cases = {
      {Msg::OfferAnswer{true, std::nullopt, false}, false, std::size_t{0}},
      {Msg::OfferAnswer{true, 1, false}, true, std::size_t{1}},
      {Msg::OfferAnswer{true, 3, false}, true, std::size_t{3}},
      {Msg::OfferAnswer{true, std::nullopt, true}, true, std::size_t{3}},
      {Msg::OfferAnswer{true, 0, false}, true, MarnError::protocol(not_a_file)},
      {Msg::OfferAnswer{true, 4, false}, true, MarnError::protocol(not_a_file)},
      {Msg::OfferAnswer{true, 1, false}, false, MarnError::protocol("resume was not negotiated")},
      {Msg::OfferAnswer{true, std::nullopt, true}, false, MarnError::protocol("resume was not negotiated")},
      {Msg::OfferAnswer{false, 1, true}, false,
       MarnError::make(ErrorCode::declined, "the other device declined the transfer")},
      {Msg::Error{ErrorCode::no_space, "not enough space"}, true,
       MarnError::make(ErrorCode::no_space, "not enough space")},
      {Msg::ResumeAt{0, 0}, true, MarnError::protocol("unexpected answer to the offer")},
  };
  for (const auto& c : cases) {
    auto r = judge_offer_answer(c.answer, c.negotiated, manifest);
    ASSERT_EQ(r.ok(), c.expected.ok()) << c.answer.kind_name();
    if (r.ok()) {
      EXPECT_EQ(*r, *c.expected);
    } else {
      EXPECT_EQ(r.error(), c.expected.error());
    }
  }
}

TEST(SendingOffer, JudgesResumePointsAndTheResult) {
  // The first number must equal the index asked about, 2. The second may go up to and including
  // the limit, so 3 of 3 passes and 4 of 3 fails below.
  EXPECT_EQ(*judge_resume_at(Msg::ResumeAt{2, 3}, 2, 3), 3u);
  EXPECT_EQ(*judge_resume_at(Msg::ResumeAt{2, 0}, 2, 0), 0u);
  for (const Msg& bad : {Msg(Msg::ResumeAt{1, 0}), Msg(Msg::ResumeAt{2, 4}), Msg(Msg::OfferEnd{})}) {
    auto r = judge_resume_at(bad, 2, 3);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), MarnError::protocol("unexpected resume point"));
  }
  // An error sent by the peer comes through with its own code and text instead of becoming an
  // unexpected resume point.
  EXPECT_EQ(judge_resume_at(Msg::Error{ErrorCode::integrity, "x"}, 2, 3).error(),
            MarnError::make(ErrorCode::integrity, "x"));

  EXPECT_TRUE(judge_transfer_result(Msg::TransferResult{true}).ok());
  EXPECT_EQ(judge_transfer_result(Msg::TransferResult{false}).error(),
            MarnError::make(ErrorCode::integrity, "the other device could not verify the transfer"));
  EXPECT_EQ(judge_transfer_result(Msg::OfferEnd{}).error(), MarnError::protocol("unexpected end of transfer"));
}

}  // namespace
}  // namespace marn::wire
