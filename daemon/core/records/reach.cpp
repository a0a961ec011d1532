#include "daemon/core/records/reach.h"

#include "daemon/core/records/record_json.h"
#include "daemon/core/records/transfer_json.h"

namespace marn::json {
template <> struct Codec<records::AttemptPurpose> : EnumCodec<records::AttemptPurpose, records::kAttemptPurposeNames> {};
template <> struct Codec<records::AttemptResult> : EnumCodec<records::AttemptResult, records::kAttemptResultNames> {};
}  // namespace marn::json

namespace marn::records {
namespace {

using namespace form;

struct Fingerprint {
  static json::Outcome write(const DeviceId& v, const json::WriteContext&, json::Value& out) {
    out = v.fingerprint();
    return {};
  }
};

const auto kAddressAttemptTable = json::table<AddressAttempt>(
    {.expecting = "struct AddressAttempt", .short_length = "struct AddressAttempt"},
    member<Address>("address", &AddressAttempt::address),
    member("kind", &AddressAttempt::kind),
    member("result", &AddressAttempt::result),
    member<Optional<Fingerprint>>("seen_fingerprint", &AddressAttempt::seen),
    member<Optional<Text>>("message", &AddressAttempt::message));

const auto kLastAttemptTable = json::table<LastAttempt>(
    {.expecting = "struct LastAttempt", .short_length = "struct LastAttempt"},
    member("at", &LastAttempt::at),
    member("purpose", &LastAttempt::purpose),
    member("path", &LastAttempt::path),
    member<Optional<Error>>("error", &LastAttempt::error),
    member<List<ToJson<AddressAttempt>>>("addresses", &LastAttempt::addresses));

}  // namespace

std::string_view name_of(Reachability v) { return kReachabilityNames[static_cast<std::size_t>(v)]; }
std::string_view name_of(AttemptPurpose v) { return kAttemptPurposeNames[static_cast<std::size_t>(v)]; }
std::string_view name_of(AttemptResult v) { return kAttemptResultNames[static_cast<std::size_t>(v)]; }

json::Value to_json(const AddressAttempt& attempt) {
  json::Value out;
  (void)write_record<kAddressAttemptTable>(attempt, {}, out);
  return out;
}

json::Value to_json(const LastAttempt& attempt) {
  json::Value out;
  (void)write_record<kLastAttemptTable>(attempt, {}, out);
  return out;
}

}  // namespace marn::records
