/*
 * Prepares and sends what the installation count reports. machineID() finds the raw id,
 * installationID() hashes it into an identifier, and body() joins that with the version and system
 * strings for post(). No state is kept here, so the same machine id gives the same identifier on
 * every run.
 */
#include "app/ui/shell/install_ping.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <fstream>

#include <QCryptographicHash>
#include <nlohmann/json.hpp>

namespace marn::ui::shell::InstallPing {

namespace {

// Fixed for good: a changed prefix would change every installation's identifier.
constexpr std::string_view prefix = "ondrix-marn\ninstall-count\nv1:";
// 11 + 1 + 13 + 1 + 3 characters; an edit that changes the length stops the build.
static_assert(prefix.size() == 29);

std::optional<std::string> firstLine(const char* path) {
  std::ifstream file(path);
  std::string line;
  if (!file || !std::getline(file, line)) return std::nullopt;
  return line;
}

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string body(const std::string& install, const std::string& version, const std::string& os) {
  return nlohmann::json{
      {"install", install}, {"product", "marn"}, {"platform", "linux"}, {"version", version}, {"os", os}}
      .dump();
}

void post(const WebSend& send, std::string body, std::function<void(bool accepted)> done) {
  // Any other status, or an answer without one, reports false.
  send({endpoint, std::chrono::seconds(15), {{"Content-Type", "application/json"}}, std::move(body)},
       [done = std::move(done)](WebAnswer answer) { done(answer.status == 204); });
}

std::optional<std::string> machineID() {
  // A first file that is missing or starts with a blank line falls through to the second. The line
  // is returned untrimmed; installationID() does the trimming.
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"})
    if (auto line = firstLine(path); line && !trimmed(*line).empty()) return line;
  return std::nullopt;
}

std::optional<std::string> installationID(std::string_view machine) {
  std::string normal(trimmed(machine));
  if (normal.empty()) return std::nullopt;
  for (char& c : normal) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string text = std::string(prefix) + normal;
  // SHA-256 gives 32 bytes, of which the first 16 fill a UUID.
  QByteArray bytes = QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256).left(16);
  // The high four bits become 4, the UUID version: 0xAB turns into 0x4B.
  bytes[6] = static_cast<char>((bytes[6] & 0x0F) | 0x40);
  // The top two bits become binary 10, the UUID variant: 0xFF turns into 0xBF.
  bytes[8] = static_cast<char>((bytes[8] & 0x3F) | 0x80);
  const std::string hex = bytes.toHex().toStdString();
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

std::string day(std::chrono::system_clock::time_point date) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
  return text;
}

std::string systemVersion() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream file(path);
    if (!file) continue;
    for (std::string line; std::getline(file, line);) {
      if (!line.starts_with("VERSION_ID=")) continue;
      std::string value = line.substr(11);
      // VERSION_ID="24.04" gives 24.04; the size test keeps a lone quote from serving as both
      // ends.
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      return value;
    }
    // The first file that opens decides, even when it has no VERSION_ID line.
    return {};
  }
  return {};
}

}  // namespace marn::ui::shell::InstallPing
