/*
 * Keeps the node's transfer blocks in insertion order and the counters that bound incoming offers.
 * An offer takes a place with `start_reading`, counts its bytes with `hold`, and becomes a listed
 * transfer through `admit`, which frees the place but not the bytes; `give_back` returns whatever
 * is left. Records are read through their block, by a short `with_info` or a copied `snapshot`.
 * The counters are plain fields without a lock, so calls must stay on the node's event loop.
 */
#include "daemon/core/transfer/transfer_list.h"

#include <algorithm>

namespace marn::transfer {
namespace {

using records::Direction;
using records::TransferInfo;
using records::TransferState;

// Paused and ended records fall to the default and do not count as under way. A new state also
// lands there until it is listed, and its attempt would then not be found by `earlier_attempt`.
bool is_earlier_attempt(const TransferInfo& info, const DeviceId& device) {
  if (info.device_id != device || info.direction != Direction::receive) return false;
  switch (info.state) {
    case TransferState::waiting_for_device:
    case TransferState::checking_availability:
    case TransferState::connecting:
    case TransferState::awaiting_acceptance:
    case TransferState::transferring:
    case TransferState::resuming:
    case TransferState::verifying_integrity:
    case TransferState::needs_attention: return true;
    default: return false;
  }
}

// The places one device's receives may take: all but one, so that another device is never
// shut out while there is more than one.
std::size_t device_share(std::size_t limit) { return limit > 1 ? limit - 1 : 1; }

}  // namespace

TransferList::TransferList(const std::filesystem::path& data_dir, const node::CurrentSettings& settings,
                           std::size_t parallel_cap, async::Clock& clock, async::Channel<records::Event>& events,
                           const pairing::Pairings& pairings, const guest::Guests& guests, history::History& history,
                           const trust::Trust& trust, node::Holder holder)
    : data_dir_(data_dir),
      settings_(settings),
      parallel_cap_(parallel_cap),
      clock_(clock),
      events_(events),
      pairings_(pairings),
      guests_(guests),
      history_(history),
      trust_(trust),
      holder_(std::move(holder)) {}

bool is_paused_receive(const TransferInfo& info) {
  return info.direction == Direction::receive && info.state == TransferState::paused;
}

void TransferList::add(std::span<const CtlPtr> ctls) { list_.insert(list_.end(), ctls.begin(), ctls.end()); }

CtlPtr TransferList::find(std::string_view id) const {
  for (const CtlPtr& ctl : list_) {
    if (ctl->id == id) return ctl;
  }
  return nullptr;
}

// Walks the list rather than `ids`, which gives list order, skips unknown ids and yields a block
// once even if its id is repeated in `ids`.
std::vector<CtlPtr> TransferList::find_all(const std::vector<std::string>& ids) const {
  std::vector<CtlPtr> out;
  for (const CtlPtr& ctl : list_)
    if (std::find(ids.begin(), ids.end(), ctl->id) != ids.end()) out.push_back(ctl);
  return out;
}

std::vector<TransferInfo> TransferList::snapshot() const {
  std::vector<TransferInfo> out;
  out.reserve(list_.size());
  for (const CtlPtr& ctl : list_) out.push_back(ctl->snapshot());
  return out;
}

std::vector<records::TransferGlance> TransferList::glances() const {
  std::vector<records::TransferGlance> out;
  out.reserve(list_.size());
  for (const CtlPtr& ctl : list_) {
    out.push_back(ctl->with_info([&](const TransferInfo& info) {
      return records::TransferGlance{info.direction, info.state, ctl->has_conn()};
    }));
  }
  return out;
}

void TransferList::remove(std::string_view id) {
  std::erase_if(list_, [&](const CtlPtr& c) { return c->id == id; });
}

std::vector<std::string> TransferList::remove_finished() {
  std::vector<std::string> removed;
  // The predicate also collects the ids; this works because `std::erase_if` on a vector calls it
  // exactly once per element.
  std::erase_if(list_, [&](const CtlPtr& ctl) {
    if (!records::is_finished(ctl->snapshot().state)) return false;
    removed.push_back(ctl->id);
    return true;
  });
  return removed;
}

// Only asks the blocks to stop: they stay in the list, and their attempts end on their own later.
void TransferList::stop_all(StopReason reason) {
  for (const CtlPtr& ctl : list_) ctl->request_stop(reason);
}

std::vector<TransferInfo> TransferList::moving() const {
  std::vector<TransferInfo> out;
  for (const CtlPtr& ctl : list_) {
    // Checked before the snapshot so that the record is not copied for a transfer without a
    // connection.
    if (!ctl->has_conn()) continue;
    TransferInfo info = ctl->snapshot();
    if (records::is_moving(info.state, true)) out.push_back(std::move(info));
  }
  return out;
}

std::optional<records::PathKind> TransferList::open_path(const DeviceId& device) const {
  for (const CtlPtr& ctl : list_) {
    // The outer optional says whether this transfer matches, the inner one is its path. A match
    // whose path is unset therefore ends the search with none instead of moving on to a later
    // transfer.
    auto match = ctl->with_info([&](const TransferInfo& info) -> std::optional<std::optional<records::PathKind>> {
      if (info.device_id != device || records::is_finished(info.state) || !ctl->conn_open()) return std::nullopt;
      return info.path;
    });
    if (match) return *match;
  }
  return std::nullopt;
}

std::vector<std::string> TransferList::open_ids(const DeviceId& device) const {
  std::vector<std::string> open;
  for (const CtlPtr& ctl : list_) {
    const TransferInfo info = ctl->snapshot();
    if (info.device_id == device && !records::is_finished(info.state)) open.push_back(ctl->id);
  }
  return open;
}

void TransferList::clear() { list_.clear(); }

CtlPtr TransferList::earlier_attempt(std::string_view id, const DeviceId& device) const {
  for (const CtlPtr& ctl : list_) {
    if (ctl->id == id && ctl->with_info([&](const TransferInfo& info) { return is_earlier_attempt(info, device); })) {
      return ctl;
    }
  }
  return nullptr;
}

// A caller that was refused must not release the key: the release goes by key alone and would drop
// the claim of the offer that holds it.
bool TransferList::claim_take_up(const std::string& key) { return taking_up_.insert(key).second; }

void TransferList::release_take_up(const std::string& key) { taking_up_.erase(key); }

// Receives that hold a place among the parallel transfers: the running or waiting ones and the
// offers still being read.
std::size_t TransferList::busy_receives() const {
  const auto running = std::count_if(list_.begin(), list_.end(), [](const CtlPtr& ctl) {
    return ctl->with_info([](const TransferInfo& i) {
      return i.direction == Direction::receive && i.state != TransferState::paused && !records::is_finished(i.state);
    });
  });
  return static_cast<std::size_t>(running) + offers_reading_;
}

// The device's receives that hold a place: its offers still being read and its transfers that
// wait for an answer or run (accepted ones too: a device that stalls the transfers it had
// accepted must not keep another device's offers out).
std::size_t TransferList::device_receives(const DeviceId& device) const {
  const auto holding = std::count_if(list_.begin(), list_.end(), [&](const CtlPtr& ctl) {
    return ctl->with_info([&](const TransferInfo& i) {
      return i.direction == Direction::receive && i.device_id == device && i.state != TransferState::paused &&
             !records::is_finished(i.state);
    });
  });
  // Looked up with `find`, since `[]` would add an entry for a device that has no offer being
  // read.
  const auto reading = reading_by_device_.find(device);
  return static_cast<std::size_t>(holding) + (reading == reading_by_device_.end() ? 0 : reading->second);
}

// Whether one more receive of `device` exceeds the parallel limit or the share of it that
// one device may take, `own` places of its own already counted.
bool TransferList::over_limit(const DeviceId& device, std::size_t limit, std::size_t own) const {
  // `own` must already be part of both counts, or the unsigned subtraction wraps. With a limit of
  // 4 a device's share is 3: its fourth receive is refused although a place is free. An offer
  // being admitted passes `own` 1, so a device at 3 including that offer compares 2 with 3 and
  // gets in.
  return busy_receives() - own >= limit || device_receives(device) - own >= device_share(limit);
}

// Raises both counters together, and `give_back_place` lowers them together; a refusal changes
// neither.
bool TransferList::start_reading(const DeviceId& device, std::size_t limit) {
  if (over_limit(device, limit, 0)) return false;
  ++offers_reading_;
  ++reading_by_device_[device];
  return true;
}

TransferList::Admission TransferList::admit(const CtlPtr& ctl, const DeviceId& device, quic::Connection conn,
                                            std::size_t limit, bool* own_reading) {
  const bool own_place = own_reading && *own_reading;
  // Comes before the removal below, so a refusal for the limit leaves the device's paused attempts
  // in place. Those are not counted as busy, so removing them first would not free a place anyway.
  if (over_limit(device, limit, own_place ? 1 : 0)) return Admission::too_many;
  // Only the offering device's own kept or ended attempts give way: another device that
  // happens to use the same id must not evict them.
  std::erase_if(list_, [&](const CtlPtr& other) {
    return other->id == ctl->id && other->with_info([&](const TransferInfo& i) {
      return i.device_id == device && (records::is_finished(i.state) || is_paused_receive(i));
    });
  });
  // What still has the id now is an attempt that has not ended, or a block of another device.
  // Listing a second one would make `find` ambiguous, as it returns the first match.
  if (std::any_of(list_.begin(), list_.end(), [&](const CtlPtr& other) { return other->id == ctl->id; })) {
    return Admission::still_ending;
  }
  ctl->set_conn(std::move(conn));
  list_.push_back(ctl);
  // The transfer takes the offer's place over; its entries stay counted until it ends.
  if (own_place) give_back_place(device, *own_reading);
  return Admission::admitted;
}

TransferList::Hold TransferList::hold(const DeviceId& device, std::uint64_t& offer_bytes, std::uint64_t bytes) {
  // Compares with the room left instead of adding, so a huge `bytes` cannot overflow the sum. With
  // a bound of 100 and 80 held, 20 more fit and 21 do not. The `min` keeps the room at 0 when the
  // bound was set below what is already held.
  if (bytes > offer_bounds_.per_offer - std::min(offer_bytes, offer_bounds_.per_offer)) return Hold::offer_too_large;
  std::uint64_t& held = offer_bytes_[device];
  if (bytes > offer_bounds_.per_device - std::min(held, offer_bounds_.per_device)) return Hold::device_busy;
  // Both counts rise only after both checks have passed, so `give_back` can later subtract exactly
  // the offer's own share from the device's.
  held += bytes;
  offer_bytes += bytes;
  return Hold::held;
}

// The flag makes a second call harmless: `admit` clears it on taking the place over, and the later
// `give_back` then leaves the counters alone, which would otherwise wrap below zero.
void TransferList::give_back_place(const DeviceId& device, bool& reading) {
  if (!reading) return;
  reading = false;
  --offers_reading_;
  if (auto it = reading_by_device_.find(device); it != reading_by_device_.end()) {
    if (--it->second == 0) reading_by_device_.erase(it);
  }
}

void TransferList::give_back(const DeviceId& device, std::uint64_t& offer_bytes, bool& reading) {
  give_back_place(device, reading);
  if (auto held = offer_bytes_.find(device); held != offer_bytes_.end()) {
    // Takes off only this offer's bytes: if a device holds 100 and this offer 60 of them, 40 stay
    // counted for its others. The entry goes once nothing is left.
    held->second -= offer_bytes;
    if (held->second == 0) offer_bytes_.erase(held);
  }
  // Zeroed so that giving back again subtracts nothing.
  offer_bytes = 0;
}

void TransferList::set_offer_bounds(OfferBounds bounds) { offer_bounds_ = bounds; }

std::size_t TransferList::offers_reading() const { return offers_reading_; }

std::uint64_t TransferList::offer_bytes(const DeviceId& device) const {
  const auto held = offer_bytes_.find(device);
  return held == offer_bytes_.end() ? 0 : held->second;
}

bool TransferList::mark_activity(const records::Activity& now) {
  // An empty optional equals no activity, so the first call returns true whatever the summary is.
  if (last_activity_ == now) return false;
  last_activity_ = now;
  return true;
}

// Const callers may trigger the load because `budget_` is mutable. It is loaded once; afterwards
// the object in memory is what counts, and later changes to the data folder are not read.
store::AutoBudget& TransferList::loaded_budget() const {
  if (!budget_) budget_ = store::AutoBudget::load(data_dir_);
  return *budget_;
}

std::uint64_t TransferList::auto_accepted(std::uint64_t now) const {
  return loaded_budget().used(now);
}

std::optional<std::function<void()>> TransferList::add_auto_accepted(std::uint64_t now, std::uint64_t bytes) {
  return loaded_budget().add(now, bytes);
}

}  // namespace marn::transfer
