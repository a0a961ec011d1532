#pragma once
// The application's name, version and copyright line, as the build states them.
#include <string>

namespace marn::ui::base {

struct AppVariant {
  static std::string name();
  // "<version> (<build>)", as "0.1.0 (1)".
  static std::string version();
  // The two parts of it: "0.1.0" and "1".
  static std::string shortVersion();
  static std::string build();
  static std::string copyright();
  // The name of the desktop entry and of the icon theme's application icon.
  static std::string desktopName();
};

}  // namespace marn::ui::base
