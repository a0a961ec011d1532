/*
 * Turns starting at login on and off by writing, reading and removing one desktop entry file.
 * forThisUser() fills in the folder and the running program's path, which are the only state kept.
 * set() writes the entry with the command from execLine(), then asks isEnabled(), which reads the
 * file again, so the answer comes from the disk and not from a remembered flag.
 */
#include "app/ui/settings/login_item.h"

#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

#include <QCoreApplication>
#include <QStandardPaths>

#include "app/ui/base/app_variant.h"

namespace marn::ui::settings {

LoginItem::LoginItem(std::filesystem::path folder, std::string program)
    : folder_(std::move(folder)), program_(std::move(program)) {}

LoginItem LoginItem::forThisUser() {
  // GenericConfigLocation is $XDG_CONFIG_HOME, else ~/.config.
  const std::string config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString();
  return {std::filesystem::path(config) / "autostart", QCoreApplication::applicationFilePath().toStdString()};
}

namespace {

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

}  // namespace

bool LoginItem::isEnabled() const {
  std::ifstream in(file());
  if (!in) return false;
  bool inEntry = false;
  for (std::string line; std::getline(in, line);) {
    // A file with CRLF line ends leaves a \r here, which would keep the group header from
    // matching.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      // Keys count in this group alone: a Hidden=true under a later header such as [Desktop Action
      // New] changes nothing.
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    const auto equals = line.find('=');
    if (!inEntry || line.empty() || line.front() == '#' || equals == std::string::npos) continue;
    const std::string key = trimmed(std::string_view(line).substr(0, equals));
    const std::string value = trimmed(std::string_view(line).substr(equals + 1));
    // A desktop's own settings turn an entry off either way: GNOME's startup applications
    // write X-GNOME-Autostart-enabled=false, others Hidden=true.
    if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false")) return false;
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
      // Inside the quotes these four get a backslash: /opt/a$b becomes "/opt/a\$b".
      if (c == '"' || c == '`' || c == '$' || c == '\\') argument += '\\';
      argument += c;
    }
    argument += '"';
  }
  // Then the rules of a string value: a backslash is written twice; and a field code's %.
  std::string line;
  // This pass has to follow the quoting, because it also doubles the backslashes added there:
  // "/opt/a\$b" becomes "/opt/a\\$b", and /opt/50% becomes /opt/50%%.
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
    // Removing a file that is not there sets no error, so turning off twice succeeds.
    std::filesystem::remove(file(), error);
    return !error && !isEnabled();
  }
  // A path that cannot be written on one line cannot be started from the entry.
  for (const char c : program_) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
  }
  std::filesystem::create_directories(folder_, error);
  if (error) return false;
  // Written in the same folder, so that the rename below swaps the finished file in at once and no
  // half-written entry appears under the real name.
  const std::filesystem::path temporary = folder_ / ".ondrix-marn.desktop.new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=" << base::AppVariant::name() << "\n"
        << "Exec=" << execLine(program_) << "\n"
        << "Icon=ondrix-marn\n"
        << "Terminal=false\n";
    // A failed open or write leaves the stream's error state set, so this one test catches those
    // too.
    if (!out.flush()) {
      std::filesystem::remove(temporary, error);
      return false;
    }
  }
  std::filesystem::rename(temporary, file(), error);
  if (error) std::filesystem::remove(temporary, error);
  return isEnabled();
}

}  // namespace marn::ui::settings
