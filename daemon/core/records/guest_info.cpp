#include "daemon/core/records/guest_info.h"

#include "daemon/core/records/record_json.h"
#include "daemon/core/records/transfer_json.h"

namespace marn::json {
template <> struct Codec<records::GuestRole> : EnumCodec<records::GuestRole, records::kGuestRoleNames> {};
template <> struct Codec<records::GuestState> : EnumCodec<records::GuestState, records::kGuestStateNames> {};
}  // namespace marn::json

namespace marn::records {
namespace {

using namespace form;
using G = GuestInfo;

const auto kGuestInfoTable = json::table<G>(
    {.expecting = "struct GuestInfo", .short_length = "struct GuestInfo"},
    member<Text>("session_id", &G::session_id),
    member("role", &G::role),
    member<Id>("device_id", &G::device_id),
    member<Text>("fingerprint", &G::fingerprint),
    member<Text>("name", &G::name),
    member<Text>("os", &G::os),
    member("state", &G::state),
    member("path", &G::path),
    member("created_at", &G::created_at),
    member("expires_at", &G::expires_at),
    member("resume_until", &G::resume_until),
    member<List<Text>>("transfers", &G::transfers),
    member("restored", &G::restored));
static_assert(decltype(kGuestInfoTable)::size == 13);

}  // namespace

std::string_view name_of(GuestRole v) { return kGuestRoleNames[static_cast<std::size_t>(v)]; }
std::string_view name_of(GuestState v) { return kGuestStateNames[static_cast<std::size_t>(v)]; }
std::string_view name_of(EndReason v) { return kEndReasonNames[static_cast<std::size_t>(v)]; }

json::Value to_json(const GuestInfo& info) {
  json::Value out;
  (void)write_record<kGuestInfoTable>(info, {}, out);
  return out;
}

}  // namespace marn::records
