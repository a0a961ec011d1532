/*
 * Builds the reportable record of a session, wipes a dropped pairing transcript, and answers the
 * list and resume window from the table and the settings.
 */
#include "daemon/core/guest/guests.h"

#include <algorithm>

#include "daemon/core/node/current_settings.h"
#include "daemon/platform/secret_bytes.h"

namespace marn::guest {

// The key, link, addresses and running count are left out of the record.
records::GuestInfo Session::info() const {
  records::GuestInfo out;
  out.session_id = session_id;
  out.role = role;
  out.device_id = device_id;
  out.fingerprint = fingerprint;
  out.name = name;
  out.os = os;
  out.state = state;
  out.path = path;
  out.created_at = created_at;
  out.expires_at = expires_at;
  out.resume_until = resume_until;
  out.transfers = transfers;
  out.restored = restored;
  return out;
}

PairingOutcome::~PairingOutcome() { secure_zero(transcript.data(), transcript.size()); }

std::vector<records::GuestInfo> Guests::list() const {
  std::vector<records::GuestInfo> out;
  for (const Session& session : table_.snapshot()) out.push_back(session.info());
  // The snapshot comes in id order, which the stable sort keeps for equal creation times.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.created_at < b.created_at; });
  return out;
}

std::uint32_t Guests::resume_window() const { return settings_.snapshot().guest_resume_window_secs; }

}  // namespace marn::guest
