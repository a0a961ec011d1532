#pragma once
// One row of the history list: an ended transfer with the title and names the row shows.
#include <optional>
#include <string>
#include <vector>

#include "app/kit/protocol/transfers.h"

namespace marn::kit::model {

struct HistoryRow {
  protocol::TransferInfo transfer{};
  std::string title{};
  std::vector<std::string> names{};

  const std::string& id() const { return transfer.transferId; }
  // When the transfer finished, ended or else started; none without any of them.
  std::optional<double> date() const {
    if (transfer.finishedAt) return transfer.finishedAt;
    if (transfer.endedAt) return transfer.endedAt;
    return transfer.startedAt;
  }
  bool operator==(const HistoryRow&) const = default;
};

}  // namespace marn::kit::model
