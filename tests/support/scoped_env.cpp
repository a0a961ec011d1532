/*
 * Saves the variable's value, or its absence, before changing it, so destruction can restore
 * either; the name's characters must outlive the object.
 */
#include "tests/support/scoped_env.h"

#include <cstdlib>

namespace marn::test {

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  set(value);
}

ScopedEnv::~ScopedEnv() { set(old_); }

void ScopedEnv::set(const std::optional<std::string>& value) {
  if (value)
    ::setenv(name_, value->c_str(), 1);
  else
    ::unsetenv(name_);
}

}  // namespace marn::test
