/*
 * Writes the answer to a request that starts a pairing, from one table whose three members may
 * each be empty.
 */
#include "daemon/core/records/pairing_started.h"

#include "daemon/core/records/record_json.h"

namespace marn::records {
namespace {

using json::field;
using json::field_as;
using R = RepairStarted;

constexpr auto kOptional = json::Presence::optional;
// Keeps the key when a member is empty: with only pairing_id "p1" set, the result also holds
// "invitation" and "seconds", both null.
constexpr auto kNull = json::WriteRule::null_absent;
const auto kRepairStartedTable =
    json::table<R>({}, field_as<json::Optional<form::Text>>("pairing_id", &R::pairing_id, kOptional, kNull),
                   field_as<json::Optional<form::Text>>("invitation", &R::invitation, kOptional, kNull),
                   field("seconds", &R::seconds, kOptional, kNull));

}  // namespace
}  // namespace marn::records

namespace marn::json {

Outcome Codec<records::RepairStarted>::write(const records::RepairStarted& v, const WriteContext& ctx, Value& out) {
  return RecordCodec<records::kRepairStartedTable>::write(v, ctx, out);
}

}  // namespace marn::json
