/*
 * Runs an offer through a fixed series of checks; the first that objects supplies the reason for
 * asking the user. A guest is held at once, then comes approval; texts are accepted at that point,
 * while files still have to pass the folder, size and budget checks.
 */
#include "daemon/core/intake/policy.h"

#include <limits>

namespace marn::intake {

ReceiveDecision decide(const store::Settings& settings, const identity::TrustedDevice& device, bool guest, bool is_text,
                       std::uint64_t size, std::uint64_t used) {
  if (guest) return ReceiveDecision::ask(records::AskReason::guest);
  // A device set to "auto" skips the approval checks; "ask" always asks; "default" follows
  // the settings.
  if (device.require_approval) {
    if (device.approval_explicit) return ReceiveDecision::ask(records::AskReason::device_policy);
    bool auto_accept = is_text ? settings.auto_accept_text : settings.auto_accept_trusted;
    // The default asks only if ask_before_receiving is on and the auto-accept switch for this kind
    // of offer is off.
    if (settings.ask_before_receiving && !auto_accept) return ReceiveDecision::ask(records::AskReason::policy);
  }
  if (is_text) return ReceiveDecision::accept_text();

  auto folder = receive_dir(settings, device);
  if (!folder) return ReceiveDecision::ask(records::AskReason::no_folder);
  if (settings.auto_accept_max_bytes && size > *settings.auto_accept_max_bytes)
    return ReceiveDecision::ask(records::AskReason::over_size_limit);
  if (settings.auto_accept_budget_bytes) {
    // The sum stops at the largest value instead of wrapping to a small one that would fit the
    // budget. A total exactly equal to the budget is still accepted.
    std::uint64_t total = used > std::numeric_limits<std::uint64_t>::max() - size
                              ? std::numeric_limits<std::uint64_t>::max()
                              : used + size;
    if (total > *settings.auto_accept_budget_bytes) return ReceiveDecision::ask(records::AskReason::over_budget);
  }
  return ReceiveDecision::accept(std::move(*folder));
}

std::optional<std::filesystem::path> receive_dir(const store::Settings& settings,
                                                 const identity::TrustedDevice& device) {
  if (device.receive_dir) return device.receive_dir;
  return settings.download_dir;
}

}  // namespace marn::intake
