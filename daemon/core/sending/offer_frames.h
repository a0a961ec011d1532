#pragma once
// The "offer_entries" frames of an offer, encoded on the blocking pool ahead of the offer:
// encoding the list of a folder of 10,000 entries on the event loop, once the connection
// stood, held the offer back by 16-50 ms. Started beside the connection step (and a queued
// job's snapshot write), the frames are ready when the offer goes out.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/async/one_shot.h"
#include "daemon/common/result.h"
#include "daemon/core/wire/manifest.h"

namespace marn::sending {

using EntryFrames = std::vector<std::vector<std::uint8_t>>;

// The entries in "offer_entries" messages, one whole frame each, as the offer writes them.
Result<EntryFrames> entry_frames(std::span<const wire::Entry> entries);

class FramesAhead {
public:
  // Starts encoding `entries` on `pool`; the work holds them until it is done.
  FramesAhead(boost::asio::thread_pool& pool, std::shared_ptr<const std::vector<wire::Entry>> entries);

  // The frames once encoded; none when they did not encode, and the offer then encodes its
  // entries itself, failing as it always did.
  boost::asio::awaitable<std::shared_ptr<const EntryFrames>> take() const;

private:
  async::OneShot<std::shared_ptr<const EntryFrames>> done_;
};

}  // namespace marn::sending
