#include "daemon/async/clock.h"
#include "daemon/core/transfer/transfer_list.h"

namespace marn::transfer {

void TransferList::announce(const records::TransferInfo& copy) { announce_all({&copy, 1}); }

void TransferList::announce_all(std::span<const records::TransferInfo> copies) {
  for (const records::TransferInfo& copy : copies) events_.send(records::TransferUpdated{copy});
  refresh_activity();
}

void TransferList::progress(TransferCtl& ctl, std::uint64_t n) {
  // The activity does not change with the byte count, so it is not refreshed here.
  if (auto copy = ctl.add_progress(n, clock_.now())) events_.send(records::TransferUpdated{std::move(*copy)});
}

void TransferList::show_current_path(TransferCtl& ctl, const std::string& path) {
  ctl.with_info([&](records::TransferInfo& info) { info.current_path = path; });
}

}  // namespace marn::transfer
