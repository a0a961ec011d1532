#include "daemon/platform/tls_libraries.h"

namespace marn::tls_libraries {

// Linked at build time: the loader has found them before main().
const std::string& missing() {
  static const std::string none;
  return none;
}

}  // namespace marn::tls_libraries
