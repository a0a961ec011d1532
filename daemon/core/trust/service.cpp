/*
 * Passes each call about a pair secret on to the PairSecrets store, which does the lookup,
 * decoding and saving.
 */
#include "daemon/core/trust/service.h"

namespace marn::trust {

// Decodes the entry to answer, so one that does not decode counts as no secret.
bool Service::has_secret(const DeviceId& id) const { return secret(id).has_value(); }

std::optional<SecretBytes> Service::secret(const DeviceId& id) const { return secrets_.get(id); }

Result<void> Service::keep_secret(const DeviceId& id, std::span<const std::uint8_t, 32> secret,
                                  const std::optional<std::array<std::uint8_t, 16>>& invitation_id,
                                  identity::EntryPath entry, std::uint64_t now) {
  return secrets_.set(id, secret, invitation_id, entry, now);
}

void Service::forget_secret(const DeviceId& id) { (void)secrets_.remove(id); }

}  // namespace marn::trust
