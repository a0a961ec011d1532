#pragma once
// One job of the send queue with its destinations, as "list_queue" and "queue_changed" show it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "daemon/base/json_codec.h"
#include "daemon/core/records/transfer.h"

namespace marn::records {

struct QueueJob {
  std::string job_id;  // 32 lower-case hex characters
  std::uint64_t created_at = 0;
  std::optional<std::uint64_t> expires_at;
  std::vector<std::filesystem::path> paths;
  std::uint32_t entry_count = 0;
  std::uint32_t file_count = 0;
  std::uint64_t total_bytes = 0;
  std::vector<TransferInfo> destinations;  // one per receiving device, in the job's order
  bool content_pinned = false;
  TransferKind kind = TransferKind::files;
  std::optional<Origin> origin;

  bool operator==(const QueueJob&) const = default;
};

// expires_at from the retention in force when the record is made, not stored with the job:
// none keeps a job until it is delivered.
std::optional<std::uint64_t> queue_expires_at(std::uint64_t created_at, std::optional<std::uint64_t> retention_secs);

}  // namespace marn::records

namespace marn::json {

// Written only, in the form the application reads; never fails (every text is made valid).
template <>
struct Codec<records::QueueJob> {
  static Outcome write(const records::QueueJob& v, const WriteContext& ctx, Value& out);
};

}  // namespace marn::json
