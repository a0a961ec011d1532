/*
 * Stores a socket address as one JSON string through AddrPort::to_string() and parse(), so an IPv6
 * scope is kept; a failed read leaves `out` unchanged.
 */
#include "daemon/common/addr_port_json.h"

namespace marn::json {

Outcome Codec<AddrPort>::read(const Element& e, const ReadContext& ctx, AddrPort& out) {
  if (!e.is_string()) return detail::fault(ctx, e, detail::invalid_type(e, "a string"));
  auto addr = AddrPort::parse(e.as_string());
  if (!addr) return detail::fault(ctx, e, "invalid socket address syntax");
  out = *addr;
  return {};
}

Outcome Codec<AddrPort>::write(const AddrPort& v, const WriteContext&, Value& out) {
  out = v.to_string();
  return {};
}

}  // namespace marn::json
