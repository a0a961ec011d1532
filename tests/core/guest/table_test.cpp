// The guest sessions' small operations, on their own and on a node in the test's process.
#include "daemon/core/guest/guest_table.h"
#include "daemon/core/guest/guests.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "daemon/base/json_fields.h"
#include "daemon/base/json_write.h"
#include "daemon/core/node/current_settings.h"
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

// The guest sessions on their own, with settings of their own and no step to set off.
struct Standalone {
  node::CurrentSettings settings{store::Settings{}, std::nullopt, {}};
  Guests guests{settings, GuestLinks{}};
};

TEST(GuestTable, ListsOldestFirstAndNotesEachTransferOnce) {
  Standalone s;
  Guests& guests = s.guests;
  EXPECT_TRUE(guests.list().empty());
  guests.table().put(session_of(std::string(32, 'b'), 200, 1));
  guests.table().put(session_of(std::string(32, 'a'), 300, 2));
  guests.table().put(session_of(std::string(32, 'c'), 100, 3));
  std::vector<std::string> order;
  for (const auto& info : guests.list()) order.push_back(info.session_id);
  EXPECT_EQ(order, (std::vector<std::string>{std::string(32, 'c'), std::string(32, 'b'), std::string(32, 'a')}));

  guests.note_transfer(std::string(32, 'a'), "t1");
  guests.note_transfer(std::string(32, 'a'), "t2");
  guests.note_transfer(std::string(32, 'a'), "t1");
  guests.note_transfer(std::string(32, 'f'), "t3");  // no such session
  EXPECT_EQ(guests.info(std::string(32, 'a'))->transfers, (std::vector<std::string>{"t1", "t2"}));

  EXPECT_TRUE(guests.knows(test::id_of(2)));
  EXPECT_FALSE(guests.knows(test::id_of(4)));
  EXPECT_EQ(guests.session_count(), 3u);
}

TEST(GuestTable, AMarkedPairingIsAGuestPairingOnce) {
  Standalone s;
  s.guests.mark_pairing("p1");
  EXPECT_TRUE(s.guests.guest_pairing("p1"));
  EXPECT_FALSE(s.guests.guest_pairing("p1"));
  EXPECT_FALSE(s.guests.guest_pairing("p2"));
}

// The resume window is the settings' as they stand at each call, not as they were when the
// sessions were built.
TEST(GuestTable, TheResumeWindowFollowsTheSettings) {
  Standalone s;
  store::Settings changed = s.settings.snapshot();
  changed.guest_resume_window_secs = 0;
  s.settings.commit(changed);
  EXPECT_EQ(s.guests.resume_window(), 0u);
  changed.guest_resume_window_secs = 90;
  s.settings.commit(changed);
  EXPECT_EQ(s.guests.resume_window(), 90u);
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
  GuestTable& table = guest::guest_table(f.node());
  int writes = 0;
  auto write = [&]() -> Result<void> {
    ++writes;
    return Result<void>{};
  };
  EXPECT_TRUE(table.write_unless_ended(std::string("s1"), write));
  table.mark_ended("s1");
  auto refused = table.write_unless_ended(std::string("s1"), write);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::connection_lost);
  EXPECT_TRUE(table.write_unless_ended(std::string("s2"), write));
  EXPECT_TRUE(table.write_unless_ended(std::nullopt, write));
  EXPECT_EQ(writes, 3);
}

// The loss of a link is looked at and acted on in one step: a replaced link's loss is stale,
// no resume window ends the session, and only a dialer that was not restored dials again, once.
TEST(GuestTable, ALostLinkEndsKeepsOrRedialsTheSessionOnce) {
  using Lost = GuestTable::Lost;
  struct Case {
    const char* what;
    bool dialer;
    bool restored;
    std::uint32_t window;
    bool replaced;
    Lost first;
    Lost again;  // the same link reported lost a second time
  };
  const Case cases[] = {
      {"the dialer dials again, once", true, false, 60, false, Lost::redial, Lost::interrupted},
      {"the listener waits", false, false, 60, false, Lost::interrupted, Lost::interrupted},
      {"a restored dialer waits", true, true, 60, false, Lost::interrupted, Lost::interrupted},
      {"no resume window", true, false, 0, false, Lost::end_now, Lost::end_now},
      {"a replaced link", true, false, 60, true, Lost::stale, Lost::stale},
  };
  const std::string id(32, 'a');
  for (const Case& c : cases) {
    GuestTable table;
    Session s = session_of(id, 100, 1);
    s.dialer = c.dialer;
    s.restored = c.restored;
    table.put(std::move(s));
    const auto attached = table.attach(id, quic::Connection{}, records::PathKind::lan, async::MonoTime{});
    ASSERT_TRUE(attached) << c.what;
    EXPECT_EQ(attached->generation, 1u) << c.what;
    if (c.replaced) ASSERT_TRUE(table.attach(id, quic::Connection{}, records::PathKind::lan, {})) << c.what;
    const std::uint64_t generation = attached->generation;

    EXPECT_EQ(table.lose_link(id, generation, c.window, 1000), c.first) << c.what;
    const records::GuestInfo info = table.info(id).value();
    if (c.first == Lost::stale) {
      EXPECT_EQ(info.state, records::GuestState::ready) << c.what;
    } else {
      EXPECT_EQ(info.path, std::nullopt) << c.what;
      EXPECT_FALSE(table.find(id)->link) << c.what;
    }
    if (c.first == Lost::interrupted || c.first == Lost::redial) {
      EXPECT_EQ(info.state, records::GuestState::interrupted) << c.what;
      EXPECT_EQ(info.resume_until, 1000 + c.window) << c.what;
    }
    EXPECT_EQ(table.lose_link(id, generation, c.window, 1000), c.again) << c.what;
  }
  GuestTable empty;
  EXPECT_EQ(empty.lose_link(id, 0, 60, 1000), Lost::stale);
  EXPECT_FALSE(empty.attach(id, quic::Connection{}, std::nullopt, {}));
}

}  // namespace
}  // namespace marn::guest
