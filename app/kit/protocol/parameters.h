#pragma once
// Helpers of the request-parameter builders.
#include <optional>
#include <string>
#include <vector>

#include "app/kit/protocol/json_value.h"

namespace marn::kit::protocol {

// Adds key: value when the optional holds a value; nothing otherwise.
template <typename T>
void addIfSet(JSONValue::Object& params, const char* key, const std::optional<T>& value) {
  if (value) params.insert_or_assign(key, JSONValue(*value));
}

inline JSONValue::Array textArray(const std::vector<std::string>& texts) {
  return JSONValue::Array(texts.begin(), texts.end());
}

}  // namespace marn::kit::protocol
