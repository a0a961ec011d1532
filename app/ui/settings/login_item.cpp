#include "app/ui/settings/login_item.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include <QCoreApplication>
#include <QStandardPaths>

#include "app/ui/base/app_variant.h"

namespace marn::ui {

LoginItem::LoginItem(std::filesystem::path folder, std::string program)
    : folder_(std::move(folder)), program_(std::move(program)) {}

LoginItem LoginItem::forThisUser() {
  // GenericConfigLocation is $XDG_CONFIG_HOME, else ~/.config.
  const std::string config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString();
  return {std::filesystem::path(config) / "autostart", QCoreApplication::applicationFilePath().toStdString()};
}

bool LoginItem::isEnabled() const {
  std::ifstream in(file());
  if (!in) return false;
  bool inEntry = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.front() == '[') {
      inEntry = line == "[Desktop Entry]";
    } else if (inEntry && line.rfind("Hidden", 0) == 0) {
      std::string value = line.substr(line.find('=') == std::string::npos ? line.size() : line.find('=') + 1);
      while (!value.empty() && value.front() == ' ') value.erase(value.begin());
      if (value == "true") return false;
    }
  }
  return true;
}

std::string LoginItem::execLine(const std::string& program) {
  constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string argument;
  if (program.find_first_of(reserved) == std::string::npos) {
    argument = program;
  } else {
    argument = "\"";
    for (const char c : program) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') argument += '\\';
      argument += c;
    }
    argument += '"';
  }
  // Then the rules of a string value: a backslash is written twice; and a field code's %.
  std::string line;
  for (const char c : argument) {
    if (c == '\\') line += '\\';
    if (c == '%') line += '%';
    line += c;
  }
  return line + " --autostart";
}

bool LoginItem::set(bool on) const {
  std::error_code error;
  if (!on) {
    std::filesystem::remove(file(), error);
    return !error && !isEnabled();
  }
  // A path that cannot be written on one line cannot be started from the entry.
  for (const char c : program_) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
  }
  std::filesystem::create_directories(folder_, error);
  if (error) return false;
  const std::filesystem::path temporary = folder_ / ".ondrix-marn.desktop.new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=" << AppVariant::name() << "\n"
        << "Exec=" << execLine(program_) << "\n"
        << "Icon=ondrix-marn\n"
        << "Terminal=false\n"
        << "X-GNOME-Autostart-enabled=true\n";
    if (!out.flush()) {
      std::filesystem::remove(temporary, error);
      return false;
    }
  }
  std::filesystem::rename(temporary, file(), error);
  if (error) std::filesystem::remove(temporary, error);
  return isEnabled();
}

}  // namespace marn::ui
