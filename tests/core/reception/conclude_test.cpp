// What becomes of a stopped incoming transfer's staged data: kept with its journal for the
// sender's next attempt, dropped, or, after a cancel with "keep partial files" on, its whole
// files placed while the half-written one goes.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "daemon/core/node/core.h"
#include "daemon/core/reception/reception.h"
#include "daemon/core/transfer/transfer_list.h"
#include "daemon/core/placement/destination.h"
#include "tests/core/node/node_fixture.h"
#include "tests/core/node/edit_settings.h"

namespace marn::reception {
namespace {

namespace fs = std::filesystem;
using records::TransferState;

// Ties the pieces of a case together: the staging folder, the journal header and the registered
// transfer all carry this id, and the journal is looked up by it afterwards.
constexpr std::string_view kConcludeId = "0123456789abcdef0123456789abcdef";

// `reason` is read only when `raised` is true. A default Stop therefore means nobody here asked
// for an end, and the error alone decides the outcome.
struct Stop {
  bool raised = false;
  transfer::StopReason reason = transfer::StopReason::cancel;
};

// The members up to `keep_partial` are inputs, the rest expectations. In every case below
// `journal_stays`, `staging_stays` and `resumable` agree: a resume needs both the journal and the
// staged bytes.
struct ConcludeCase {
  const char* what;
  Stop stop;
  MarnError error;
  // Passed straight to conclude_incoming. True is not enough to keep the journal: the cancelled
  // and integrity cases pass true and still expect it gone.
  bool keeps_journal;
  bool keep_partial;
  // expected
  bool journal_stays;
  bool staging_stays;
  std::vector<std::string> placed;
  TransferState state;
  bool resumable;
  // The message shown on the transfer, which can differ from the error's own: a local cancel goes
  // in as "the connection was closed here" and ends as "cancelled".
  std::string final_message;
};

// Builds the state a half-finished receive leaves behind, without any network, runs the conclusion
// on it and compares disk, journal and transfer record. A failed ASSERT leaves only this function,
// so the later cases still run.
void run_case(const ConcludeCase& c) {
  SCOPED_TRACE(c.what);
  test::NodeFixture fx;
  const node::Node& node = fx.node();
  test::edit_settings(node, [&](store::Settings& s) { s.keep_partial_on_cancel = c.keep_partial; });
  const fs::path downloads = fx.box() / "Downloads";
  fs::create_directories(downloads);
  auto staging = placement::destination::create_staging(downloads, kConcludeId);
  ASSERT_TRUE(staging);
  // The path is spelled out by hand and must name the folder create_staging returned, because the
  // partial file and the later existence check go through `staging->folder`.
  fx.box().write("Downloads/.ondrix-marn-partial/" + std::string(kConcludeId) + "/whole.txt", "whole");
  fx.box().write("Downloads/.ondrix-marn-partial/" + std::string(kConcludeId) + "/half.txt", "ha");
  placement::journal::Header header;
  header.transfer_id = std::string(kConcludeId);
  header.destination = downloads.native();
  header.offer_hash = std::string(64, 'a');
  ASSERT_TRUE(placement::journal::Journal::write(node.core().data_dir(), header, {}, {}));

  records::TransferInfo info;
  info.transfer_id = std::string(kConcludeId);
  info.direction = records::Direction::receive;
  info.state = TransferState::transferring;
  info.destination = downloads;
  auto registered = transfer::transfer_list(node).register_incoming(info, quic::Connection());
  ASSERT_TRUE(registered);
  const transfer::CtlPtr ctl = registered->ctl;
  ctl->set_staging(staging->folder);
  // Marks half.txt as the file being written. This is what sets it apart from whole.txt, which may
  // be placed after a cancel.
  ctl->set_partial(staging->folder / "half.txt");
  ctl->files_done = 1;
  if (c.stop.raised) ctl->request_stop(c.stop.reason);

  reception::ReceiveSession session{};
  // Lives as long as the thread: a pool thread handing a result back may still be inside its
  // post when the conclusion has ended and run() has returned.
  thread_local boost::asio::io_context io;
  // The context is shared by all cases on this thread. Once run() has ended for lack of work it
  // stays stopped, and without the restart the next case's run() would return at once.
  io.restart();
  // Stays empty if the coroutine never finishes or throws, since `detached` discards an exception;
  // the ASSERT after run() catches both.
  std::optional<Result<void>> result;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        const Result<void> failed = c.error;
        result = co_await reception::reception(node).conclude_incoming(session, ctl, c.keeps_journal, failed);
      },
      boost::asio::detached);
  io.run();
  ASSERT_TRUE(result);
  // The conclusion hands back the original error code, even where the transfer's record gets a
  // different message.
  EXPECT_EQ(result->error().code, c.error.code);

  EXPECT_EQ(placement::journal::exists(node.core().data_dir(), kConcludeId), c.journal_stays);
  EXPECT_EQ(fs::exists(staging->folder), c.staging_stays);
  std::vector<std::string> placed;
  // Directory order is unspecified, so comparing lists directly works only while a case places at
  // most one file; with more, both sides would need sorting.
  for (const auto& e : fs::directory_iterator(downloads))
    if (e.path().filename() != ".ondrix-marn-partial") placed.push_back(e.path().filename().string());
  EXPECT_EQ(placed, c.placed);
  const records::TransferInfo end = ctl->snapshot();
  EXPECT_EQ(end.state, c.state);
  EXPECT_EQ(end.resumable, c.resumable);
  EXPECT_EQ(end.saved_as, c.placed);
  ASSERT_TRUE(end.error);
  EXPECT_EQ(end.error->message, c.final_message);
}

TEST(Conclude, StagedDataByEnding) {
  const auto lost = MarnError::make(ErrorCode::connection_lost, "the other device stopped answering");
  const auto cancelled = MarnError::make(ErrorCode::cancelled, "the connection was closed here");
  const auto by_peer = MarnError::make(ErrorCode::cancelled_by_peer, "cancelled on the other device");
  const auto integrity = MarnError::make(ErrorCode::integrity, "the transfer root does not match");
  // Four bools follow the error in a row: `keeps_journal`, `keep_partial`, `journal_stays`,
  // `staging_stays`. Swapping two still compiles, so check the order when adding a case.
  const ConcludeCase cases[] = {
      {"connection lost, kept for the next attempt",
       {},
       lost,
       true,
       false,
       true,
       true,
       {},
       TransferState::failed,
       true,
       lost.message},
      {"connection lost, peer cannot resume",
       {},
       lost,
       false,
       false,
       false,
       false,
       {},
       TransferState::failed,
       false,
       lost.message},
      {"daemon shutting down",
       {true, transfer::StopReason::shutdown},
       cancelled,
       true,
       false,
       true,
       true,
       {},
       TransferState::failed,
       true,
       "stopped before it was complete"},
      {"cancelled here",
       {true, transfer::StopReason::cancel},
       cancelled,
       true,
       false,
       false,
       false,
       {},
       TransferState::cancelled,
       false,
       "cancelled"},
      {"cancelled here, whole files kept",
       {true, transfer::StopReason::cancel},
       cancelled,
       true,
       true,
       false,
       false,
       {"whole.txt"},
       TransferState::cancelled,
       false,
       "cancelled"},
      {"cancelled by the sender, whole files kept",
       {},
       by_peer,
       true,
       true,
       false,
       false,
       {"whole.txt"},
       TransferState::cancelled,
       false,
       by_peer.message},
      {"integrity, never kept",
       {},
       integrity,
       true,
       true,
       false,
       false,
       {},
       TransferState::failed,
       false,
       integrity.message},
  };
  for (const auto& c : cases) run_case(c);
}

}  // namespace
}  // namespace marn::reception
