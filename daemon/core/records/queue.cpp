/*
 * Works out when a queued job expires and turns a job into the JSON value the application reads,
 * by handing one field table to RecordCodec.
 */
#include "daemon/core/records/queue.h"

#include <limits>

#include "daemon/core/records/record_json.h"
#include "daemon/core/records/transfer_json.h"

namespace marn::records {
namespace {

using json::field;
using json::field_as;
using namespace form;
using J = QueueJob;

const auto kQueueJobTable = json::table<J>(
    {}, field_as<Text>("job_id", &J::job_id), field("created_at", &J::created_at), field("expires_at", &J::expires_at),
    field_as<json::List<Path>>("paths", &J::paths), field("entry_count", &J::entry_count),
    field("file_count", &J::file_count), field("total_bytes", &J::total_bytes), field("destinations", &J::destinations),
    field("content_pinned", &J::content_pinned), field("kind", &J::kind), field("origin", &J::origin));
// This counts the table's entries, not the struct's members: a member added to QueueJob without an
// entry still passes here and is not written.
static_assert(decltype(kQueueJobTable)::size == 11);

}  // namespace

std::optional<std::uint64_t> queue_expires_at(std::uint64_t created_at, std::optional<std::uint64_t> retention_secs) {
  if (!retention_secs) return std::nullopt;
  // A clock gone far wrong must not wrap the expiry into the past.
  if (*retention_secs > std::numeric_limits<std::uint64_t>::max() - created_at) {
    // Subtracting from the maximum cannot wrap, as testing the sum could. With created_at 100
    // below the maximum, a retention of 100 is still added exactly and 101 gives the maximum.
    return std::numeric_limits<std::uint64_t>::max();
  }
  return created_at + *retention_secs;
}

}  // namespace marn::records

namespace marn::json {

Outcome Codec<records::QueueJob>::write(const records::QueueJob& v, const WriteContext& ctx, Value& out) {
  return RecordCodec<records::kQueueJobTable>::write(v, ctx, out);
}

}  // namespace marn::json
