/*
 * Opens, takes and closes the pairing window, keeping the guest mark in guests_ in step with the
 * window in pairings_. Opening and closing emit the status; taking does not.
 */
#include "daemon/core/pairing/window.h"

#include <algorithm>
#include <chrono>

#include "daemon/core/pairing/pairing.h"

namespace marn::pairing {

std::uint32_t Pairing::open_pairing_window(std::optional<std::uint64_t> seconds, bool by_invitation,
                                           std::optional<DeviceId> repair) {
  guests_.mark_window(false);
  std::uint32_t length = kWindowDefaultSecs;
  // Clamped while still 64 bits wide, so a huge value cannot wrap when narrowed: 5 becomes 10, and
  // 4294967326 becomes 600, not 30.
  if (seconds) length = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(*seconds, kWindowMinSecs, kWindowMaxSecs));
  pairings_.open_window(clock_.deadline_after(std::chrono::seconds(length)), by_invitation, std::move(repair));
  emit_status();
  return length;
}

std::optional<PairingWindowGrant> Pairing::take_pairing_window() {
  // The guest mark goes with the window, whether or not it was still open.
  const bool guest = guests_.take_window();
  std::optional<PairingWindowGrant> grant = pairings_.take_window(clock_.now());
  if (grant) grant->guest = guest;
  return grant;
}

void Pairing::close_pairing() {
  pairings_.close_window();
  emit_status();
}

}  // namespace marn::pairing
