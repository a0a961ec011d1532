#include "daemon/core/records/transfer_json.h"

#include "daemon/core/records/record_json.h"

namespace marn::records {
namespace {

using namespace form;
using T = TransferInfo;

const auto kTransferInfoTable = json::table<T>(
    {.expecting = "struct TransferInfo", .short_length = "struct TransferInfo"},
    member<Text>("transfer_id", &T::transfer_id),
    member("direction", &T::direction),
    member<Id>("device_id", &T::device_id),
    member<Text>("device_name", &T::device_name),
    member("state", &T::state),
    member("entry_count", &T::entry_count),
    member("file_count", &T::file_count),
    member("total_bytes", &T::total_bytes),
    member("bytes_done", &T::bytes_done),
    member("speed_bps", &T::speed_bps),
    member("eta_secs", &T::eta_secs),
    member<Optional<Text>>("current_path", &T::current_path),
    member<Optional<Path>>("destination", &T::destination),
    member<List<Text>>("saved_as", &T::saved_as),
    member("path", &T::path),
    member("skipped", &T::skipped),
    member<Optional<Error>>("error", &T::error),
    member("started_at", &T::started_at),
    member<Optional<Text>>("job_id", &T::job_id),
    member("attempts", &T::attempts),
    member("next_attempt_at", &T::next_attempt_at),
    member("resumable", &T::resumable),
    member("resumed_bytes", &T::resumed_bytes),
    member("skipped_existing", &T::skipped_existing),
    member("replaced", &T::replaced),
    member("answer_by", &T::answer_by),
    member<List<Text>>("items", &T::items),
    member("item_count", &T::item_count),
    member("kind", &T::kind),
    member("origin", &T::origin),
    member("guest", &T::guest),
    member<Optional<Text>>("guest_session_id", &T::guest_session_id),
    member("ask_reason", &T::ask_reason),
    member("open_folder", &T::open_folder),
    member("verified", &T::verified),
    member("finished_at", &T::finished_at),
    member("by", &T::by));

static_assert(decltype(kTransferInfoTable)::size == 37);

}  // namespace

json::Value to_json(const TransferInfo& info) {
  json::Value out;
  (void)write_record<kTransferInfoTable>(info, {}, out);
  return out;
}

}  // namespace marn::records

namespace marn::json {

Outcome Codec<records::TransferInfo>::write(const records::TransferInfo& v, const WriteContext& ctx, Value& out) {
  return records::form::write_record<records::kTransferInfoTable>(v, ctx, out);
}

}  // namespace marn::json
