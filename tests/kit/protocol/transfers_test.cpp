/*
 * Checks how JSON for transfers, queue jobs, send results, offers and received texts becomes typed
 * records, and what those records work out from their fields. Most tests start from one complete
 * transfer document, change a few members and decode it again from text, so parsing and derived
 * values are exercised together. The variation tables pair a JSON path and a replacement value
 * with whether decoding should still succeed. Each test builds its own documents, so they need no
 * particular order.
 */
#include "app/kit/protocol/transfers.h"

#include <gtest/gtest.h>

#include "tests/kit/protocol/decode_cases.h"

namespace marn::kit::protocol {
namespace {

using namespace cases;

// A transfer record as the daemon writes it: all 37 members, absent ones as null.
constexpr const char* kTransfer = R"({
  "transfer_id": "00112233445566778899aabbccddeeff", "direction": "receive", "device_id": "b",
  "device_name": "laptop", "state": "transferring", "entry_count": 3, "file_count": 2, "total_bytes": 2048,
  "bytes_done": 512, "speed_bps": 1024, "eta_secs": 2, "current_path": "photos/a.jpg",
  "destination": "/home/u/Downloads/Ondrix Marn", "saved_as": [], "path": "lan", "skipped": 0, "error": null,
  "started_at": 1700000000, "job_id": null, "attempts": 0, "next_attempt_at": null, "resumable": false,
  "resumed_bytes": 0, "skipped_existing": 0, "replaced": 0, "answer_by": null, "items": ["photos"],
  "item_count": 1, "kind": "files", "origin": null, "guest": false, "guest_session_id": null,
  "ask_reason": null, "open_folder": false, "verified": false, "finished_at": null, "by": null
})";

// The merge works on top-level keys: a given value replaces the whole member, and a null is stored
// as null. It cannot remove a key, so tests that need a missing member edit the document
// themselves.
TransferInfo transfer(const nlohmann::json& changes = nlohmann::json::object()) {
  auto doc = nlohmann::json::parse(kTransfer);
  doc.update(changes);
  return decoded<TransferInfo>(doc.dump());
}

TEST(TransfersTest, ReadingTable) {
  const TransferInfo t = decoded<TransferInfo>(kTransfer);
  // The JSON member "kind" lands in payload, because kind() on the record is the typed form of the
  // state.
  EXPECT_EQ(t.payload, "files");
  // The base record has no "text" key at all, while "finished_at" is present as null; both read as
  // nullopt.
  EXPECT_EQ(t.text, std::nullopt);
  EXPECT_EQ(t.endedAt, std::nullopt);
  EXPECT_EQ(t.speedBps, 1024.0);
  EXPECT_EQ(t.savedAs, std::vector<std::string>{});

  // The last column says whether the changed record still decodes. State is kept as text, so a new
  // word passes, but it must be present. Speed may be null or fractional, whereas byte counts must
  // be whole and in range: 18446744073709551615.0 rounds to 2^64, too large for a 64-bit integer.
  // An error needs its message as well as its code, and one null item spoils the whole list.
  expectVariations<TransferInfo>(kTransfer, {
                                                {"/device_name", nullptr, false},
                                                {"/state", kRemoved, false},
                                                {"/state", "rebuffering", true},
                                                {"/speed_bps", nullptr, true},
                                                {"/speed_bps", 1024.5, true},
                                                {"/bytes_done", 512.5, false},
                                                {"/total_bytes", 18446744073709551615.0, false},
                                                {"/attempts", "1", false},
                                                {"/error", nlohmann::json::object({{"code", "declined"}}), false},
                                                {"/kind", 1, false},
                                                {"/items", nlohmann::json::array({"a", nullptr}), false},
                                            });
}

TEST(TransfersTest, StateTexts) {
  EXPECT_EQ(fromRawValue<TransferState>("unknown"), TransferState::unknown);
  // Matching is exact: a capital letter or a trailing space gives nullopt, not the unknown state.
  EXPECT_EQ(fromRawValue<TransferState>("Completed"), std::nullopt);
  EXPECT_EQ(fromRawValue<TransferState>("completed "), std::nullopt);
  for (const auto s : allCases<TransferState>()) EXPECT_EQ(fromRawValue<TransferState>(rawValue(s)), s);
  EXPECT_EQ(rawValue(TransferState::verifyingIntegrity), "verifying_integrity");
  // The lists are checked by position too, so reordering the enum breaks this test: active comes
  // first and attention last.
  const auto lists = allCases<TransferList>();
  ASSERT_EQ(lists.size(), 4u);
  EXPECT_EQ(lists[0], TransferList::active);
  EXPECT_EQ(rawValue(lists[3]), "attention");
  EXPECT_EQ(fromRawValue<TransferList>("queued"), TransferList::queued);
}

// Final and list are separate questions. "needs_attention" and "failed" share a list, but only
// "failed" is final, so neither answer can be derived from the other. A state text that is not
// recognised counts as active and not final.
TEST(TransfersTest, ListsAndFinalStates) {
  const struct {
    const char* state;
    TransferList list;
    bool final;
  } cases[] = {
      {"waiting_for_device", TransferList::queued, false},
      {"checking_availability", TransferList::queued, false},
      {"paused", TransferList::queued, false},
      {"connecting", TransferList::active, false},
      {"awaiting_acceptance", TransferList::active, false},
      {"transferring", TransferList::active, false},
      {"resuming", TransferList::active, false},
      {"verifying_integrity", TransferList::active, false},
      {"completed", TransferList::completed, true},
      {"direct_unavailable", TransferList::attention, true},
      {"needs_attention", TransferList::attention, false},
      {"cancelled", TransferList::attention, true},
      {"failed", TransferList::attention, true},
      {"unknown", TransferList::active, false},
      {"rebuffering", TransferList::active, false},
  };
  for (const auto& c : cases) {
    const TransferInfo t = transfer({{"state", c.state}});
    EXPECT_EQ(t.list(), c.list) << c.state;
    EXPECT_EQ(t.isFinal(), c.final) << c.state;
  }
  // The record keeps the unfamiliar text, and only the typed view falls back to unknown.
  EXPECT_EQ(transfer({{"state", "rebuffering"}}).kind(), TransferState::unknown);
}

// A failed transfer normally needs attention. It moves to the completed list when its error code
// is exactly "declined" or "timeout", it is not marked resumable, and its direction is anything
// but "send".
TEST(TransfersTest, ADeclinedOrTimedOutOfferIsSettled) {
  // The message is filled in because an error without one does not decode.
  const auto error = [](const char* code) { return nlohmann::json{{"code", code}, {"message", "m"}}; };
  // A discarded value serves as the marker for a missing key, since null is itself one of the
  // values under test.
  const nlohmann::json missing(nlohmann::json::value_t::discarded);
  const struct {
    const char* direction;
    nlohmann::json error;      // null: none
    nlohmann::json resumable;  // discarded: key missing
    TransferList list;
  } cases[] = {
      {"receive", error("declined"), missing, TransferList::completed},
      {"receive", error("declined"), nullptr, TransferList::completed},
      {"receive", error("declined"), true, TransferList::attention},
      {"receive", error("timeout"), false, TransferList::completed},
      {"receive", error("Declined"), false, TransferList::attention},
      {"receive", error("io"), false, TransferList::attention},
      {"receive", nullptr, false, TransferList::attention},
      {"send", error("declined"), missing, TransferList::attention},
      {"sideways", error("timeout"), false, TransferList::completed},  // "not send"
  };
  for (const auto& c : cases) {
    auto doc = nlohmann::json::parse(kTransfer);
    doc["state"] = "failed";
    doc["direction"] = c.direction;
    doc["error"] = c.error;
    // The marker must never be stored in the document: it would be dumped as text that is not
    // JSON. Erasing the key gives the decoder a truly absent member.
    if (c.resumable.is_discarded())
      doc.erase("resumable");
    else
      doc["resumable"] = c.resumable;
    EXPECT_EQ(decoded<TransferInfo>(doc.dump()).list(), c.list) << doc.dump();
  }
}

// The fraction is bytes done over total, capped at 1. Without a positive total there is nothing to
// divide by, so the state decides: 1 when completed, 0 while transferring.
TEST(TransfersTest, Fraction) {
  EXPECT_DOUBLE_EQ(transfer({{"bytes_done", 512}, {"total_bytes", 2048}}).fraction(), 0.25);
  // 4096 / 2048 would be 2, and the cap brings it to 1.
  EXPECT_EQ(transfer({{"bytes_done", 4096}, {"total_bytes", 2048}}).fraction(), 1.0);
  EXPECT_EQ(transfer({{"total_bytes", 0}, {"state", "completed"}}).fraction(), 1.0);
  EXPECT_EQ(transfer({{"total_bytes", 0}, {"state", "transferring"}}).fraction(), 0.0);
  // A negative total takes the same route as zero; dividing would give 512 / -5, which is -102.4.
  EXPECT_EQ(transfer({{"total_bytes", -5}, {"state", "completed"}}).fraction(), 1.0);
  EXPECT_EQ(transfer({{"bytes_done", -512}, {"total_bytes", 1024}}).fraction(), -0.5);  // no lower bound
}

// Both questions compare exact text, so "Send" is not a send, and a null kind is accepted but is
// not text.
TEST(TransfersTest, DirectionAndText) {
  EXPECT_FALSE(transfer().isSend());
  EXPECT_TRUE(transfer({{"direction", "send"}}).isSend());
  EXPECT_FALSE(transfer({{"direction", "Send"}}).isSend());
  EXPECT_TRUE(transfer({{"kind", "text"}}).isText());
  EXPECT_FALSE(transfer({{"kind", nullptr}}).isText());
  EXPECT_FALSE(transfer().isText());
  EXPECT_EQ(transfer().id(), "00112233445566778899aabbccddeeff");
}

TEST(TransfersTest, QueueJob) {
  auto doc = nlohmann::json::parse(R"({"job_id":"j1","created_at":1700000000,"expires_at":null,
      "paths":["/home/u/photos/","/home/u/a.txt","plain","/"],"entry_count":4,"file_count":3,"total_bytes":10,
      "content_pinned":false,"kind":"files","origin":null})");
  // Each destination is a full transfer record, so one that fails to decode, such as one without a
  // state, fails the whole job. An empty list is fine.
  doc["destinations"] = nlohmann::json::array({nlohmann::json::parse(kTransfer)});
  const auto job = decoded<QueueJob>(doc.dump());
  EXPECT_EQ(job.id(), "j1");
  // A name is the last part of its path once trailing slashes are dropped: "/home/u/photos/" gives
  // "photos". The root has no last part and stays "/".
  EXPECT_EQ(job.names(), (std::vector<std::string>{"photos", "a.txt", "plain", "/"}));
  EXPECT_EQ(job.destinations.size(), 1u);

  expectVariations<QueueJob>(doc.dump(), {
                                             {"/destinations/0/state", kRemoved, false},
                                             {"/destinations", nlohmann::json::array(), true},
                                             {"/destinations", kRemoved, false},
                                             {"/paths", kRemoved, false},
                                             {"/expires_at", 1700086400, true},
                                             {"/kind", "anything", true},
                                         });

  QueueJob empty;
  EXPECT_TRUE(empty.names().empty());
  // Edge cases of the same rule: an empty path keeps an empty name instead of being skipped, "//"
  // shrinks to "/", and "a//" loses both slashes. The result has one name per path.
  empty.paths = {"", "//", "a//"};
  EXPECT_EQ(empty.names(), (std::vector<std::string>{"", "/", "a"}));
}

TEST(TransfersTest, SendResult) {
  // When "transfer_ids" is present it is the whole answer, and the single id is not added to it.
  EXPECT_EQ(decoded<SendResult>(R"({"transfer_id":"t1","transfer_ids":["t1","t2"],"job_id":"j"})").all(),
            (std::vector<std::string>{"t1", "t2"}));
  const auto direct = decoded<SendResult>(R"({"transfer_id":"t1","job_id":null})");
  EXPECT_EQ(direct.jobId, std::nullopt);
  EXPECT_EQ(direct.all(), std::vector<std::string>{"t1"});
  // An empty list still counts as present and gives no ids. Only a missing or null list falls back
  // to the single "transfer_id".
  EXPECT_TRUE(decoded<SendResult>(R"({"transfer_id":"t1","transfer_ids":[]})").all().empty());
  EXPECT_EQ(decoded<SendResult>(R"({"transfer_id":"t1","transfer_ids":null})").all(), std::vector<std::string>{"t1"});
  // The single id is required even when the list is there.
  EXPECT_FALSE(decodeText<SendResult>(R"({"transfer_ids":["t1"]})").ok());
}

TEST(TransfersTest, OfferAndText) {
  auto offer = nlohmann::json::parse(R"({"top_level":["photos"],"auto_accepted":false})");
  offer["transfer"] = nlohmann::json::parse(kTransfer);
  // An offer has no id of its own; it answers with that of the transfer inside it.
  EXPECT_EQ(decoded<Offer>(offer.dump()).id(), "00112233445566778899aabbccddeeff");
  expectVariations<Offer>(offer.dump(), {
                                            {"/transfer/direction", kRemoved, false},
                                            {"/auto_accepted", kRemoved, false},
                                            {"/top_level", nlohmann::json::array(), true},
                                        });

  auto text = nlohmann::json::parse(R"({"text":"hello","content":"text","auto_accepted":true,"characters":5,
      "lines":1,"sender_hint":null,"urls":[]})");
  text["transfer"] = nlohmann::json::parse(kTransfer);
  // The nested record starts as "files", so its kind has to change for isText() to hold.
  text["transfer"]["kind"] = "text";
  const auto t = decoded<TextContent>(text.dump());
  EXPECT_EQ(t.text, "hello");
  EXPECT_TRUE(t.transfer.isText());
  EXPECT_EQ(t.transfer.text, std::nullopt);  // the text lives beside the transfer, not in it
  // Unlike in an offer, "auto_accepted" may be missing here. The text and the transfer are
  // required.
  expectVariations<TextContent>(text.dump(), {
                                                 {"/text", kRemoved, false},
                                                 {"/content", nullptr, true},
                                                 {"/auto_accepted", kRemoved, true},
                                                 {"/transfer", nullptr, false},
                                             });
}

}  // namespace
}  // namespace marn::kit::protocol
