#pragma once
// The application's name, version and copyright line, as the build states them.
#include <string>

namespace marn::ui {

struct AppVariant {
  static std::string name();
  // "<version> (<build>)", as "0.1.0 (1)".
  static std::string version();
  static std::string copyright();
};

}  // namespace marn::ui
