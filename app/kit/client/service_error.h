#pragma once
// What a failed service call reports: a MarnError (the daemon's, or one the client makes), or
// the JSON reader's own error for a result that does not fit its record, which carries no
// code.
#include <string>
#include <variant>

#include "app/kit/protocol/json_value.h"
#include "app/kit/protocol/marn_error.h"
#include "daemon/base/expected.h"

namespace marn::kit::client {

using ServiceError = std::variant<protocol::MarnError, protocol::JSONError>;

template <typename T>
using ServiceResult = Expected<T, ServiceError>;

inline const protocol::MarnError* marnError(const ServiceError& error) {
  return std::get_if<protocol::MarnError>(&error);
}

// The message for a person: the MarnError's message, or the reader's text.
inline std::string describe(const ServiceError& error) {
  if (const protocol::MarnError* e = marnError(error)) return e->message;
  return std::get<protocol::JSONError>(error).text();
}

}  // namespace marn::kit::client
