#pragma once
// What a failed service call reports: a MarnError (the daemon's, or one the client makes), or
// the JSON reader's own error for a result that does not fit its record, which carries no
// code.
#include <string>
#include <variant>

#include "app/kit/protocol/json_value.h"
#include "app/kit/protocol/marn_error.h"
#include "daemon/base/expected.h"

namespace marn::kit {

using ServiceError = std::variant<MarnError, JSONError>;

template <typename T>
using ServiceResult = Expected<T, ServiceError>;

inline const MarnError* marnError(const ServiceError& error) { return std::get_if<MarnError>(&error); }

// The message for a person: the MarnError's message, or the reader's text.
inline std::string describe(const ServiceError& error) {
  if (const MarnError* e = marnError(error)) return e->message;
  return std::get<JSONError>(error).text();
}

}  // namespace marn::kit
