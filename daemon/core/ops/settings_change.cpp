/*
 * Applies a batch of settings edits as one change. update_settings runs the edits on a copy,
 * brings the values into range or refuses them, saves the copy on the blocking pool and then
 * commits it as current. After the commit it compares the previous settings with the new ones and
 * tells the queue, history, port mapping, pairing and discovery what they need to redo. An error
 * in settling or saving returns before the commit, so the current settings stay as they were.
 */
#include "daemon/core/ops/settings_change.h"

#include <algorithm>
#include <charconv>
#include <mutex>

#include <boost/asio/this_coro.hpp>

#include "daemon/base/path_components.h"
#include "daemon/core/history/history.h"
#include "daemon/core/node/core.h"
#include "daemon/core/node/pool.h"
#include "daemon/core/pairing/pairing.h"
#include "daemon/core/queue/queue.h"
#include "daemon/core/node/port_mapping.h"
#include "daemon/core/reach/reach.h"
#include "daemon/core/placement/destination.h"
#include "daemon/core/pairing/code.h"

namespace marn::ops {
namespace {

constexpr std::uint64_t kMinLimitBps = 8192;
constexpr std::uint32_t kMaxParallel = 8;
constexpr std::uint32_t kMinApprovalSecs = 15;
constexpr std::uint32_t kMaxApprovalSecs = 300;
constexpr std::uint32_t kMaxGuestResumeSecs = 3600;

// No value means no limit, and zero is turned into that. Other values are raised to the minimum:
// 5000 becomes 8192, while 100000 stays.
void clamp_limit(std::optional<std::uint64_t>& limit) {
  if (!limit) return;
  if (*limit == 0) {
    limit.reset();
  } else {
    limit = std::max(*limit, kMinLimitBps);
  }
}

// Text made up of white space alone becomes unset, so the address checks that follow skip it.
void trim_to_none(std::optional<std::string>& text) {
  if (!text) return;
  std::string trimmed(trim_unicode_space(*text));
  if (trimmed.empty()) {
    text.reset();
  } else {
    *text = std::move(trimmed);
  }
}

// An unset `a` matches no folder.
bool same_folder(const std::optional<std::filesystem::path>& a, const std::filesystem::path& b) {
  return a && pathc::equal(*a, b);
}

// Step 3: the download folder of the copy, against the current one.
Result<void> settle_download_dir(store::Settings& copy, const store::Settings& current,
                                 const std::optional<std::filesystem::path>& default_dir) {
  if (!copy.download_dir) {
    // With neither a chosen folder nor a default the setting stays unset, and the path checks
    // below, which need a value, are skipped.
    if (!default_dir) {
      copy.download_dir_is_default = false;
      return {};
    }
    copy.download_dir = *default_dir;
    copy.download_dir_is_default = true;
  } else if (same_folder(current.download_dir, *copy.download_dir)) {
    // Sending the current folder back unchanged is not a new choice, so the default mark stays as
    // it was.
    copy.download_dir_is_default = current.download_dir_is_default;
  } else {
    copy.download_dir_is_default = false;
  }
  const std::filesystem::path& folder = *copy.download_dir;
  if (folder.empty() || !folder.native().starts_with('/')) {
    return MarnError::make(ErrorCode::invalid_request, "the download folder must be an absolute path");
  }
  // A folder that is already in use, or the default one where none was set, is not resolved again.
  // Otherwise a folder that cannot be resolved at the moment would block a change to some
  // unrelated setting.
  const bool keep = same_folder(current.download_dir, folder) ||
                    (!current.download_dir && default_dir && pathc::equal(folder, *default_dir));
  if (keep) return {};
  auto resolved = placement::destination::resolve(folder.native());
  if (!resolved) return std::move(resolved).error();
  copy.download_dir = std::move(*resolved);
  return {};
}

// An unset browse setting follows visibility.
bool effective_browse(const store::Settings& s) { return s.lan_browse.value_or(s.lan_visible); }

}  // namespace

// Splits at the last colon, so "[::1]:3478" gives the port 3478. A port may have one leading plus
// sign: "host:+80" passes, while "host:0", "host:65536" and "host:" do not.
bool reflector_address_valid(std::string_view address) {
  if (address.size() > store::settings::kMaxReflectorBytes) return false;
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view port = address.substr(colon + 1);
  // from_chars takes no plus sign, so it is removed here; a second one fails the digit test below.
  if (port.starts_with('+')) port.remove_prefix(1);
  if (port.empty() || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // A number too large for 32 bits comes back as an error in `ec`, not as a wrapped value that
  // could land in the range.
  return ec == std::errc() && end == port.data() + port.size() && value >= 1 && value <= 65535;
}

boost::asio::awaitable<Result<store::Settings>> update_settings(node::Node node, std::vector<SettingsEdit> edits) {
  node::CurrentSettings& settings = node.core().settings();
  auto settle = [&](store::Settings& copy, const store::Settings& current) -> Result<void> {
    // Edits run in order, so a later one wins over an earlier one on the same field. The rules
    // below see only the end result.
    for (const SettingsEdit& edit : edits) edit(copy);

    auto name = store::settings::sanitize_device_name(copy.device_name);
    if (!name) return MarnError::make(ErrorCode::invalid_request, "the device name is empty");
    copy.device_name = std::move(*name);
    clamp_limit(copy.send_limit_bps);
    clamp_limit(copy.receive_limit_bps);
    // Out-of-range numbers are pulled in, not refused: 0 parallel transfers becomes 1 and 20
    // becomes 8; an approval window of 5 seconds becomes 15.
    copy.max_parallel_transfers = std::clamp(copy.max_parallel_transfers, 1u, kMaxParallel);
    copy.approval_window_secs = std::clamp(copy.approval_window_secs, kMinApprovalSecs, kMaxApprovalSecs);

    if (auto settled = settle_download_dir(copy, current, settings.default_download_dir()); !settled) {
      return std::move(settled).error();
    }

    copy.receive_dirs_resolved = true;
    copy.guest_resume_window_secs = std::min(copy.guest_resume_window_secs, kMaxGuestResumeSecs);
    // Trimmed before the checks below, so that stray spaces around a pasted address do not get it
    // refused.
    trim_to_none(copy.pairing_service_url);
    trim_to_none(copy.reflector_address);

    if (copy.pairing_service_url && (copy.pairing_service_url->size() > store::settings::kMaxServiceUrlBytes ||
                                     !store::settings::service_url_allowed(*copy.pairing_service_url))) {
      return MarnError::make(ErrorCode::invalid_request,
                             "the pairing service address must start with wss:// (ws:// without encryption is "
                             "accepted only for this computer itself: localhost or a loopback address)");
    }
    if (copy.reflector_address && !reflector_address_valid(*copy.reflector_address)) {
      return MarnError::make(ErrorCode::invalid_request,
                             "the reflector address must be a host name or address with a port");
    }

    copy.format = 1;
    return {};
  };
  Result<store::Settings> settled = settings.settled(settle);
  if (!settled) co_return std::move(settled).error();
  // The job carries its own copy of the settings and the folder, so it needs nothing from this
  // frame while it runs on the pool.
  auto save = [saved = *settled, data_dir = settings.data_dir()] { return saved.save(data_dir); };
  if (auto saved = co_await node::on_pool(node.core().runtime(), std::move(save)); !saved) co_return std::move(saved).error();
  // Reached only once the save has succeeded, so what runs is what a restart would load.
  const node::CurrentSettings::Change changed = settings.commit(std::move(*settled));
  const store::Settings& previous = changed.previous;
  const store::Settings& copy = changed.current;

  queue::queue(node).settings_changed();
  history::history(node).apply_retention();
  if (previous.port_mapping_enabled != copy.port_mapping_enabled) node::port_mapping(node).reconcile();
  // A code must not stay offered through a service the user has just switched off.
  if (previous.pairing_service_enabled && !copy.pairing_service_enabled)
    pairing::pairing(node).end_code_pairings_without_service();
  // Compares the effective browse values: setting browse explicitly to what visibility already
  // implied restarts nothing. A new device name matters only while the device is visible.
  if (effective_browse(previous) != effective_browse(copy) || previous.lan_visible != copy.lan_visible ||
      (copy.lan_visible && previous.device_name != copy.device_name)) {
    reach::reach(node).apply_discovery(co_await boost::asio::this_coro::executor);
  }
  // Sent last, so the status goes out after discovery and the code pairings have been dealt with.
  pairing::pairing(node).emit_status();
  co_return copy;
}

}  // namespace marn::ops
