/*
 * Turns the settings record into JSON and back, and holds the rules for its durations, device
 * names and service addresses. One table binds each JSON name to its member, and both directions
 * of the codec run over it, so loading, rendering and serializing share their names. Loading
 * starts from the defaults and lets the file replace the members it names. Saving renders the
 * whole text before it replaces the file, while the value for the control protocol takes the same
 * codec and is sorted afterwards.
 */
#include "daemon/core/store/settings.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "daemon/base/utf8.h"
#include "daemon/common/ids.h"
#include "daemon/common/path_json.h"
#include "daemon/common/text_bounds.h"
#include "daemon/core/store/data_file.h"
#include "daemon/core/store/settings_json.h"
#include "daemon/platform/fsx.h"

namespace marn::store {

std::uint64_t check_interval_secs(CheckInterval interval) {
  switch (interval) {
    case CheckInterval::minutes_10: return 600;
    case CheckInterval::hours_1: return 3600;
    case CheckInterval::hours_12: return 43200;
    case CheckInterval::hours_24: return 86400;
  }
  // Reached only by a value outside the enumeration, which then waits as briefly as minutes_10.
  return 600;
}

std::optional<std::uint64_t> queue_retention_secs(QueueRetention retention) {
  switch (retention) {
    case QueueRetention::until_delivered: return {};
    case QueueRetention::hours_24: return 86400;
    case QueueRetention::days_7: return 604800;
    case QueueRetention::days_30: return 2592000;
  }
  return {};
}

std::optional<std::uint64_t> history_retention_secs(HistoryRetention retention) {
  switch (retention) {
    case HistoryRetention::days_7: return 604800;
    case HistoryRetention::days_30: return 2592000;
    case HistoryRetention::days_90: return 7776000;
    // Both give nothing, so a caller has to look at the enumeration value itself to tell no
    // history from endless history.
    case HistoryRetention::off:
    case HistoryRetention::forever: return {};
  }
  return {};
}

namespace {

using json::field;
using json::field_as;
using json::Presence;
// Passed by each row of the table below, so a file may leave out any member and still load.
constexpr auto P = Presence::optional;
// The texts have the bounds a change of the settings keeps them within: a longer one is damage.
template <std::size_t Max>
using BoundedText = json::Optional<json::TextOfAtMost<Max>>;

constexpr auto kSettingsTable = json::table<Settings>(
    {.expecting = "struct Settings",
     .short_length = {},
     .deny_unknown = false,
     .unique_keys = true,
     .accept_array = false},
    field("format", &Settings::format, P), field_as<json::NameOfAtMost<bounds::kNameChars>>("device_name", &Settings::device_name, P),
    field("listen_port", &Settings::listen_port, P), field("lan_visible", &Settings::lan_visible, P),
    field("lan_browse", &Settings::lan_browse, P), field_as<json::Optional<json::TextOfAtMost<bounds::kPathBytes, json::Codec<std::filesystem::path>>>>(
        "download_dir", &Settings::download_dir, P),
    field("download_dir_is_default", &Settings::download_dir_is_default, P),
    field("collision_rule", &Settings::collision_rule, P),
    field("approval_window_secs", &Settings::approval_window_secs, P),
    field("pairing_service_enabled", &Settings::pairing_service_enabled, P),
    field_as<BoundedText<settings::kMaxServiceUrlBytes>>("pairing_service_url", &Settings::pairing_service_url, P),
    field_as<BoundedText<settings::kMaxReflectorBytes>>("reflector_address", &Settings::reflector_address, P),
    field("internet_reachable", &Settings::internet_reachable, P),
    field("preserve_mtime", &Settings::preserve_mtime, P), field("send_limit_bps", &Settings::send_limit_bps, P),
    field("receive_limit_bps", &Settings::receive_limit_bps, P),
    field("max_parallel_transfers", &Settings::max_parallel_transfers, P),
    field("keep_partial_on_cancel", &Settings::keep_partial_on_cancel, P),
    field("port_mapping_enabled", &Settings::port_mapping_enabled, P),
    field("check_interval", &Settings::check_interval, P), field("queue_retention", &Settings::queue_retention, P),
    field("ask_before_receiving", &Settings::ask_before_receiving, P),
    field("auto_accept_trusted", &Settings::auto_accept_trusted, P),
    field("auto_accept_text", &Settings::auto_accept_text, P),
    field("open_folder_after_receive", &Settings::open_folder_after_receive, P),
    field("auto_accept_max_bytes", &Settings::auto_accept_max_bytes, P),
    field("auto_accept_budget_bytes", &Settings::auto_accept_budget_bytes, P),
    field("history_retention", &Settings::history_retention, P),
    field("history_text_excerpt", &Settings::history_text_excerpt, P),
    field("guest_resume_window_secs", &Settings::guest_resume_window_secs, P),
    field("receive_dirs_resolved", &Settings::receive_dirs_resolved, P));
// Stops the build when a row is added or dropped without this count being changed. A new member of
// Settings needs a row above, or it is neither read nor written.
static_assert(decltype(kSettingsTable)::size == 31);

std::optional<std::string> utf8_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !utf8::is_valid(value)) return {};
  return std::string(value);
}

}  // namespace
}  // namespace marn::store

namespace marn::json {

Outcome Codec<store::Settings>::read(const Element& e, const ReadContext& ctx, store::Settings& out) {
  return read_members<store::kSettingsTable>(e, ctx, out);
}

Outcome Codec<store::Settings>::write(const store::Settings& v, const WriteContext& ctx, Value& out) {
  // Replaces whatever the caller's value held, so only members from the table end up in it.
  out = Value::object();
  return write_members<store::kSettingsTable>(v, ctx, out);
}

}  // namespace marn::json

namespace marn::store {

Settings Settings::defaults() {
  Settings s;
  // The one default that depends on the machine; the others are the initializers in the struct.
  s.device_name = settings::default_device_name();
  return s;
}

Result<Settings> Settings::load(const std::filesystem::path& data_dir) {
  // Filled before the read, because the codec touches only the members it finds.
  Settings s = defaults();
  constexpr std::uint64_t kMaxFileBytes = 1 << 20;  // a few short texts and numbers
  auto found = data_file::load(data_dir / "settings.json", kMaxFileBytes, [&s](const json::Element& root) {
    return json::Codec<Settings>::read(root, json::ReadContext{}, s);
  });
  // Leaves before `s` is returned, so a record half filled by a damaged file is not handed out.
  if (!found) return std::move(found).error();
  return s;
}

// Touches no file: both failures come from the values themselves and are reported as internal
// errors.
Result<std::string> Settings::render() const {
  json::Value value;
  if (auto f = json::Codec<Settings>::write(*this, json::WriteContext{}, value); !f)
    return MarnError::make(ErrorCode::internal, std::move(f).error().text());
  auto text = json::write_pretty(value);
  if (!text) return MarnError::make(ErrorCode::internal, text.error().text());
  return std::move(text).value();
}

Result<void> Settings::save(const std::filesystem::path& data_dir) const {
  // Rendered before the disk is touched, so a record that cannot become JSON leaves the old file
  // as it was.
  auto text = render();
  if (!text.ok()) return std::move(text).error();
  if (auto written = fsx::write_atomic(data_dir / "settings.json", *text, true); !written)
    return MarnError::io("writing settings.json", written.error());
  return {};
}

json::Value Settings::serialize() const {
  json::Value in_order;
  (void)json::Codec<Settings>::write(*this, json::WriteContext{}, in_order);
  std::vector<std::string> keys;
  for (auto it = in_order.begin(); it != in_order.end(); ++it) keys.push_back(it.key());
  // Sorted by bytes: "approval_window_secs" comes first, although the table starts with "format".
  // The members are then copied in that order into a new object.
  std::sort(keys.begin(), keys.end());
  json::Value sorted = json::Value::object();
  for (const auto& k : keys) sorted[k] = in_order[k];
  return sorted;
}

namespace settings {

std::optional<std::string> sanitize_device_name(std::string_view name) {
  // Invalid bytes are replaced first, so the loop below decodes valid UTF-8. `trimmed` is a view
  // into this string, which has to outlive it.
  const std::string text = utf8::replace_invalid(name);
  std::string_view trimmed = trim_unicode_space(text);
  std::string out;
  std::size_t kept = 0;
  // Only characters that are kept count towards the 64: five control characters followed by 70
  // letters give the first 64 letters. The limit is in characters, so the result can be longer
  // than 64 bytes, and the cut never splits one.
  for (std::size_t i = 0; i < trimmed.size() && kept < 64;) {
    auto d = utf8::decode_at(trimmed, i);
    char32_t c = d.scalar;
    if (!(c <= 0x1F || (c >= 0x7F && c <= 0x9F))) {
      out.append(trimmed.substr(i, d.length));
      ++kept;
    }
    i += d.length;
  }
  if (out.empty()) return {};
  return out;
}

bool service_url_allowed(std::string_view url) {
  if (url.starts_with("wss://")) return url.size() > 6 && url[6] != '/';
  if (!url.starts_with("ws://")) return false;
  std::string_view rest = url.substr(5);
  // Without a slash, find gives npos and the whole rest is the authority.
  std::string_view authority = rest.substr(0, rest.find('/'));
  if (authority.empty()) return false;
  std::string_view host;
  // Brackets keep the colons of an IPv6 address apart from the one before the port: "[::1]:8080"
  // gives "::1".
  if (authority.front() == '[') {
    std::string_view inner = authority.substr(1);
    host = inner.substr(0, inner.find(']'));
  } else {
    std::size_t colon = authority.rfind(':');
    host = colon == std::string_view::npos ? authority : authority.substr(0, colon);
  }
  if (host == "localhost") return true;
  std::string text(host);
  unsigned char v4[4];
  if (::inet_pton(AF_INET, text.c_str(), v4) == 1) return v4[0] == 127;
  unsigned char v6[16];
  if (::inet_pton(AF_INET6, text.c_str(), v6) == 1) {
    static constexpr unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // Compares the parsed bytes and not the text, so "0:0:0:0:0:0:0:1" passes like "::1".
    return std::memcmp(v6, kLoopback, 16) == 0;
  }
  return false;
}

std::string default_device_name_from(const std::optional<std::string>& computername,
                                     const std::optional<std::string>& hostname_env,
                                     const std::optional<std::string>& host_name) {
  // The first source present wins even when nothing usable is left of it: a COMPUTERNAME of ".lan"
  // gives "Computer" without a look at HOSTNAME.
  std::string source = computername   ? *computername
                       : hostname_env ? *hostname_env
                       : host_name    ? *host_name
                                      : std::string();
  std::string_view name = source;
  // "studio.example" becomes "studio"; a name without a dot stays whole.
  name = name.substr(0, name.find('.'));
  auto clean = sanitize_device_name(trim_unicode_space(name));
  return clean ? *clean : std::string("Computer");
}

std::string default_device_name() {
  std::optional<std::string> host;
  // Zeroed, and gethostname is told of one byte less, so the text ends in a zero byte even if the
  // name was cut short.
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) == 0 && utf8::is_valid(buf)) host = std::string(buf);
  return default_device_name_from(utf8_env("COMPUTERNAME"), utf8_env("HOSTNAME"), host);
}

}  // namespace settings
}  // namespace marn::store
