/*
 * Turns a way of pairing again into request parameters by visiting its variant with one overload
 * for each alternative, so a new alternative without an overload here does not compile.
 */
#include "app/kit/protocol/maintenance.h"

#include "app/kit/protocol/parameters.h"

namespace marn::kit::protocol {
namespace {

struct WayParameters {
  JSONValue::Object operator()(const RepairWay::Invitation& w) const { return {{"invitation", w.code}}; }
  JSONValue::Object operator()(const RepairWay::Addresses& w) const { return {{"addresses", textArray(w.addresses)}}; }
  JSONValue::Object operator()(const RepairWay::Nearby& w) const { return {{"short_id", w.shortID}}; }
  JSONValue::Object operator()(const RepairWay::Code& w) const { return {{"code", w.code}}; }
  // Without seconds the object holds the mode alone.
  JSONValue::Object operator()(const RepairWay::Open& w) const {
    JSONValue::Object p{{"mode", "open"}};
    addIfSet(p, "seconds", w.seconds);
    return p;
  }
  JSONValue::Object operator()(const RepairWay::CreateInvitation& w) const {
    JSONValue::Object p{{"mode", "create_invitation"}};
    addIfSet(p, "seconds", w.seconds);
    // An empty list is left out just like no list. The name differs from the "addresses" that the
    // Addresses way sends, so the two cannot share a builder as they stand.
    if (w.addresses && !w.addresses->empty()) p.insert_or_assign("invitation_addresses", textArray(*w.addresses));
    return p;
  }
  JSONValue::Object operator()(const RepairWay::CreateCode&) const { return {{"mode", "create_code"}}; }
};

}  // namespace

JSONValue::Object RepairWay::parameters() const { return std::visit(WayParameters{}, way); }

}  // namespace marn::kit::protocol
