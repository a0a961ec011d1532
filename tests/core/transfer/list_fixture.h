/*
 * Gives transfer list tests a node whose time moves only by hand, plus short ways to fill the list
 * and to see what it announces. Incoming transfers go through register_incoming like real offers,
 * while outgoing ones are built as control blocks and added directly. Both kinds use record() for
 * their data, and tests then change states through the control block and read the resulting
 * updates with published().
 */
#pragma once
// A node on a manual clock with helpers to fill its transfer list.
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "daemon/async/clock.h"
#include "daemon/core/node/core.h"
#include "daemon/core/transfer/transfer_list.h"
#include "tests/core/node/node_fixture.h"
#include "tests/core/node/edit_settings.h"

namespace marn::transfer::test_support {

// A transfer id: 32 lower-case hex characters ending in `n`.
inline std::string transfer_id(unsigned n) {
  std::string id(32, '0');
  // The number is written in decimal over the last zeros, so 42 gives thirty zeros and "42". The
  // length stays 32, and different numbers give different ids.
  const std::string tail = std::to_string(n);
  id.replace(32 - tail.size(), tail.size(), tail);
  return id;
}

inline DeviceId device_no(std::uint8_t first) {
  DeviceId::Bytes b{};
  b[0] = first;
  return DeviceId(b);
}

inline records::TransferInfo record(std::string id, DeviceId from,
                                    records::Direction direction = records::Direction::receive,
                                    records::TransferState state = records::TransferState::awaiting_acceptance) {
  records::TransferInfo info;
  info.transfer_id = std::move(id);
  info.device_id = from;
  info.direction = direction;
  info.state = state;
  info.total_bytes = 10'000;
  return info;
}

// Writes the record inside with_info, without going through the transfer list. A call without the
// last argument also resets resumable to false.
inline void set_state_of(const CtlPtr& ctl, records::TransferState state, bool resumable = false) {
  ctl->with_info([&](records::TransferInfo& info) {
    info.state = state;
    info.resumable = resumable;
  });
}

class ListFixture : public testing::Test {
protected:
  const node::Node& node() const { return fx_.node(); }
  TransferList& list() const { return transfer_list(node()); }

  // Registers an incoming offer that must be accepted.
  Registered offer(records::TransferInfo info) {
    // EXPECT is used because ASSERT can't be used in a function that returns a value; a failed
    // registration is reported and an empty Registered returned.
    auto registered = list().register_incoming(std::move(info), quic::Connection());
    EXPECT_TRUE(registered) << (registered ? "" : registered.error().message);
    return registered ? std::move(*registered) : Registered{};
  }
  CtlPtr offer(unsigned n, std::uint8_t from = 1) { return offer(record(transfer_id(n), device_no(from))).ctl; }

  // A block the queue would own: put straight into the list.
  CtlPtr outgoing(unsigned n, records::TransferState state = records::TransferState::transferring) {
    CtlPtr ctl =
        TransferCtl::make(record(transfer_id(n), device_no(1), records::Direction::send, state), clock_->now());
    // A pointer and a count: add() takes a batch, here of one block.
    list().add({&ctl, 1});
    return ctl;
  }

  static void set_state(const CtlPtr& ctl, records::TransferState state, bool resumable = false) {
    set_state_of(ctl, state, resumable);
  }

  void set_max_parallel(std::uint32_t n) {
    test::edit_settings(node(), [n](store::Settings& s) { s.max_parallel_transfers = n; });
  }

  // The records announced since the last call.
  std::vector<records::TransferInfo> published() {
    std::vector<records::TransferInfo> out;
    // Events of other kinds are taken out as well and dropped, so a test can't look for them after
    // this call.
    for (auto& event : fx_.take_events()) {
      if (auto* update = std::get_if<records::TransferUpdated>(&event.payload)) out.push_back(update->transfer);
    }
    return out;
  }

  // Must stay declared before fx_: members are initialized in this order, and fx_ is given the
  // clock. Tests move this clock to move the node's time.
  std::shared_ptr<async::ManualClock> clock_ = std::make_shared<async::ManualClock>();
  test::NodeFixture fx_{std::nullopt, clock_};
};

}  // namespace marn::transfer::test_support
