/*
 * Opens a shared library at run time and looks up functions in it, keeping the text of the latest
 * failure.
 */
#include "daemon/platform/late_library.h"

#include <dlfcn.h>

namespace marn::late {

Library::Library(const char* soname) : handle_(::dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
  if (!handle_) error_ = ::dlerror();
}

void* Library::find(const char* name) {
  if (!handle_) return nullptr;
  void* found = ::dlsym(handle_, name);
  if (!found) error_ = std::string("no ") + name;
  return found;
}

}  // namespace marn::late
