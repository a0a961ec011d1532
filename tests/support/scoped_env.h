#pragma once
// Sets or unsets one environment variable for a test's scope and restores it afterwards.
#include <optional>
#include <string>

namespace marn::test {

class ScopedEnv {
public:
  // `value` nullopt unsets the variable.
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  void set(const std::optional<std::string>& value);

  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace marn::test
