/*
 * Maps a DeviceId to its text form in JSON and back, leaving the parsing to from_str; out is
 * assigned only once the text has parsed.
 */
#include "daemon/common/ids_json.h"

namespace marn::json {

Outcome Codec<DeviceId>::read(const Element& e, const ReadContext& ctx, DeviceId& out) {
  if (!e.is_string()) return detail::fault(ctx, e, detail::invalid_type(e, "a string"));
  auto id = DeviceId::from_str(e.as_string());
  if (!id.ok()) return detail::fault(ctx, e, std::string(kNotADeviceId));
  out = *id;
  return {};
}

Outcome Codec<DeviceId>::write(const DeviceId& v, const WriteContext&, Value& out) {
  out = v.fmt();
  return {};
}

}  // namespace marn::json
