#pragma once
// JSON codec of Category (the history file, history records and the "category" filter).
// Include only where records are read or written: it pulls in the JSON library.
#include "daemon/base/json_fields.h"
#include "daemon/core/receive/mediatype.h"

namespace marn::json {

template <>
struct Codec<receive::Category> : EnumCodec<receive::Category, receive::kCategoryNames> {};

}  // namespace marn::json
