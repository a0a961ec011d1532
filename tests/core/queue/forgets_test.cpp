/*
 * Checks how the queue remembers cancelled transfers that the receiver may still hold, and how a
 * receiver acts on being told of them. On the sending side a cancel leaves the transfer's id in a
 * list kept per device, in memory and in a JSON file, until an attempt connects to a peer that
 * lists "forget" among its capabilities. The network is replaced by a scripted delivery, so each
 * test sets what connecting gives and reads back what was written. The last test covers the
 * receiving side with real journals and partial folders on disk.
 */
#include "daemon/core/ops/transfers.h"
#include "daemon/core/queue/forgets.h"

#include <gtest/gtest.h>

#include "daemon/core/node/core.h"
#include "daemon/core/placement/journal.h"
#include "daemon/core/queue/attempt.h"
#include "daemon/core/queue/job_queue.h"
#include "daemon/core/queue/queue.h"
#include "daemon/core/reception/reception.h"
#include "daemon/core/transfer/transfer_list.h"
#include "tests/core/queue/delivery_double.h"
#include "tests/core/queue/queue_fixture.h"

namespace marn::queue {
namespace {

namespace fs = std::filesystem;
using records::TransferState;
using test::id_of;

class Notices : public QueueFixture {
protected:
  Notices() {
    box().write("src/f.txt", "hello");
    // Installed before a test queues anything, so attempts made later use the script.
    script = install_double(queue::job_queue(node()));
  }
  fs::path file() const { return data_dir() / "cancelled-transfers.json"; }
  std::string queued(const DeviceId& device) {
    auto made =
        on_loop([&] { return queue(node()).enqueue({device}, {(box() / "src/f.txt").string()}, std::nullopt); });
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this method returns a
    // string.
    EXPECT_TRUE(made);
    return made->transfer_ids[0];
  }
  std::shared_ptr<TransferCtl> ctl_of(const std::string& id) {
    // The lookup is not checked, so the id must still be in the queue; a cancelled transfer is
    // still found here.
    return on_loop([&] { return queue(node()).find_queued(id)->second; });
  }
  Result<void> cancel(const std::string& id) {
    return on_loop([&] { return ops::cancel_transfer(node(), id); });
  }
  std::vector<std::string> pending(const DeviceId& device) {
    return on_loop([&] { return queue(node()).pending_forgets(device); });
  }
  // The job's first destination.
  std::pair<std::shared_ptr<Job>, std::shared_ptr<TransferCtl>> first_of(const std::string& id) {
    return on_loop([&] {
      std::shared_ptr<Job> job = queue(node()).find(id);
      return std::pair{job, job->destinations[0].ctl};
    });
  }
  // A transfer the receiver heard of.
  void attempted(const std::string& id) {
    // Cancelling looks at this count: at 0 no notice is kept, at 1 the id is noted.
    change_info(ctl_of(id), [](records::TransferInfo& info) { info.attempts = 1; });
  }

  std::shared_ptr<Script> script;
};

TEST_F(Notices, OnlyCancelsTheReceiverHeardOfAreNotedAndStored) {
  const std::string never = queued(id_of(1));
  ASSERT_TRUE(cancel(never));
  EXPECT_EQ(info_of(ctl_of(never)).state, TransferState::cancelled);
  // With nothing to note the file is not even created.
  EXPECT_FALSE(fs::exists(file()));

  const std::string tried = queued(id_of(1));
  attempted(tried);
  ASSERT_TRUE(cancel(tried));
  queue(node()).note_forget(*ctl_of(tried));  // a second note keeps one id
  EXPECT_EQ(pending(id_of(1)), std::vector<std::string>{tried});
  EXPECT_EQ(test::Sandbox::read(file()), "{\"" + id_of(1).fmt() + "\":[\"" + tried + "\"]}");

  // The file is read back at the next start.
  EXPECT_EQ(load_forgets(file()), (std::map<DeviceId, std::vector<std::string>>{{id_of(1), {tried}}}));
}

TEST_F(Notices, AListKeepsTheLast256IdsOfADevice) {
  const std::string id = queued(id_of(2));
  auto ctl = ctl_of(id);
  std::vector<std::string> expected;
  // Ids 0 to 256 make 257, one over the limit, so id 0 drops out and 1 to 256 remain, oldest
  // first.
  for (int i = 0; i < 257; ++i) {
    // 32 hex digits and the closing null.
    char name[33];
    std::snprintf(name, sizeof name, "%032x", i);
    // Each copy is a separate record with its own id, so one queued transfer is enough to fill the
    // list.
    auto copy = std::make_shared<TransferCtl>(info_of(ctl), clock().now());
    change_info(copy, [&](records::TransferInfo& info) {
      info.transfer_id = name;
      info.attempts = 1;
    });
    queue(node()).note_forget(*copy);
    if (i > 0) expected.push_back(name);
  }
  EXPECT_EQ(pending(id_of(2)), expected);
  EXPECT_EQ(load_forgets(file()).at(id_of(2)), expected);
}

TEST_F(Notices, MalformedFilesReadAsNoNotices) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"only a key that is no device id", R"({"abc":["x"]})"},
      {"a value that is no list", "{\"" + id_of(1).fmt() + "\":\"x\"}"},
      {"a list of numbers", "{\"" + id_of(1).fmt() + "\":[1]}"},
      {"not an object", "[]"},
      {"not JSON", "{"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    // Replaces the file that file() names, so each case is read on its own.
    box().write("data/cancelled-transfers.json", text);
    EXPECT_TRUE(load_forgets(file()).empty());
  }
}

TEST_F(Notices, AnAttemptTellsThemOnlyToAPeerThatKnowsForget) {
  const std::string cancelled = queued(id_of(1));
  attempted(cancelled);
  ASSERT_TRUE(cancel(cancelled));

  {
    // The block lets go of the lock before the attempt runs: connect takes the same mutex on the
    // loop's thread while this thread waits for it.
    std::lock_guard lock(script->mu);
    script->connect_result = std::vector<std::string>{"resume"};
  }
  auto [job, next] = first_of(queued(id_of(1)));
  EXPECT_EQ(run(queue(node()).run_attempt(job, next, id_of(1))), Outcome::proceed);
  EXPECT_TRUE(script->forgets.empty());
  // The notice is kept for a later connection.
  EXPECT_EQ(pending(id_of(1)), std::vector<std::string>{cancelled});

  {
    std::lock_guard lock(script->mu);
    script->connect_result = std::vector<std::string>{"resume", "forget"};
  }
  auto [other, other_next] = first_of(queued(id_of(1)));
  EXPECT_EQ(run(queue(node()).run_attempt(other, other_next, id_of(1))), Outcome::proceed);
  ASSERT_EQ(script->forgets.size(), 1u);
  EXPECT_EQ(script->forgets[0], std::vector<std::string>{cancelled});
  EXPECT_TRUE(pending(id_of(1)).empty());
  // Once told, the emptied list is stored too, so a restart does not bring the id back.
  EXPECT_EQ(test::Sandbox::read(file()), "{}");
}

TEST_F(Notices, ADeviceNoLongerTrustedLosesItsNotices) {
  const std::string id = queued(id_of(2));
  attempted(id);
  ASSERT_TRUE(cancel(id));
  // Revoked after the cancel, so that there is a notice to lose.
  ASSERT_TRUE(on_loop([&] { return node().core().trust().revoke(id_of(2)); }));
  run(queue(node()).tell_forgets(id_of(2)));
  EXPECT_TRUE(pending(id_of(2)).empty());
}

TEST_F(Notices, AReceivedForgetDiscardsOnlyTheSendersOwnJournals) {
  const fs::path destination = box() / "inbox";
  // Writes a journal and a partial folder for one transfer and returns its id, which is the fill
  // character 32 times.
  auto journal = [&](char fill, const DeviceId& device, bool guest) {
    placement::journal::Header header;
    header.transfer_id = std::string(32, fill);
    header.device_id = device;
    header.destination = destination.string();
    if (guest) header.guest = placement::journal::GuestJournal{};
    EXPECT_TRUE(placement::journal::Journal::write(data_dir(), header, {}, {}));
    box().write("inbox/.ondrix-marn-partial/" + header.transfer_id + "/part", "x");
    return header.transfer_id;
  };
  const std::string own = journal('a', id_of(1), false);
  const std::string others = journal('b', id_of(2), false);
  const std::string guests = journal('c', id_of(1), true);

  // The first entry is no valid id; the ones after it must still be handled. The guest journal
  // stays although its device id is the sender's.
  run(reception::reception(node()).forget_transfers({"../../etc", own, others, guests}, id_of(1)));
  EXPECT_FALSE(placement::journal::exists(data_dir(), own));
  EXPECT_FALSE(fs::exists(destination / ".ondrix-marn-partial" / own));
  EXPECT_TRUE(placement::journal::exists(data_dir(), others));
  EXPECT_TRUE(fs::exists(destination / ".ondrix-marn-partial" / others));
  EXPECT_TRUE(placement::journal::exists(data_dir(), guests));

  // Past the first 256 ids nothing is looked at.
  std::vector<std::string> many(256, std::string(32, 'f'));
  // This journal is the sender's own, so only its place as the 257th id keeps it.
  const std::string late = journal('d', id_of(1), false);
  many.push_back(late);
  run(reception::reception(node()).forget_transfers(many, id_of(1)));
  EXPECT_TRUE(placement::journal::exists(data_dir(), late));
}

}  // namespace
}  // namespace marn::queue
