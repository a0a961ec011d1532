/*
 * Writes the outcome of a dial to a device as JSON. A LastAttempt is written through its table,
 * and its address list holds AddressAttempt records, which have a codec and table of their own.
 * The enum codecs and name_of share the name arrays of the header, so both give the same words.
 */
#include "daemon/core/records/reach.h"

#include "daemon/core/records/record_json.h"
#include "daemon/core/records/transfer_json.h"

namespace marn::json {
// The enum codecs stand before the tables that need them: C++ does not allow a specialisation
// after a use has already instantiated the template.
template <>
struct Codec<records::AttemptPurpose> : EnumCodec<records::AttemptPurpose, records::kAttemptPurposeNames> {};
template <>
struct Codec<records::AttemptResult> : EnumCodec<records::AttemptResult, records::kAttemptResultNames> {};
}  // namespace marn::json

namespace marn::records {
namespace {

using json::field;
using json::field_as;
using namespace form;

// Picked by name in the table below, so that only this member is written as a fingerprint and
// DeviceId's ordinary codec is left alone.
struct Fingerprint {
  static json::Outcome write(const DeviceId& v, const json::WriteContext&, json::Value& out) {
    out = v.fingerprint();
    return {};
  }
};

const auto kAddressAttemptTable =
    json::table<AddressAttempt>({}, field("address", &AddressAttempt::address), field("kind", &AddressAttempt::kind),
                                field("result", &AddressAttempt::result),
                                field_as<json::Optional<Fingerprint>>("seen_fingerprint", &AddressAttempt::seen),
                                field_as<json::Optional<Text>>("message", &AddressAttempt::message));

const auto kLastAttemptTable = json::table<LastAttempt>(
    {}, field("at", &LastAttempt::at), field("purpose", &LastAttempt::purpose), field("path", &LastAttempt::path),
    field_as<json::Optional<Error>>("error", &LastAttempt::error), field("addresses", &LastAttempt::addresses));

}  // namespace

// The enumerator's number is the index, so enum and array must change together, in the same order.
std::string_view name_of(Reachability v) { return kReachabilityNames[static_cast<std::size_t>(v)]; }
std::string_view name_of(AttemptPurpose v) { return kAttemptPurposeNames[static_cast<std::size_t>(v)]; }
std::string_view name_of(AttemptResult v) { return kAttemptResultNames[static_cast<std::size_t>(v)]; }

}  // namespace marn::records

namespace marn::json {

Outcome Codec<records::AddressAttempt>::write(const records::AddressAttempt& v, const WriteContext& ctx, Value& out) {
  return RecordCodec<records::kAddressAttemptTable>::write(v, ctx, out);
}

Outcome Codec<records::LastAttempt>::write(const records::LastAttempt& v, const WriteContext& ctx, Value& out) {
  return RecordCodec<records::kLastAttemptTable>::write(v, ctx, out);
}

}  // namespace marn::json
