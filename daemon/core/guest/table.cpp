/*
 * Offers the guest table's operations as free functions that take the node. Most find the table
 * through guest_table and forward the call, so the rules on duplicates, unknown ids and one-time
 * marks are the table's own. The resume window comes from the node's settings instead. The session
 * record and the wiping of a pairing transcript are defined here too.
 */
#include "daemon/core/guest/table.h"

#include <algorithm>

#include "daemon/core/guest/guest_table.h"
#include "daemon/core/node/core.h"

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

// Each copy of an outcome wipes its own transcript; the pair secret is wiped by SessionKey's
// destructor.
PairingOutcome::~PairingOutcome() { secure_zero(transcript.data(), transcript.size()); }

std::vector<records::GuestInfo> guests(const node::Node& node) {
  std::vector<records::GuestInfo> out;
  for (const Session& session : guest::guest_table(node).snapshot()) out.push_back(session.info());
  // Equal creation times keep the id order of the snapshot.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.created_at < b.created_at; });
  return out;
}

std::optional<records::GuestInfo> guest_info(const node::Node& node, const std::string& session_id) {
  return guest::guest_table(node).info(session_id);
}

bool guest_knows(const node::Node& node, const DeviceId& id) { return guest::guest_table(node).knows(id); }

std::uint32_t session_count(const node::Node& node) { return guest::guest_table(node).count(); }

// The node is const, yet the mark is stored: guest_table gives a mutable table even for a const
// node.
void mark_guest_pairing(const node::Node& node, const std::string& pairing_id) {
  guest::guest_table(node).mark_pairing(pairing_id);
}

bool guest_pairing(const node::Node& node, const std::string& pairing_id) {
  return guest::guest_table(node).take_pairing_mark(pairing_id);
}

void mark_window_for_guest(const node::Node& node, bool guest) { guest::guest_table(node).mark_window(guest); }

bool take_window_for_guest(const node::Node& node) { return guest::guest_table(node).take_window(); }

void guest_note_transfer(const node::Node& node, const std::string& session_id, const std::string& transfer_id) {
  guest::guest_table(node).note_transfer(session_id, transfer_id);
}

// Passed to lose_link as its window, 0 makes a lost link answer end_now.
std::uint32_t resume_window(const node::Node& node) { return node.settings().guest_resume_window_secs; }

}  // namespace marn::guest
