#pragma once
// The checks every incoming file stream passes, whether its bytes go to a staged file or
// into memory as a text: the header against the offer, the chunk list against the file's
// root, each chunk against its listed hash, and nothing after the last chunk. Each read has
// the limit of `reads` ("timeout: file header", "chunk list", "end of file stream").
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/common/result.h"
#include "daemon/core/peer/read_limit.h"
#include "daemon/core/sending/file_stream.h"
#include "daemon/core/wire/file_header.h"
#include "daemon/core/wire/manifest.h"
#include "daemon/quic/stream.h"

namespace marn::reception {

// The file the offer announced at this place of the transfer.
struct OfferedFile {
  sending::TransferId transfer_id{};
  std::uint32_t file_index = 0;
  std::uint64_t size = 0;
};

// The stream's header, checked against the offered file and for a possible geometry.
boost::asio::awaitable<Result<wire::FileHeader>> read_file_header(peer::ReadLimit& reads, quic::Stream& stream,
                                                                  const OfferedFile& offered);

// The header's chunk list, checked against the header's file root; `subject` names the file
// in the fault ("the chunk list of {subject} does not match its root").
boost::asio::awaitable<Result<std::vector<wire::manifest::Root>>> read_chunk_list(peer::ReadLimit& reads,
                                                                                  quic::Stream& stream,
                                                                                  const wire::FileHeader& header,
                                                                                  std::string_view subject);

// Whether one chunk's bytes have their listed hash ("a chunk of {subject} did not verify").
// Blocking for a large chunk: the file receiver runs it on the pool.
Result<void> verify_chunk(std::span<const std::uint8_t> bytes, const wire::manifest::Root& hash,
                          std::string_view subject);

// The stream ends after its last chunk ("data after the end of {subject}").
boost::asio::awaitable<Result<void>> read_stream_end(peer::ReadLimit& reads, quic::Stream& stream,
                                                     std::string_view subject);

}  // namespace marn::reception
