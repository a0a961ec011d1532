#pragma once
// What an incoming offer holds while it is read and once it is registered, and the rules for
// how an attempt ends that need no list. The transfer list's operations are members of
// `TransferList` (transfer_list.h).
#include <cstdint>
#include <memory>
#include <utility>

#include "daemon/common/ids.h"
#include "daemon/common/result.h"
#include "daemon/core/transfer/ctl.h"

namespace marn::transfer {

class TransferList;

// An incoming offer from its first message until its transfer ends: it takes its place among
// the parallel transfers at once (the registered transfer takes it over), and the bytes its
// entries hold count against a bound per offer and one per device
// (`TransferList::set_offer_bounds`) as long as it lives. Dropped, it gives everything back,
// memory included. It holds the node's state block, which holds the list, until then.
class PendingOffer {
public:
  PendingOffer() = default;
  PendingOffer(PendingOffer&& other) noexcept;
  PendingOffer& operator=(PendingOffer&& other) noexcept;
  ~PendingOffer();

  // Counts `bytes` more; protocol "the offer is too large" past the offer's bound, busy
  // "too many offers from this device at once" past the device's.
  Result<void> hold(std::uint64_t bytes);
  // Whether it still holds its place among the offers being read.
  bool active() const { return reading_; }

private:
  friend class TransferList;
  TransferList* list_ = nullptr;
  std::shared_ptr<const void> keep_;
  DeviceId device_{};
  std::uint64_t bytes_ = 0;
  bool reading_ = false;
};

// An incoming transfer whose offer was validated: the new block, holding its connection, and
// the receiving end of the user's answer.
struct Registered {
  CtlPtr ctl;
  async::OneShot<OfferDecision> decision;
};

// The stop of a running transfer raised as a cancel; a receive's connection is closed.
void stop_for_cancel(const CtlPtr& ctl);

// The error an attempt ends with, after what the block says about why it stopped.
MarnError final_error(const TransferCtl& ctl, MarnError error);

}  // namespace marn::transfer
