// The receiving side of a sender's "forget": the journals and staging folders of transfers
// the sender gave up are thrown away, and a transfer still listed is marked cancelled by it.
#include "daemon/core/reception/reception.h"

#include <algorithm>
#include <exception>

#include "daemon/async/blocking.h"
#include "daemon/core/placement/journal.h"
#include "daemon/core/transfer/transfer_list.h"

namespace marn::reception {
namespace {

// No more ids than one notice list holds are honoured from one message.
constexpr std::size_t kForgetIdsPerMessage = 256;

// On the blocking pool when the node runs one; a pool that fails to run the discard leaves
// the journal for the next "forget" or the garbage collection.
boost::asio::awaitable<void> discard_journal(boost::asio::thread_pool& pool, std::filesystem::path data_dir,
                                             placement::journal::Record record) {
  auto work = [data_dir = std::move(data_dir), record = std::move(record)] {
    try {
      placement::journal::discard(data_dir, record);
    } catch (const std::exception&) {}
  };
  co_await async::run_blocking(pool, std::move(work));
}

// A transfer still being received keeps its journal and staging folder: the sender's cancel
// ends it too, and its own ending decides what stays (the complete files the user keeps, or a
// placing under way). Discarding them underneath it loses what it was told to keep.
bool still_receiving(const transfer::TransferList& transfers, std::string_view id, const DeviceId& peer) {
  auto ctl = transfers.find_transfer(id);
  if (!ctl) return false;
  const records::TransferInfo info = (*ctl)->snapshot();
  return info.direction == records::Direction::receive && info.device_id == peer && !records::is_finished(info.state) &&
         info.state != records::TransferState::paused;
}

}  // namespace

boost::asio::awaitable<void> Reception::forget_transfers(std::vector<std::string> ids, DeviceId peer) {
  const std::shared_ptr<const void> held = holder_.hold();
  ids.resize(std::min(ids.size(), kForgetIdsPerMessage));
  for (const std::string& id : ids) {
    if (!placement::journal::is_valid_id(id)) continue;
    std::optional<placement::journal::Record> journal = placement::journal::load(data_dir_, id);
    if (journal) {
      // Another device's journal, or a guest's, is not this sender's to forget.
      if (journal->header.device_id != peer || journal->header.guest) continue;
      if (!still_receiving(transfers_, id, peer)) co_await discard_journal(pool(), data_dir_, std::move(*journal));
    }
    transfers_.incoming_cancelled_by_peer(id, peer);
  }
}

}  // namespace marn::reception
