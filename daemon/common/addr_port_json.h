#pragma once
// The JSON form of a socket address: a string in its text form, "192.0.2.7:47470",
// "[fe80::1%4]:47470". Include only from files that read or write records: it pulls in the
// JSON library.
#include "daemon/base/json_fields.h"
#include "daemon/common/addr_port.h"

namespace marn::json {

template <>
struct Codec<AddrPort> {
  static std::string expecting() { return "a socket address"; }
  // A string that does not parse fails with "invalid socket address syntax"; any other kind
  // of value is a type fault.
  static Outcome read(const Element& e, const ReadContext& ctx, AddrPort& out);
  static Outcome write(const AddrPort& v, const WriteContext& ctx, Value& out);
};

}  // namespace marn::json
