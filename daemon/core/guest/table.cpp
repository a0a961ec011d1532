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
  {
    GuestTable& table = node.inner().guests;
    std::lock_guard lock(table.mu);
    out.reserve(table.sessions.size());
    for (const auto& [id, session] : table.sessions) out.push_back(session.info());
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.created_at < b.created_at; });
  return out;
}

std::optional<records::GuestInfo> guest_info(const node::Node& node, const std::string& session_id) {
  GuestTable& table = node.inner().guests;
  std::lock_guard lock(table.mu);
  auto it = table.sessions.find(session_id);
  if (it == table.sessions.end()) return std::nullopt;
  return it->second.info();
}

bool guest_knows(const node::Node& node, const DeviceId& id) {
  GuestTable& table = node.inner().guests;
  std::lock_guard lock(table.mu);
  return std::any_of(table.sessions.begin(), table.sessions.end(),
                     [&](const auto& entry) { return entry.second.device_id == id; });
}

std::uint32_t session_count(const node::Node& node) {
  GuestTable& table = node.inner().guests;
  std::lock_guard lock(table.mu);
  return static_cast<std::uint32_t>(table.sessions.size());
}

void mark_guest_pairing(const node::Node& node, const std::string& pairing_id) {
  GuestTable& table = node.inner().guests;
  std::lock_guard lock(table.marks_mu);
  table.marks.insert(pairing_id);
}

bool guest_pairing(const node::Node& node, const std::string& pairing_id) {
  GuestTable& table = node.inner().guests;
  std::lock_guard lock(table.marks_mu);
  return table.marks.erase(pairing_id) > 0;
}

void mark_window_for_guest(const node::Node& node, bool guest) { node.inner().guests.window_for_guest.store(guest); }

bool take_window_for_guest(const node::Node& node) { return node.inner().guests.window_for_guest.exchange(false); }

void guest_note_transfer(const node::Node& node, const std::string& session_id, const std::string& transfer_id) {
  GuestTable& table = node.inner().guests;
  std::lock_guard lock(table.mu);
  auto it = table.sessions.find(session_id);
  if (it == table.sessions.end()) return;
  auto& transfers = it->second.transfers;
  if (std::find(transfers.begin(), transfers.end(), transfer_id) == transfers.end()) transfers.push_back(transfer_id);
}

std::uint32_t resume_window(const node::Node& node) { return node.settings().guest_resume_window_secs; }

bool has_ended(GuestTable& table, const std::string& session_id) {
  std::lock_guard lock(table.journals_mu);
  return table.ended.contains(session_id);
}

}  // namespace marn::guest
