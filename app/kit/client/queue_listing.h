#pragma once
// The daemon's queue listings read one after another. Each "queue_changed" carries the whole
// queue, and with thousands of jobs waiting most of them are the same text as in the listing
// before: a job whose text is unchanged is taken from the last listing instead of being read
// again, and the listing passes on which jobs those are. A listing without its line kept, or of
// another shape, is read whole.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/kit/client/marn_service.h"
#include "app/kit/protocol/json_payload.h"
#include "app/kit/protocol/transfers.h"

namespace marn::kit::client {

class QueueListing {
public:
  // The jobs of a "queue_changed" payload ({"jobs": [...]}), as reading it whole gives them,
  // numbered and with their change from the listing before; nothing when it does not read.
  std::optional<MarnEvent::QueueChanged> read(const protocol::JSONPayload& data);

private:
  std::optional<MarnEvent::QueueChanged> readWhole(const protocol::JSONPayload& data, std::uint64_t number);

  struct Kept {
    protocol::QueueJob job;
    std::size_t place;
  };
  // The last listing's jobs by their text, with their places in it.
  std::unordered_map<std::string, Kept> last_;
  // Whether `last_` holds the whole last listing, each of its ids once: only then does a
  // listing read against it know its change.
  bool whole_ = false;
  std::uint64_t number_ = 0;
};

}  // namespace marn::kit::client
