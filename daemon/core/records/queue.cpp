#include "daemon/core/records/queue.h"

#include <limits>

#include "daemon/core/records/record_json.h"
#include "daemon/core/records/transfer_json.h"

namespace marn::records {
namespace {

using namespace form;
using J = QueueJob;

const auto kQueueJobTable = json::table<J>(
    {.expecting = "struct QueueJob", .short_length = "struct QueueJob"},
    member<Text>("job_id", &J::job_id),
    member("created_at", &J::created_at),
    member("expires_at", &J::expires_at),
    member<List<Path>>("paths", &J::paths),
    member("entry_count", &J::entry_count),
    member("file_count", &J::file_count),
    member("total_bytes", &J::total_bytes),
    member("destinations", &J::destinations),
    member("content_pinned", &J::content_pinned),
    member("kind", &J::kind),
    member("origin", &J::origin));
static_assert(decltype(kQueueJobTable)::size == 11);

}  // namespace

std::optional<std::uint64_t> queue_expires_at(std::uint64_t created_at, std::optional<std::uint64_t> retention_secs) {
  if (!retention_secs) return std::nullopt;
  // A clock gone far wrong must not wrap the expiry into the past.
  if (*retention_secs > std::numeric_limits<std::uint64_t>::max() - created_at) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return created_at + *retention_secs;
}

json::Value to_json(const QueueJob& job) {
  json::Value out;
  (void)write_record<kQueueJobTable>(job, {}, out);
  return out;
}

}  // namespace marn::records
