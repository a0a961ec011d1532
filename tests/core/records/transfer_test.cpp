/*
 * Checks what a transfer's record is built from: enum names, the JSON form, item names taken from
 * paths, the path kind of an address and the meter that fills in progress. Two JSON tests compare
 * whole texts with sorted keys, so an added, dropped or renamed member shows up. The meter writes
 * into the same TransferInfo and returns whether it is due to be published; time is passed in, so
 * no test waits.
 */
#include "daemon/core/records/transfer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "daemon/base/json_fields.h"
#include "daemon/core/records/transfer_json.h"
#include "tests/core/records/record_samples.h"

namespace marn::records {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Casts each index of the name table to E, so it holds only while the enumerators count up from
// zero in the table's order. An enumerator added without a name is not reached.
template <typename E, std::size_t N>
void expect_names_round_trip(const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < N; ++i) {
    const E value = static_cast<E>(i);
    EXPECT_EQ(name_of(value), names[i]);
    auto written = json::to_value(value);
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(test::sorted(*written), "\"" + std::string(names[i]) + "\"");
    auto read = json::read_text<E>("\"" + std::string(names[i]) + "\"");
    ASSERT_TRUE(read.ok()) << names[i];
    EXPECT_EQ(*read, value);
  }
}

// The round trip would still pass if an enumerator and its name moved together; the fixed
// positions pin the order itself.
TEST(TransferEnums, NamesInTheirFixedOrder) {
  EXPECT_EQ(kTransferStateNames.front(), "waiting_for_device");
  EXPECT_EQ(kTransferStateNames[9], "direct_unavailable");
  EXPECT_EQ(kTransferStateNames.back(), "failed");
  expect_names_round_trip<TransferState>(kTransferStateNames);
  expect_names_round_trip<Direction>(kDirectionNames);
  expect_names_round_trip<TransferKind>(kTransferKindNames);
  expect_names_round_trip<Origin>(kOriginNames);
  expect_names_round_trip<Side>(kSideNames);
  expect_names_round_trip<PathKind>(kPathKindNames);
  expect_names_round_trip<AskReason>(kAskReasonNames);
  EXPECT_EQ(kAskReasonNames[4], "over_size_limit");
}

// Besides the string, an object with the name as its one key and null as its value is read; a
// second key or a value such as 1 or {} makes it fail.
TEST(TransferEnums, ReadingAcceptsOnlyTheNameOrItsUnitObject) {
  auto unit = json::read_text<Direction>(R"({"receive": null})");
  ASSERT_TRUE(unit.ok());
  EXPECT_EQ(*unit, Direction::receive);

  for (const char* text : {R"("Receive")", R"("RECEIVE")", R"(" receive")", "1", R"({"receive": 1})",
                           R"({"receive": {}})", R"({"receive": null, "send": null})", R"(["receive"])", "null"}) {
    EXPECT_FALSE(json::read_text<Direction>(text).ok()) << text;
  }
  EXPECT_FALSE(json::read_text<TransferState>(R"("finished")").ok());
  // Plain-text parameters: the exact name only.
  EXPECT_EQ(parse_direction("send"), Direction::send);
  EXPECT_FALSE(parse_direction("Send"));
  EXPECT_EQ(parse_ask_reason("over_budget"), AskReason::over_budget);
}

TEST(TransferEnums, AbsentOptionalReadsFromNull) {
  auto origin = json::read_text<std::optional<Origin>>("null");
  ASSERT_TRUE(origin.ok());
  // The dereference yields the optional itself, so this asks whether it is empty.
  EXPECT_FALSE(*origin);
}

TEST(TransferEnums, FourStatesAreFinished) {
  std::size_t finished = 0;
  for (std::size_t i = 0; i < kTransferStateNames.size(); ++i) {
    if (is_finished(static_cast<TransferState>(i))) ++finished;
  }
  EXPECT_EQ(finished, 4u);
  EXPECT_TRUE(is_finished(TransferState::direct_unavailable));
  EXPECT_FALSE(is_finished(TransferState::needs_attention));
  EXPECT_FALSE(is_finished(TransferState::paused));
}

TEST(TransferInfoJson, WritesAll37MembersInByteOrder) {
  EXPECT_EQ(test::sorted(json::to_value(test::sample_transfer()).value()), test::kSampleTransferJson);
}

// Members not set are still written: empty optionals as null, counters as 0, flags as false,
// saved_as as an empty list. Direction, kind and state come from the defaults of TransferInfo.
TEST(TransferInfoJson, FreshlyQueuedTransferWritesNulls) {
  TransferInfo t;
  t.transfer_id = "ffeeddccbbaa99887766554433221100";
  t.device_id = test::zero_id();
  t.device_name = "Laptop";
  t.job_id = "0123456789abcdef0123456789abcdef";
  t.entry_count = 1;
  t.file_count = 1;
  t.total_bytes = 5;
  t.started_at = 1700000000;
  t.items = {"a.txt"};
  t.item_count = 1;
  t.origin = Origin::clipboard;
  EXPECT_EQ(test::sorted(json::to_value(t).value()),
            R"({"answer_by":null,"ask_reason":null,"attempts":0,"by":null,"bytes_done":0,"current_path":null,)"
            R"("destination":null,"device_id":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
            R"("device_name":"Laptop","direction":"send","entry_count":1,"error":null,"eta_secs":null,)"
            R"("file_count":1,"finished_at":null,"guest":false,"guest_session_id":null,"item_count":1,)"
            R"("items":["a.txt"],"job_id":"0123456789abcdef0123456789abcdef","kind":"files",)"
            R"("next_attempt_at":null,"open_folder":false,"origin":"clipboard","path":null,"replaced":0,)"
            R"("resumable":false,"resumed_bytes":0,"saved_as":[],"skipped":0,"skipped_existing":0,)"
            R"("speed_bps":0,"started_at":1700000000,"state":"waiting_for_device","total_bytes":5,)"
            R"("transfer_id":"ffeeddccbbaa99887766554433221100","verified":false})");
}

TEST(TransferInfoJson, EndedTransferWritesErrorAndSide) {
  auto t = test::sample_transfer();
  t.state = TransferState::failed;
  t.error = MarnError::make(ErrorCode::no_space, "not enough free space");
  t.finished_at = 1700000100;
  t.by = Side::peer;
  const auto v = json::to_value(t).value();
  EXPECT_EQ(test::sorted(v["error"]), R"({"code":"no_space","message":"not enough free space"})");
  EXPECT_EQ(v["by"], "peer");
  EXPECT_EQ(v["finished_at"], 1700000100);
  EXPECT_EQ(v["state"], "failed");
}

// A destination that is no UTF-8 still gives a record (U+FFFD in place of the bad byte), so
// the transfer does not drop out of events and lists.
TEST(TransferInfoJson, NonUtf8TextIsWrittenWithReplacementCharacters) {
  auto t = test::sample_transfer();
  t.destination = std::filesystem::path("/home/u/caf\xE9");
  t.current_path = "x\xFF\xFEy";
  t.error = MarnError::make(ErrorCode::io, "reading /tmp/\xC3: No such file");
  const auto v = json::to_value(t).value();
  // Each bad byte becomes its own U+FFFD, so FF FE gives two. C3 would open a two-byte sequence,
  // but the colon after it cannot continue one, so only C3 is replaced.
  EXPECT_EQ(v["destination"], "/home/u/caf\xEF\xBF\xBD");
  EXPECT_EQ(v["current_path"], "x\xEF\xBF\xBD\xEF\xBF\xBDy");
  EXPECT_EQ(v["error"]["message"], "reading /tmp/\xEF\xBF\xBD: No such file");
  EXPECT_TRUE(json::write_sorted(v).ok());
}

TEST(ItemNames, FinalNamesUpToTwentyCountingAll) {
  std::vector<std::filesystem::path> paths;
  for (int i = 0; i < 25; ++i) paths.emplace_back("/data/file" + std::to_string(i) + ".txt");
  const auto names = item_names(paths);
  EXPECT_EQ(names.count, 25u);
  ASSERT_EQ(names.names.size(), 20u);
  EXPECT_EQ(names.names.front(), "file0.txt");
  EXPECT_EQ(names.names.back(), "file19.txt");
}

// A trailing slash or final dot is passed over, so /a/b/. gives b. The root, a path ending in two
// dots, the empty path and a name that is no UTF-8 give nothing and are not counted: seven paths,
// three names.
TEST(ItemNames, PathsWithoutAUsableNameAreSkipped) {
  const std::vector<std::filesystem::path> paths = {
      "/", "/a/..", "/music/caf\xE9.mp3", "/a/b/.", "/docs/report.pdf/", "relative/ü.txt", "",
  };
  const auto names = item_names(paths);
  EXPECT_EQ(names.names, (std::vector<std::string>{"b", "report.pdf", "ü.txt"}));
  EXPECT_EQ(names.count, 3u);
  EXPECT_EQ(item_names({}).count, 0u);
}

AddrPort addr(const char* ip, std::uint16_t port = 47470) {
  std::array<std::uint8_t, 16> b{};
  if (::inet_pton(AF_INET, ip, b.data()) == 1) return AddrPort::v4({b[0], b[1], b[2], b[3]}, port);
  EXPECT_EQ(::inet_pton(AF_INET6, ip, b.data()), 1) << ip;
  return AddrPort::v6(b, port);
}

TEST(PathKindOf, ClassifiesPrivateAndPublicAddresses) {
  const struct {
    const char* ip;
    PathKind kind;
  } cases[] = {
      {"10.1.2.3", PathKind::lan},
      {"127.0.0.1", PathKind::lan},
      {"172.16.0.1", PathKind::lan},
      {"172.31.255.255", PathKind::lan},
      {"192.168.1.20", PathKind::lan},
      {"169.254.10.1", PathKind::lan},
      {"172.15.255.255", PathKind::ipv4_direct},
      {"172.32.0.1", PathKind::ipv4_direct},
      {"100.64.0.1", PathKind::ipv4_direct},
      {"8.8.8.8", PathKind::ipv4_direct},
      {"::1", PathKind::lan},
      {"fe80::1", PathKind::lan},
      {"febf::1", PathKind::lan},
      {"fec0::1", PathKind::ipv6_direct},
      {"fc00::1", PathKind::lan},
      {"fd12::1", PathKind::lan},
      {"2001:db8::1", PathKind::ipv6_direct},
      {"::", PathKind::ipv6_direct},
      {"::ffff:192.168.1.20", PathKind::lan},
      {"::ffff:8.8.8.8", PathKind::ipv4_direct},
      {"::192.168.1.20", PathKind::ipv6_direct},
  };
  for (const auto& c : cases) EXPECT_EQ(path_kind_of(addr(c.ip)), c.kind) << c.ip;
  auto scoped = addr("2001:db8::1", 1);
  scoped.scope_id = 9;
  EXPECT_EQ(path_kind_of(scoped), PathKind::ipv6_direct);
}

class RateMeterTest : public ::testing::Test {
protected:
  Clock::time_point t0 = Clock::time_point{} + std::chrono::hours(1);
  TransferInfo info = [] {
    TransferInfo t;
    t.total_bytes = 10'000;
    return t;
  }();
};

// Each add counts its bytes, but the rate and a true result wait until 100 ms have passed or the
// total is reached. The 100 bytes from 50 ms are thus part of the rate at 100 ms.
TEST_F(RateMeterTest, PublishesAtMostEveryTenthOfASecondUntilTheEnd) {
  RateMeter meter(t0);
  EXPECT_FALSE(meter.add(info, 100, t0 + milliseconds(50)));
  EXPECT_EQ(info.bytes_done, 100u);
  EXPECT_EQ(info.speed_bps, 0u);
  ASSERT_TRUE(meter.add(info, 100, t0 + milliseconds(100)));
  EXPECT_EQ(info.speed_bps, 2000u);  // 200 bytes in 0.1 s
  EXPECT_EQ(info.eta_secs, 5u);      // ceil(9800 / 2000)
  // The last bytes are published however soon they come.
  ASSERT_TRUE(meter.add(info, 9800, t0 + milliseconds(101)));
  EXPECT_EQ(info.bytes_done, 10'000u);
  EXPECT_EQ(info.eta_secs, 0u);
}

// The first rate is taken as it is; blended with a start of zero it would be 300. After the second
// add 3000 bytes are done, so 7000 remain for the ETA: 5.4 s, rounded up.
TEST_F(RateMeterTest, SmoothsWithSevenTenthsOfThePreviousRate) {
  RateMeter meter(t0);
  ASSERT_TRUE(meter.add(info, 1000, t0 + milliseconds(1000)));
  EXPECT_EQ(info.speed_bps, 1000u);
  ASSERT_TRUE(meter.add(info, 2000, t0 + milliseconds(2000)));
  EXPECT_EQ(info.speed_bps, 1300u);  // 0.7 * 1000 + 0.3 * 2000
  EXPECT_EQ(info.eta_secs, 6u);      // ceil(7000 / 1300)
}

// At exactly 1 byte a second the ETA is already left out, though 9999 bytes remain. The empty
// second that follows is still published, with 0.7 * 1 + 0.3 * 0 = 0.7.
TEST_F(RateMeterTest, RateOfOneByteASecondOrLessHasNoEta) {
  RateMeter meter(t0);
  ASSERT_TRUE(meter.add(info, 1, t0 + milliseconds(1000)));
  EXPECT_DOUBLE_EQ(meter.smoothed(), 1.0);
  EXPECT_EQ(info.speed_bps, 1u);
  EXPECT_FALSE(info.eta_secs);
  ASSERT_TRUE(meter.add(info, 0, t0 + milliseconds(2000)));
  EXPECT_EQ(info.speed_bps, 0u);  // 0.7 cut to a whole number
  EXPECT_FALSE(info.eta_secs);
}

TEST_F(RateMeterTest, RestartCountsFromTheGivenBytes) {
  RateMeter meter(t0);
  ASSERT_TRUE(meter.add(info, 5000, t0 + milliseconds(1000)));
  // A new attempt resumes at 4000 bytes already in place.
  info.bytes_done = 4000;
  // The caller sets bytes_done to match the count given here. 300 bytes in 0.1 s are then 3000 a
  // second; with the old 5000 blended in it would be 4400.
  meter.restart(t0 + milliseconds(5000), 4000);
  ASSERT_TRUE(meter.add(info, 300, t0 + milliseconds(5100)));
  EXPECT_EQ(info.speed_bps, 3000u);  // the old rate is forgotten
  // A burst right after the start counts over at least a millisecond.
  meter.restart(t0 + milliseconds(6000), info.bytes_done);
  // No time has passed, so this is published because 4300 + 5700 reaches the total. Counting at
  // least 1 ms avoids a division by zero: 5700 / 0.001 = 5,700,000.
  ASSERT_TRUE(meter.add(info, 5700, t0 + milliseconds(6000)));
  EXPECT_EQ(info.speed_bps, 5'700'000u);
}

}  // namespace
}  // namespace marn::records
