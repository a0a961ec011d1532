#pragma once
// The JSON forms of the trust store's records. Include only from record .cpp files.
#include "daemon/base/json_fields.h"
#include "daemon/core/trust_store.h"

namespace marn::json {

template <>
struct Codec<LastStatus> : EnumCodec<LastStatus, kLastStatusNames> {};
template <>
struct Codec<EntryPath> : EnumCodec<EntryPath, kEntryPathNames> {};

// "192.0.2.7:47470", "[fe80::1%4]:47470".
template <>
struct Codec<SocketAddr> {
  static std::string expecting() { return "a socket address"; }
  static Fault read(const Element& e, const ReadContext& ctx, SocketAddr& out);
  static Fault write(const SocketAddr& v, const WriteContext& ctx, Value& out);
};

template <>
struct Codec<SeenIdentity> {
  static std::string expecting() { return "struct SeenIdentity"; }
  static Fault read(const Element& e, const ReadContext& ctx, SeenIdentity& out);
  static Fault write(const SeenIdentity& v, const WriteContext& ctx, Value& out);
};

// The record's own object: all fourteen keys in order, absent values as null.
template <>
struct Codec<TrustedDevice> {
  static std::string expecting() { return "struct TrustedDevice"; }
  static Fault read(const Element& e, const ReadContext& ctx, TrustedDevice& out);
  static Fault write(const TrustedDevice& v, const WriteContext& ctx, Value& out);
};

}  // namespace marn::json
