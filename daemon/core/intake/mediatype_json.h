#pragma once
// JSON codec of Category (the history file, history records and the "category" filter).
// Include only where records are read or written: it pulls in the JSON library.
#include "daemon/base/json_fields.h"
#include "daemon/core/intake/mediatype.h"

namespace marn::json {

template <>
struct Codec<intake::Category> : EnumCodec<intake::Category, intake::kCategoryNames> {};

}  // namespace marn::json
