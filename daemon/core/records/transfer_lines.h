#pragma once
// The "transfer_updated" line made member by member for one writer: the text of every member
// of a transfer's last record is kept, and only the members that changed since are written
// again. A transfer of many small files announces itself once a file, each record differing
// from the one before in a few counters and the current file.
#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "daemon/common/result.h"
#include "daemon/core/records/transfer.h"

namespace marn::records {

class TransferLines {
public:
  TransferLines();
  ~TransferLines();
  TransferLines(const TransferLines&) = delete;
  TransferLines& operator=(const TransferLines&) = delete;

  // The same bytes as event_line of the "transfer_updated" event of `info`.
  Result<std::string> line(TransferInfo info);

  // Transfers whose members are kept; the one announced longest ago makes room.
  static constexpr std::size_t kKept = 16;

private:
  struct Kept;
  std::vector<std::unique_ptr<Kept>> kept_;  // the latest first
};

}  // namespace marn::records
