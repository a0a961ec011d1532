/*
 * Writes a guest session as JSON from one field table and gives the names of the guest enums.
 * Events that carry a session, such as GuestUpdated, nest what this codec writes under their own
 * key.
 */
#include "daemon/core/records/guest_info.h"

#include "daemon/core/records/record_json.h"
#include "daemon/core/records/transfer_json.h"

namespace marn::json {
// Must come before the table below, which needs both enum codecs when it is built.
template <>
struct Codec<records::GuestRole> : EnumCodec<records::GuestRole, records::kGuestRoleNames> {};
template <>
struct Codec<records::GuestState> : EnumCodec<records::GuestState, records::kGuestStateNames> {};
}  // namespace marn::json

namespace marn::records {
namespace {

using json::field;
using json::field_as;
using namespace form;
using G = GuestInfo;

const auto kGuestInfoTable = json::table<G>(
    {}, field_as<Text>("session_id", &G::session_id), field("role", &G::role), field("device_id", &G::device_id),
    field_as<Text>("fingerprint", &G::fingerprint), field_as<Text>("name", &G::name), field_as<Text>("os", &G::os),
    field("state", &G::state), field("path", &G::path), field("created_at", &G::created_at),
    field("expires_at", &G::expires_at), field("resume_until", &G::resume_until),
    field_as<json::List<Text>>("transfers", &G::transfers), field("restored", &G::restored));
// Counts the table's fields, not the struct's members: adding a field means raising 13, and a new
// member without a field still compiles.
static_assert(decltype(kGuestInfoTable)::size == 13);

}  // namespace

std::string_view name_of(GuestRole v) { return kGuestRoleNames[static_cast<std::size_t>(v)]; }
std::string_view name_of(GuestState v) { return kGuestStateNames[static_cast<std::size_t>(v)]; }
// Indexes by enumerator value, so idle, which is 3, gives the fourth name.
std::string_view name_of(EndReason v) { return kEndReasonNames[static_cast<std::size_t>(v)]; }

}  // namespace marn::records

namespace marn::json {

Outcome Codec<records::GuestInfo>::write(const records::GuestInfo& v, const WriteContext& ctx, Value& out) {
  return RecordCodec<records::kGuestInfoTable>::write(v, ctx, out);
}

}  // namespace marn::json
