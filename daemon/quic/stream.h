#pragma once
// One QUIC stream: both halves of a bidirectional stream, or one half of a
// unidirectional one. Every operation runs on the endpoint's executor.
#include <boost/asio/awaitable.hpp>

#include "daemon/quic/types.h"

namespace marn::quic {

namespace detail {
struct StreamImpl;
}

class Stream {
public:
  Stream() = default;
  explicit Stream(std::shared_ptr<detail::StreamImpl> impl);

  bool valid() const { return impl_ != nullptr; }
  std::int64_t id() const;
  bool bidirectional() const;
  bool opened_here() const;

  // A read cancelled while it waits takes no bytes. read_exact, and a message read with
  // more than one read, may have taken part of its bytes when cancelled: race them only
  // where the other outcome ends the stream's use. Nor race a read against another wait
  // that may be ready at once (see Connection::accept_bidi).
  //
  // Up to buffer.size() bytes; 0 means the peer finished the stream.
  boost::asio::awaitable<Result<std::size_t, StreamError>> read_some(std::span<std::uint8_t> buffer);
  // The next received bytes as they arrived, without a copy where possible; an
  // empty vector means the peer finished the stream. Each chunk leaves the endpoint's blocks
  // for good: a bulk reader that frees them has the allocator fault fresh pages in for every
  // burst, where read_some into one buffer lets the blocks be filled again.
  boost::asio::awaitable<Result<std::vector<std::uint8_t>, StreamError>> read_chunk();
  // Fills the buffer; fewer bytes only when the peer finished the stream first.
  boost::asio::awaitable<Result<std::size_t, StreamError>> read_exact(std::span<std::uint8_t> buffer);
  // Waits for room in the send window, then hands every byte to the transport.
  boost::asio::awaitable<Result<void, StreamError>> write_all(std::span<const std::uint8_t> data);
  // The same without a copy: the buffer is kept until the peer acknowledged it.
  boost::asio::awaitable<Result<void, StreamError>> write_owned(std::vector<std::uint8_t> data);
  // A large buffer given to write_owned on this connection and acknowledged since, to fill
  // again instead of allocating one; empty when there is none.
  std::vector<std::uint8_t> reclaim();
  // Bytes the sending half takes now without a wait; 0 when it must wait or cannot send.
  std::uint64_t room_now() const;
  // Ends the sending half after the queued data.
  Result<void, StreamError> finish();
  // Waits until the peer acknowledged every byte and the end of the stream.
  boost::asio::awaitable<Result<void, StreamError>> wait_acknowledged();
  // Abandons the sending half (RESET_STREAM) with an application code.
  void reset(std::uint64_t code);
  // Asks the peer to stop sending (STOP_SENDING) with an application code.
  void stop_sending(std::uint64_t code);
  // Ends the read that waits, and every later one, with a `closed` error: a time limit that
  // ran out or a reason known elsewhere, without cancelling the read. Nothing goes to the peer.
  void interrupt_reads();

private:
  std::shared_ptr<detail::StreamImpl> impl_;
};

}  // namespace marn::quic
