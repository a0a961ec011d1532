#pragma once
// The daemon's user settings, stored in "settings.json" in the data folder.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/base/json_write.h"
#include "daemon/common/result.h"

namespace marn::store {

enum class CollisionRule { rename, skip, overwrite };
enum class CheckInterval { minutes_10, hours_1, hours_12, hours_24 };
enum class QueueRetention { until_delivered, hours_24, days_7, days_30 };
enum class HistoryRetention { off, days_7, days_30, days_90, forever };

// JSON names in the order of the values.
inline constexpr std::array<std::string_view, 3> kCollisionRuleNames = {"rename", "skip", "overwrite"};
inline constexpr std::array<std::string_view, 4> kCheckIntervalNames = {"10m", "1h", "12h", "24h"};
inline constexpr std::array<std::string_view, 4> kQueueRetentionNames = {"until_delivered", "24h", "7d", "30d"};
inline constexpr std::array<std::string_view, 5> kHistoryRetentionNames = {"off", "7d", "30d", "90d", "forever"};

// The longest wait between two tries of a queued job.
std::uint64_t check_interval_secs(CheckInterval interval);
// How long a queued job stays; nothing: until it is delivered.
std::optional<std::uint64_t> queue_retention_secs(QueueRetention retention);
// Age at which history entries go; nothing for "off" (no history) and "forever".
std::optional<std::uint64_t> history_retention_secs(HistoryRetention retention);

struct Settings {
  std::uint32_t format = 1;
  std::string device_name;
  std::uint16_t listen_port = 47470;
  bool lan_visible = false;
  std::optional<bool> lan_browse;  // nothing: the same as lan_visible
  std::optional<std::filesystem::path> download_dir;
  bool download_dir_is_default = false;
  CollisionRule collision_rule = CollisionRule::rename;
  std::uint32_t approval_window_secs = 60;
  bool pairing_service_enabled = false;
  std::optional<std::string> pairing_service_url;
  std::optional<std::string> reflector_address;
  bool internet_reachable = false;
  bool preserve_mtime = true;
  std::optional<std::uint64_t> send_limit_bps;
  std::optional<std::uint64_t> receive_limit_bps;
  std::uint32_t max_parallel_transfers = 4;
  bool keep_partial_on_cancel = false;
  bool port_mapping_enabled = false;
  CheckInterval check_interval = CheckInterval::minutes_10;
  QueueRetention queue_retention = QueueRetention::until_delivered;
  bool ask_before_receiving = true;
  bool auto_accept_trusted = false;
  bool auto_accept_text = false;
  bool open_folder_after_receive = false;
  std::optional<std::uint64_t> auto_accept_max_bytes = 1073741824;
  std::optional<std::uint64_t> auto_accept_budget_bytes = 5368709120;
  HistoryRetention history_retention = HistoryRetention::days_30;
  bool history_text_excerpt = false;
  std::uint32_t guest_resume_window_secs = 900;
  bool receive_dirs_resolved = false;

  // The defaults, with the device name found from the environment or the host name.
  static Settings defaults();
  // Reads "settings.json" in the data folder; a missing file gives the defaults.
  static Result<Settings> load(const std::filesystem::path& data_dir);
  // Replaces "settings.json" in the data folder (which must exist); checks no value.
  Result<void> save(const std::filesystem::path& data_dir) const;
  // The file's text: the 31 members in order, two-space indentation, no final line break.
  Result<std::string> render() const;
  // The value for the control protocol: the same members, sorted by name.
  json::Value serialize() const;

  bool operator==(const Settings&) const = default;
};

namespace settings {

// The longest addresses a change of the settings takes.
inline constexpr std::size_t kMaxServiceUrlBytes = 512;
inline constexpr std::size_t kMaxReflectorBytes = 256;

// Trims Unicode white space, drops control characters (U+0000..U+001F, U+007F..U+009F),
// cuts to 64 characters; nothing when no character is left.
std::optional<std::string> sanitize_device_name(std::string_view name);

// "wss://" with a host, or "ws://" to this computer only (localhost, 127.x.y.z, [::1]).
bool service_url_allowed(std::string_view url);

// The default name from COMPUTERNAME, HOSTNAME or the host name, cut at the first ".";
// "Computer" when nothing usable is left.
std::string default_device_name();
// The same rule over given sources (nothing: unset or not valid UTF-8).
std::string default_device_name_from(const std::optional<std::string>& computername,
                                     const std::optional<std::string>& hostname_env,
                                     const std::optional<std::string>& host_name);

}  // namespace settings

}  // namespace marn::store
