#include "daemon/base/system_error.h"

#include <cstring>

namespace marn {

std::string system_error_text(std::error_code error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    char buf[256];
    // GNU strerror_r returns the text, which may not live in buf.
    const char* text = ::strerror_r(error.value(), buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(error.value()) + ")";
  }
  return error.message();
}

}  // namespace marn
