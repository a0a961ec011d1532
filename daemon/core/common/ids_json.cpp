/*
 * Carries a DeviceId to and from its JSON string; an empty Fault means success, and out stays
 * untouched when the value is no string or does not parse.
 */
#include "daemon/core/common/ids_json.h"

namespace marn::json {

Fault Codec<DeviceId>::read(const Element& e, const ReadContext& ctx, DeviceId& out) {
  if (!e.is_string()) return detail::fault(ctx, e, detail::invalid_type(e, "a string"));
  auto id = DeviceId::from_str(e.as_string());
  if (!id.ok()) return detail::fault(ctx, e, std::string(kNotADeviceId));
  out = *id;
  return std::nullopt;
}

Fault Codec<DeviceId>::write(const DeviceId& v, const WriteContext&, Value& out) {
  out = v.fmt();
  return std::nullopt;
}

}  // namespace marn::json
