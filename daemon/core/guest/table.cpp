#include "daemon/core/guest/table.h"

#include <algorithm>

#include "daemon/core/node/inner.h"

namespace marn::guest {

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

std::vector<records::GuestInfo> guests(const node::Node& node) {
  std::vector<records::GuestInfo> out;
  for (const Session& session : node.inner().guests.snapshot()) out.push_back(session.info());
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.created_at < b.created_at; });
  return out;
}

std::optional<records::GuestInfo> guest_info(const node::Node& node, const std::string& session_id) {
  return node.inner().guests.info(session_id);
}

bool guest_knows(const node::Node& node, const DeviceId& id) { return node.inner().guests.knows(id); }

std::uint32_t session_count(const node::Node& node) { return node.inner().guests.count(); }

void mark_guest_pairing(const node::Node& node, const std::string& pairing_id) {
  node.inner().guests.mark_pairing(pairing_id);
}

bool guest_pairing(const node::Node& node, const std::string& pairing_id) {
  return node.inner().guests.take_pairing_mark(pairing_id);
}

void mark_window_for_guest(const node::Node& node, bool guest) { node.inner().guests.mark_window(guest); }

bool take_window_for_guest(const node::Node& node) { return node.inner().guests.take_window(); }

void guest_note_transfer(const node::Node& node, const std::string& session_id, const std::string& transfer_id) {
  node.inner().guests.note_transfer(session_id, transfer_id);
}

std::uint32_t resume_window(const node::Node& node) { return node.settings().guest_resume_window_secs; }

}  // namespace marn::guest
