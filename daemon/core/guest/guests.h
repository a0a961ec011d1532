#pragma once
// The node's guest sessions: the table of sessions it owns and the small operations the rest of
// the node calls (reading the table, marking guest pairings, noting transfers), and the step a
// finished guest pairing sets off.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daemon/core/guest/guest_table.h"
#include "daemon/core/guest/session.h"

namespace marn::node {
class CurrentSettings;
class Node;
}  // namespace marn::node

namespace marn::guest {

class Guests {
public:
  // `settings` give the resume window as it stands; `links` the step a finished guest pairing
  // sets off. The settings belong to the node's state block, which holds this object too and
  // builds it once the node-level state is there. The blocking pool's journal writes that
  // reach the table are awaited by receptions that hold the node, and so the block.
  Guests(const node::CurrentSettings& settings, GuestLinks links) : settings_(settings), links_(std::move(links)) {}

  GuestTable& table() { return table_; }
  const GuestTable& table() const { return table_; }

  // Every session, oldest first (equal times in no particular order).
  std::vector<records::GuestInfo> list() const;
  std::optional<records::GuestInfo> info(const std::string& session_id) const { return table_.info(session_id); }
  // Some session is with this device.
  bool knows(const DeviceId& id) const { return table_.knows(id); }
  std::uint32_t session_count() const { return table_.count(); }

  void mark_pairing(const std::string& pairing_id) { table_.mark_pairing(pairing_id); }
  // Whether the pairing was started for a guest session; true once, then forgotten.
  bool guest_pairing(const std::string& pairing_id) { return table_.take_pairing_mark(pairing_id); }

  // Whether the open pairing window is a guest invitation's; the pairing that takes the window
  // takes the mark with it.
  void mark_window(bool guest) { table_.mark_window(guest); }
  bool take_window() { return table_.take_window(); }

  // Lists the transfer on its session, once; unknown sessions are ignored.
  void note_transfer(const std::string& session_id, const std::string& transfer_id) {
    table_.note_transfer(session_id, transfer_id);
  }

  // guest_resume_window_secs; 0 keeps no interrupted session.
  std::uint32_t resume_window() const;

  // The session a completed guest pairing makes.
  Result<records::GuestInfo> established(PairingOutcome outcome) const { return links_.established(std::move(outcome)); }

private:
  const node::CurrentSettings& settings_;
  const GuestLinks links_;
  GuestTable table_;
};

// The node's, built with it by the composition root (daemon/core/ops/compose.h).
Guests& guests(const node::Node& node);

}  // namespace marn::guest
