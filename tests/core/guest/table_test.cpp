// The guest table's small operations on a node in the test's process.
#include "daemon/core/guest/table.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "daemon/base/json_fields.h"
#include "daemon/base/json_write.h"
#include "daemon/core/node/inner.h"
#include "tests/core/node/node_fixture.h"
#include "tests/core/trust/samples.h"

namespace marn::guest {
namespace {

Session session_of(std::string id, std::uint64_t created_at, std::uint8_t device) {
  Session s;
  s.session_id = std::move(id);
  s.device_id = test::id_of(device);
  s.fingerprint = s.device_id.fingerprint();
  s.name = "Desk";
  s.os = "linux";
  s.created_at = created_at;
  s.expires_at = created_at + 3600;
  return s;
}

void insert(const node::Node& node, Session s) {
  GuestTable& table = node.inner().guests;
  std::lock_guard lock(table.mu);
  std::string id = s.session_id;
  table.sessions.insert_or_assign(std::move(id), std::move(s));
}

TEST(GuestTable, ListsOldestFirstAndNotesEachTransferOnce) {
  test::NodeFixture f;
  EXPECT_TRUE(guests(f.node()).empty());
  insert(f.node(), session_of(std::string(32, 'b'), 200, 1));
  insert(f.node(), session_of(std::string(32, 'a'), 300, 2));
  insert(f.node(), session_of(std::string(32, 'c'), 100, 3));
  std::vector<std::string> order;
  for (const auto& info : guests(f.node())) order.push_back(info.session_id);
  EXPECT_EQ(order, (std::vector<std::string>{std::string(32, 'c'), std::string(32, 'b'), std::string(32, 'a')}));

  guest_note_transfer(f.node(), std::string(32, 'a'), "t1");
  guest_note_transfer(f.node(), std::string(32, 'a'), "t2");
  guest_note_transfer(f.node(), std::string(32, 'a'), "t1");
  guest_note_transfer(f.node(), std::string(32, 'f'), "t3");  // no such session
  EXPECT_EQ(guest_info(f.node(), std::string(32, 'a'))->transfers, (std::vector<std::string>{"t1", "t2"}));

  EXPECT_TRUE(guest_knows(f.node(), test::id_of(2)));
  EXPECT_FALSE(guest_knows(f.node(), test::id_of(4)));
  EXPECT_EQ(session_count(f.node()), 3u);
}

TEST(GuestTable, AMarkedPairingIsAGuestPairingOnce) {
  test::NodeFixture f;
  mark_guest_pairing(f.node(), "p1");
  EXPECT_TRUE(guest_pairing(f.node(), "p1"));
  EXPECT_FALSE(guest_pairing(f.node(), "p1"));
  EXPECT_FALSE(guest_pairing(f.node(), "p2"));
}

// A session that never had a link shows no path and no resume time; never the key.
TEST(GuestTable, RecordOfANewSessionHasItsThirteenKeys) {
  Session s = session_of(std::string(32, 'a'), 100, 1);
  s.key = SessionKey(std::array<std::uint8_t, 32>{7});
  const auto record = nlohmann::json::parse(json::write_compact(json::to_value(s.info()).value()).value());
  EXPECT_EQ(record.size(), 13u);
  EXPECT_EQ(record["state"], "connecting");
  EXPECT_EQ(record["role"], "host");
  EXPECT_EQ(record["device_id"], test::id_of(1).fmt());
  EXPECT_TRUE(record["path"].is_null());
  EXPECT_TRUE(record["resume_until"].is_null());
  EXPECT_EQ(record["expires_at"], 3700);
  EXPECT_EQ(record["transfers"], nlohmann::json::array());
  EXPECT_FALSE(record.contains("key"));
}

TEST(GuestTable, NoJournalIsWrittenForAnEndedSession) {
  test::NodeFixture f;
  GuestTable& table = f.node().inner().guests;
  int writes = 0;
  auto write = [&]() -> Result<void> {
    ++writes;
    return Result<void>{};
  };
  EXPECT_TRUE(write_unless_ended(table, std::string("s1"), write));
  {
    std::lock_guard lock(table.journals_mu);
    table.ended.insert("s1");
  }
  auto refused = write_unless_ended(table, std::string("s1"), write);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::connection_lost);
  EXPECT_TRUE(write_unless_ended(table, std::string("s2"), write));
  EXPECT_TRUE(write_unless_ended(table, std::nullopt, write));
  EXPECT_EQ(writes, 3);
}

}  // namespace
}  // namespace marn::guest
