/*
 * Turns an "update_settings" request into a list of edits, closures that each write to a
 * store::Settings only when the caller runs them. A constexpr table pairs each accepted key with a
 * reader and a refusal message, and the reader templates take a member pointer, so one form check
 * serves many fields. read_settings_change walks that table, then applies the rule for switching
 * the history off, then looks for unknown keys. It returns at the first refusal, so a refused
 * request yields no edits, even for the keys that had already passed.
 */
#include "daemon/cored/settings_params.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "daemon/core/placement/destination.h"
#include "daemon/cored/params.h"

namespace marn::control {
namespace {

using ops::SettingsEdit;
// Nothing: the value has the wrong form, refused with the key's message.
using Edit = std::optional<SettingsEdit>;
using Read = Result<Edit> (*)(const json::Element& value);

template <auto Member>
Result<Edit> flag(const json::Element& v) {
  if (!v.is_bool()) return Edit();
  return Edit([b = v.as_bool()](store::Settings& s) { s.*Member = b; });
}

template <auto Member>
Result<Edit> text(const json::Element& v) {
  if (!v.is_string()) return Edit();
  // The closure owns a copy of the text, so it can run after the request's JSON is gone and more
  // than once.
  return Edit([t = std::string(v.as_string())](store::Settings& s) { s.*Member = t; });
}

template <auto Member>
Result<Edit> text_or_null(const json::Element& v) {
  // Null clears the optional field, while a missing key never gets here and leaves the field as it
  // was.
  if (v.is_null()) return Edit([](store::Settings& s) { (s.*Member).reset(); });
  return text<Member>(v);
}

// Max has to fit the member's type, because the cast below drops high bits silently. With Max
// 65535 the number 65536 is refused here, where a 16-bit field would have stored 0.
template <auto Member, std::uint64_t Max>
Result<Edit> whole(const json::Element& v) {
  auto n = whole_number(v);
  if (!n || *n > Max) return Edit();
  return Edit([n = *n](store::Settings& s) { s.*Member = static_cast<std::remove_cvref_t<decltype(s.*Member)>>(n); });
}

// Has no upper bound of its own: any number that whole_number accepts is stored, and null empties
// the field.
template <auto Member>
Result<Edit> whole_or_null(const json::Element& v) {
  if (v.is_null()) return Edit([](store::Settings& s) { (s.*Member).reset(); });
  auto n = whole_number(v);
  if (!n) return Edit();
  return Edit([n = *n](store::Settings& s) { s.*Member = n; });
}

// The position of the matching name becomes the enum value, so Names must list the names in the
// order of the enum's values, starting at 0. A match on the third name stores the value 2;
// reordering either side alone would change what a request means.
template <auto Member, const auto& Names>
Result<Edit> one_of(const json::Element& v) {
  if (!v.is_string()) return Edit();
  auto it = std::find(Names.begin(), Names.end(), v.as_string());
  if (it == Names.end()) return Edit();
  using E = std::remove_cvref_t<decltype(std::declval<store::Settings&>().*Member)>;
  return Edit([e = static_cast<E>(it - Names.begin())](store::Settings& s) { s.*Member = e; });
}

// Keeps three states apart: true, false and no value. A plain flag would refuse null.
Result<Edit> lan_browse(const json::Element& v) {
  if (v.is_null()) return Edit([](store::Settings& s) { s.lan_browse.reset(); });
  if (!v.is_bool()) return Edit();
  return Edit([b = v.as_bool()](store::Settings& s) { s.lan_browse = b; });
}

// Resolved while it is read: the folder exists even when a later key is refused.
Result<Edit> download_dir(const json::Element& v) {
  if (v.is_null()) return Edit([](store::Settings& s) { s.download_dir.reset(); });
  if (!v.is_string()) return Edit();
  auto folder = placement::destination::resolve(v.as_string());
  // Passes on the error from resolve, which says what was wrong with the folder. The table's
  // message covers only a value that is neither text nor null.
  if (!folder) return std::move(folder).error();
  return Edit([f = std::move(*folder)](store::Settings& s) { s.download_dir = f; });
}

// Not a setting: only read to see that it has the right form.
Result<Edit> confirmation(const json::Element& v) {
  if (!v.is_bool()) return Edit();
  // An edit that changes nothing still has to be returned, since an empty one would count as a
  // wrong form and be refused.
  return Edit([](store::Settings&) {});
}

// One row of the table. The reader is a plain function pointer, which the template instances
// convert to, so the whole table can be constexpr.
struct Key {
  std::string_view name;
  Read read;
  std::string_view message;  // empty: the flag message
};

// Numbers above this are refused before the cast in whole(): 4294967296 would turn into 0 in a
// 32-bit field.
constexpr std::uint64_t kU32 = std::numeric_limits<std::uint32_t>::max();

// The row order decides which refusal is reported when several values are wrong, and the order of
// the edits. The count must equal the number of rows: a higher one would add rows with an empty
// name and a null reader.
constexpr std::array<Key, 29> kKeys = {{
    {"device_name", text<&store::Settings::device_name>, "\"device_name\" must be text"},
    {"lan_visible", flag<&store::Settings::lan_visible>, ""},
    {"lan_browse", lan_browse, "\"lan_browse\" must be true, false or null"},
    {"listen_port", whole<&store::Settings::listen_port, 65535>, "\"listen_port\" must be 0 to 65535"},
    {"approval_window_secs", whole<&store::Settings::approval_window_secs, kU32>,
     "\"approval_window_secs\" must be a whole number"},
    {"download_dir", download_dir, "\"download_dir\" must be text or null"},
    {"pairing_service_enabled", flag<&store::Settings::pairing_service_enabled>, ""},
    {"pairing_service_url", text_or_null<&store::Settings::pairing_service_url>,
     "\"pairing_service_url\" must be text or null"},
    {"reflector_address", text_or_null<&store::Settings::reflector_address>,
     "\"reflector_address\" must be text or null"},
    {"internet_reachable", flag<&store::Settings::internet_reachable>, ""},
    {"check_interval", one_of<&store::Settings::check_interval, store::kCheckIntervalNames>,
     "\"check_interval\" must be \"10m\", \"1h\", \"12h\" or \"24h\""},
    {"queue_retention", one_of<&store::Settings::queue_retention, store::kQueueRetentionNames>,
     "\"queue_retention\" must be \"until_delivered\", \"24h\", \"7d\" or \"30d\""},
    {"collision_rule", one_of<&store::Settings::collision_rule, store::kCollisionRuleNames>,
     "\"collision_rule\" must be \"rename\", \"skip\" or \"overwrite\""},
    {"preserve_mtime", flag<&store::Settings::preserve_mtime>, ""},
    {"keep_partial_on_cancel", flag<&store::Settings::keep_partial_on_cancel>, ""},
    {"send_limit_bps", whole_or_null<&store::Settings::send_limit_bps>,
     "\"send_limit_bps\" must be a whole number of bytes per second, or null"},
    {"receive_limit_bps", whole_or_null<&store::Settings::receive_limit_bps>,
     "\"receive_limit_bps\" must be a whole number of bytes per second, or null"},
    {"max_parallel_transfers", whole<&store::Settings::max_parallel_transfers, kU32>,
     "\"max_parallel_transfers\" must be a whole number"},
    {"port_mapping_enabled", flag<&store::Settings::port_mapping_enabled>, ""},
    {"ask_before_receiving", flag<&store::Settings::ask_before_receiving>, ""},
    {"auto_accept_trusted", flag<&store::Settings::auto_accept_trusted>, ""},
    {"auto_accept_text", flag<&store::Settings::auto_accept_text>, ""},
    {"open_folder_after_receive", flag<&store::Settings::open_folder_after_receive>, ""},
    {"auto_accept_max_bytes", whole_or_null<&store::Settings::auto_accept_max_bytes>,
     "\"auto_accept_max_bytes\" must be a whole number of bytes, or null"},
    {"auto_accept_budget_bytes", whole_or_null<&store::Settings::auto_accept_budget_bytes>,
     "\"auto_accept_budget_bytes\" must be a whole number of bytes, or null"},
    {"history_retention", one_of<&store::Settings::history_retention, store::kHistoryRetentionNames>,
     "\"history_retention\" must be \"off\", \"7d\", \"30d\", \"90d\" or \"forever\""},
    {"history_text_excerpt", flag<&store::Settings::history_text_excerpt>, ""},
    {"guest_resume_window_secs", whole<&store::Settings::guest_resume_window_secs, kU32>,
     "\"guest_resume_window_secs\" must be a whole number"},
    {"history_clear_confirmed", confirmation, ""},
}};

bool known_key(std::string_view name) {
  return std::any_of(kKeys.begin(), kKeys.end(), [&](const Key& k) { return k.name == name; });
}

bool is_text(const std::optional<json::Element>& v, std::string_view text) {
  return v && v->is_string() && v->as_string() == text;
}

}  // namespace

Result<std::vector<SettingsEdit>> read_settings_change(const json::Element& params, std::size_t history_len) {
  std::vector<SettingsEdit> edits;
  for (const Key& key : kKeys) {
    auto value = member(params, key.name);
    // A key that is not sent adds no edit, which is how a request changes some settings and leaves
    // the others alone.
    if (!value) continue;
    auto edit = key.read(*value);
    // Two failures are told apart here: an error made by the reader goes out unchanged, while an
    // empty edit below gets the row's message.
    if (!edit) return std::move(edit).error();
    if (!*edit) {
      return invalid(key.message.empty() ? quoted(key.name) + " must be true or false" : std::string(key.message));
    }
    edits.push_back(std::move(**edit));
  }

  auto confirmed = member(params, "history_clear_confirmed");
  // The loop above already refused a confirmation that is not a boolean, so as_bool() meets only
  // booleans. With 12 entries, "off" is refused when the confirmation is false or absent; with 0
  // entries it passes without one.
  if (is_text(member(params, "history_retention"), "off") && !(confirmed && confirmed->as_bool()) && history_len > 0) {
    return invalid(
        "switching the history off deletes it: ask the user, then send \"history_clear_confirmed\": true with it");
  }

  if (params.is_object()) {
    std::vector<std::string_view> keys;
    for (std::size_t i = 0; i < params.size(); ++i) keys.push_back(params.key(i));
    // Sorting makes the answer independent of the order in the request: with "zeta" sent before
    // "alpha", both unknown, the message names "alpha".
    std::sort(keys.begin(), keys.end());
    for (std::string_view key : keys) {
      if (!known_key(key)) return invalid("unknown setting " + quoted(key));
    }
  }
  return edits;
}

}  // namespace marn::control
