#pragma once
// The one text of an operating-system error for messages: "<description> (os error N)".
#include <string>
#include <system_error>

namespace marn {

// "<description> (os error N)" for an error number, the category's own text otherwise.
std::string system_error_text(std::error_code error);

}  // namespace marn
