/*
 * One table ties each JSON member name to the TransferInfo field it is written from, and both
 * writers run off it. The codec hands the table to RecordCodec for a whole record, while
 * write_changed_members walks the same entries one at a time and passes on those that differ. A
 * name, a form or the order changed in the table therefore changes for both.
 */
#include "daemon/core/records/transfer_json.h"

#include "daemon/core/records/record_json.h"

namespace marn::records {
namespace {

using json::field;
using json::field_as;
using namespace form;
using T = TransferInfo;

const auto kTransferInfoTable = json::table<T>(
    {}, field_as<Text>("transfer_id", &T::transfer_id), field("direction", &T::direction),
    field("device_id", &T::device_id), field_as<Text>("device_name", &T::device_name), field("state", &T::state),
    field("entry_count", &T::entry_count), field("file_count", &T::file_count), field("total_bytes", &T::total_bytes),
    field("bytes_done", &T::bytes_done), field("speed_bps", &T::speed_bps), field("eta_secs", &T::eta_secs),
    field_as<json::Optional<Text>>("current_path", &T::current_path),
    field_as<json::Optional<Path>>("destination", &T::destination),
    field_as<json::List<Text>>("saved_as", &T::saved_as), field("path", &T::path), field("skipped", &T::skipped),
    field_as<json::Optional<Error>>("error", &T::error), field("started_at", &T::started_at),
    field_as<json::Optional<Text>>("job_id", &T::job_id), field("attempts", &T::attempts),
    field("next_attempt_at", &T::next_attempt_at), field("resumable", &T::resumable),
    field("resumed_bytes", &T::resumed_bytes), field("skipped_existing", &T::skipped_existing),
    field("replaced", &T::replaced), field("answer_by", &T::answer_by), field_as<json::List<Text>>("items", &T::items),
    field("item_count", &T::item_count), field("kind", &T::kind), field("origin", &T::origin),
    field("guest", &T::guest), field_as<json::Optional<Text>>("guest_session_id", &T::guest_session_id),
    field("ask_reason", &T::ask_reason), field("open_folder", &T::open_folder), field("verified", &T::verified),
    field("finished_at", &T::finished_at), field("by", &T::by));

// Callers size arrays by kTransferMembers and index them by table position, so a field added
// without raising the constant stops the build here instead of writing past their end.
static_assert(decltype(kTransferInfoTable)::size == kTransferMembers);

}  // namespace

json::Outcome write_changed_members(const TransferInfo* before, const TransferInfo& now,
                                    const std::function<void(std::size_t, std::string_view, json::Value*)>& take) {
  json::Outcome result;
  std::size_t index = 0;
  std::apply(
      [&](const auto&... fields) {
        auto one = [&](const auto& f) {
          // Counted before the early return, so an unchanged member still uses up its number: if
          // only the fourth and ninth members differ, take gets 3 and 8.
          const std::size_t i = index++;
          // The fold cannot break off, so after a failed write the remaining fields are visited
          // and skipped here, which keeps the first error. Members before it have already gone to
          // take.
          if (!result || (before != nullptr && before->*f.member == now.*f.member)) return;
          json::Value member;
          bool omit = false;
          result = f.write(now, {}, member, omit);
          // The pointer is to a local, valid only during the call.
          if (result) take(i, f.name, omit ? nullptr : &member);
        };
        (one(fields), ...);
      },
      kTransferInfoTable.fields);
  return result;
}

}  // namespace marn::records

namespace marn::json {

Outcome Codec<records::TransferInfo>::write(const records::TransferInfo& v, const WriteContext& ctx, Value& out) {
  return RecordCodec<records::kTransferInfoTable>::write(v, ctx, out);
}

}  // namespace marn::json
