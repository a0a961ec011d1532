#pragma once
// The daemon's queue listings read one after another. Each "queue_changed" carries the whole
// queue, and with thousands of jobs waiting most of them are the same text as in the listing
// before: a job whose text is unchanged is taken from the last listing instead of being read
// again. A listing without its line kept, or of another shape, is read whole.
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/kit/protocol/json_payload.h"
#include "app/kit/protocol/transfers.h"

namespace marn::kit::client {

class QueueListing {
public:
  // The jobs of a "queue_changed" payload ({"jobs": [...]}), as reading it whole gives them;
  // nothing when it does not read.
  std::optional<std::vector<protocol::QueueJob>> read(const protocol::JSONPayload& data);

private:
  std::optional<std::vector<protocol::QueueJob>> readWhole(const protocol::JSONPayload& data);

  // The last listing's jobs by their text.
  std::unordered_map<std::string, protocol::QueueJob> last_;
};

}  // namespace marn::kit::client
