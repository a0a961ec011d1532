/*
 * Turns a transfer's entries into encoded offer frames, either directly for the caller or on a
 * pool thread that hands its result to a waiting coroutine through a shared one-shot.
 */
#include "daemon/core/sending/offer_frames.h"

#include <exception>
#include <utility>

#include <boost/asio/post.hpp>

#include "daemon/core/wire/frame.h"
#include "daemon/core/wire/transfer.h"

namespace marn::sending {

// The first batch that does not encode ends the call with its error, so a caller gets the frames
// of the whole list or none.
Result<EntryFrames> entry_frames(std::span<const wire::Entry> entries) {
  EntryFrames frames;
  for (auto batch : wire::offer_batches(entries)) {
    const wire::Msg m(wire::Msg::OfferEntries{{batch.begin(), batch.end()}});
    auto frame = wire::encode_frame(m);
    if (!frame) return std::move(frame).error();
    frames.push_back(std::move(*frame));
  }
  return frames;
}

FramesAhead::FramesAhead(boost::asio::thread_pool& pool, std::shared_ptr<const std::vector<wire::Entry>> entries) {
  boost::asio::post(pool, [entries = std::move(entries), done = done_]() mutable {
    std::shared_ptr<const EntryFrames> out;
    try {
      if (auto frames = entry_frames(*entries)) out = std::make_shared<const EntryFrames>(std::move(*frames));
    } catch (const std::exception&) {
      // The offer encodes for itself and says what failed.
    }
    // Runs after a failed encode or a caught exception too, with a null pointer.
    done.set(std::move(out));
  });
}

boost::asio::awaitable<std::shared_ptr<const EntryFrames>> FramesAhead::take() const {
  auto frames = co_await done_.wait();
  co_return frames ? std::move(*frames) : nullptr;
}

}  // namespace marn::sending
