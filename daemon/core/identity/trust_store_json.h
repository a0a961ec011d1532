#pragma once
// The JSON forms of the trust store's records. Include only from record .cpp files.
#include "daemon/base/json_fields.h"
#include "daemon/common/addr_port_json.h"
#include "daemon/core/identity/trust_store.h"

namespace marn::json {

template <>
struct Codec<identity::LastStatus> : EnumCodec<identity::LastStatus, identity::kLastStatusNames> {};
template <>
struct Codec<identity::EntryPath> : EnumCodec<identity::EntryPath, identity::kEntryPathNames> {};

template <>
struct Codec<identity::SeenIdentity> {
  static std::string expecting() { return "struct SeenIdentity"; }
  static Outcome read(const Element& e, const ReadContext& ctx, identity::SeenIdentity& out);
  static Outcome write(const identity::SeenIdentity& v, const WriteContext& ctx, Value& out);
};

// The record's own object: all fourteen keys in order, absent values as null.
template <>
struct Codec<identity::TrustedDevice> {
  static std::string expecting() { return "struct TrustedDevice"; }
  static Outcome read(const Element& e, const ReadContext& ctx, identity::TrustedDevice& out);
  static Outcome write(const identity::TrustedDevice& v, const WriteContext& ctx, Value& out);
};

}  // namespace marn::json
