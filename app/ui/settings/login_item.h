#pragma once
// "Open at login": an XDG autostart entry in $XDG_CONFIG_HOME/autostart that starts the
// application with --autostart. It counts as on while the file is there and says neither
// Hidden=true nor X-GNOME-Autostart-enabled=false (a desktop's own settings turn it off those
// ways); turning it on writes the entry afresh, without either.
#include <filesystem>
#include <string>

namespace marn::ui::settings {

class LoginItem {
public:
  LoginItem(std::filesystem::path folder, std::string program);
  // This user's autostart folder and this program.
  static LoginItem forThisUser();

  bool isEnabled() const;
  // Writes or removes the entry; whether it is now as asked.
  bool set(bool on) const;
  std::filesystem::path file() const { return folder_ / "ondrix-marn.desktop"; }

  // The Exec value: the program quoted where the Desktop Entry rules need it, then --autostart.
  static std::string execLine(const std::string& program);

private:
  std::filesystem::path folder_;
  std::string program_;
};

}  // namespace marn::ui::settings
