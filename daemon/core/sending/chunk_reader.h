#pragma once
// Reading a file again while it is sent: every chunk is checked against the hash that
// already went out in the chunk list, so a file that changed since is caught before its
// bytes reach the receiver. While the file keeps the stamp that vouches for its hashes, the
// check is that stamp, looked at after each read, rather than a second hash of every byte.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/async/one_shot.h"
#include "daemon/common/result.h"
#include "daemon/core/sending/hash.h"
#include "daemon/core/sending/source_file.h"

namespace marn::sending {

// The file no longer matches its chunk list: the error that ends the send and the code
// with which its stream is reset (17 when the receiver can withdraw the file, else 5).
struct SourceChanged {
  MarnError error;
  std::uint32_t reset_code = 0;
};

using ChunkRead = Expected<std::span<const std::uint8_t>, SourceChanged>;

class ChunkReader {
public:
  struct File {
    std::string source;      // the file to read
    std::string entry_path;  // the offered path, named in the error
    std::uint64_t size = 0;
    std::uint32_t chunk_size = 0;
    std::vector<ChunkHash> hashes;
    std::optional<SourceIdentity> seen;  // the file the scan found
    std::optional<FileStamp> vouching;   // as FileHashes
  };

  // Failure: as SourceFile::open.
  static Result<ChunkReader> open(File file, bool peer_can_withdraw);

  // Starts at chunk `first` (a resume); chunks before it are not read.
  void start_at(std::uint32_t first);

  bool done() const { return next_ >= file_.hashes.size(); }
  std::uint64_t remaining() const;

  // Blocking. Reads the next chunk into `buffer` (grown once to the chunk size) and checks
  // it; the view is valid until `buffer` is read into again.
  ChunkRead read_next(std::vector<std::uint8_t>& buffer);

private:
  ChunkReader(File file, SourceFile source, bool peer_can_withdraw)
      : file_(std::move(file)), source_(std::move(source)), peer_can_withdraw_(peer_can_withdraw) {}
  SourceChanged changed() const;
  // Whether the file still has the stamp that vouches for its hashes; once it has not, the
  // rest of it is hashed as it is read.
  bool still_vouched();

  File file_;
  SourceFile source_;
  bool peer_can_withdraw_ = false;
  std::size_t next_ = 0;
};

// The reader on the blocking pool, one chunk ahead: while the caller writes the chunk it
// was given, the next one is read and checked into the other of two buffers.
class ChunkPrefetch {
public:
  ChunkPrefetch(ChunkReader reader, boost::asio::thread_pool& pool);

  bool done() const;
  // The next chunk; the previous view is invalid from this call on. Must not be called
  // once done() is true.
  boost::asio::awaitable<ChunkRead> next();
  // The buffer of the chunk next() gave last, as long as that chunk, for the caller to keep;
  // `replacement` (may be empty) is read into in its place.
  std::vector<std::uint8_t> take(std::vector<std::uint8_t> replacement);

private:
  struct State {
    explicit State(ChunkReader r) : reader(std::move(r)) {}
    ChunkReader reader;
    std::array<std::vector<std::uint8_t>, 2> buffers;
  };
  void read_ahead();

  std::shared_ptr<State> state_;
  boost::asio::thread_pool& pool_;
  async::OneShot<ChunkRead> pending_;
  std::size_t slot_ = 0;
  std::size_t given_size_ = 0;  // of the chunk next() gave last
  bool reading_ = false;
};

}  // namespace marn::sending
