#pragma once
// The JSON forms of ErrorCode (its name) and MarnError ({"code", "message", "path"}, "path"
// left out when there is none; read also from [code, message] or [code, message, path]).
// Include only from files that read or write records: it pulls in the JSON library.
#include "daemon/base/json_fields.h"
#include "daemon/common/error.h"

namespace marn::json {

template <>
struct Codec<ErrorCode> : EnumCodec<ErrorCode, kErrorCodeNames> {};

template <>
struct Codec<MarnError> {
  static std::string expecting();
  static Outcome read(const Element& e, const ReadContext& ctx, MarnError& out);
  static Outcome write(const MarnError& v, const WriteContext& ctx, Value& out);
};

}  // namespace marn::json
