/*
 * Turns the update feed's JSON into an entry and answers whether that entry suits this build and
 * system. Decoding is all or nothing: a required member that is absent, or a known one of the
 * wrong type, yields no entry, while unknown members are ignored. Version and build texts go
 * through one strict number reader, whose failures the callers turn into 0.
 */
#include "app/ui/shell/update_manifest.h"

#include <charconv>
#include <limits>

#include <QUrl>
#include <nlohmann/json.hpp>

namespace marn::ui::shell {

namespace {

// The whole text must be a number in range: "12" and "+12" give 12, while "", " 12", "12x" and an
// overflow give nothing.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // from_chars takes a minus but no plus, so with the plus cut off "+-5" would otherwise pass as
    // -5.
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool formsURL(const std::string& text) {
  return !text.empty() && QUrl(QString::fromStdString(text), QUrl::StrictMode).isValid();
}

// Reads a member that must be a string when present; false when it is of another type.
bool readText(const nlohmann::json& document, const char* name, std::optional<std::string>& into) {
  const auto it = document.find(name);
  // An absent member is no error and leaves `into` empty; a caller that needs it tests for the
  // value afterwards.
  if (it == document.end()) return true;
  if (!it->is_string()) return false;
  into = it->get<std::string>();
  return true;
}

bool readLink(const nlohmann::json& document, const char* name, std::optional<std::string>& into) {
  return readText(document, name, into) && (!into || formsURL(*into));
}

}  // namespace

// Reads up to three fields and fills the rest with 0: "14.5" gives 14, 5, 0. A field that is no
// number counts as 0, so "14.x.1" gives 14, 0, 1, and a fourth field is ignored.
OsVersion OsVersion::parse(std::string_view text) {
  std::int64_t numbers[3] = {0, 0, 0};
  int count = 0;
  while (count < 3 && !text.empty()) {
    const std::size_t dot = text.find('.');
    const std::string_view field = text.substr(0, dot);
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    // An empty field takes no place: "14..2" gives 14, 2, 0.
    if (field.empty()) continue;
    numbers[count++] = wholeNumber(field).value_or(0);
  }
  return {numbers[0], numbers[1], numbers[2]};
}

std::optional<UpdateManifest> UpdateManifest::decode(std::string_view json) {
  // With exceptions off, broken JSON comes back as a discarded value, which the object test below
  // turns away.
  const nlohmann::json document = nlohmann::json::parse(json, nullptr, false);
  if (!document.is_object()) return std::nullopt;
  UpdateManifest entry;
  std::optional<std::string> version;
  std::optional<std::string> download;
  if (!readText(document, "version", version) || !version) return std::nullopt;
  entry.version = std::move(*version);
  const auto build = document.find("build");
  // A JSON number written as 3.0 or beyond the signed range is no build.
  if (build == document.end() || !build->is_number_integer()) return std::nullopt;
  // 9223372036854775808 is one past the largest signed value and would turn negative in the
  // conversion below.
  if (build->is_number_unsigned() &&
      build->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::nullopt;
  entry.build = build->get<std::int64_t>();
  if (!readLink(document, "download", download) || !download) return std::nullopt;
  entry.download = std::move(*download);
  if (!readLink(document, "file", entry.file) || !readLink(document, "notes", entry.notes) ||
      !readText(document, "minimum_os", entry.minimumOS))
    return std::nullopt;
  if (const auto critical = document.find("critical"); critical != document.end()) {
    if (!critical->is_boolean()) return std::nullopt;
    entry.critical = critical->get<bool>();
  }
  return entry;
}

bool UpdateManifest::isNewer(std::int64_t thanBuild, OsVersion on) const {
  // An equal build is not newer. A system equal to the minimum will do: 14.5.0 meets "14.5".
  if (build <= thanBuild) return false;
  return !minimumOS || !(on < OsVersion::parse(*minimumOS));
}

// Text that is no whole number counts as build 0, so an entry with a positive build is newer than
// it.
std::int64_t runningBuild(std::string_view text) { return wholeNumber(text).value_or(0); }

std::optional<std::string> httpsLink(const std::optional<std::string>& link) {
  if (!link) return std::nullopt;
  const QUrl url(QString::fromStdString(*link), QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QStringLiteral("https") || url.host().isEmpty()) return std::nullopt;
  return link;
}

}  // namespace marn::ui::shell
