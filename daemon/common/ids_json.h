#pragma once
// The JSON form of a device id: always a string holding the device id text. Include only
// from files that read or write records: it pulls in the JSON library.
#include "daemon/base/json_fields.h"
#include "daemon/common/ids.h"

namespace marn::json {

template <>
struct Codec<DeviceId> {
  static std::string expecting() { return "a device id"; }
  // A string whose text does not parse fails with "not a device id"; any other kind of
  // value is a type fault.
  static Outcome read(const Element& e, const ReadContext& ctx, DeviceId& out);
  static Outcome write(const DeviceId& v, const WriteContext& ctx, Value& out);
};

}  // namespace marn::json
