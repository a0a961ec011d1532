/*
 * Stands in the receive path with functions that all end at once in the same internal error: no
 * stream is read, no file is created or opened, and the arguments go unused. A caller gets no
 * staged file or root from here and has to take its error path.
 */
#include "daemon/core/transfer/receive_file.h"

namespace marn::transfer {

namespace {
MarnError not_yet() { return MarnError::make(ErrorCode::internal, "not available yet"); }
}  // namespace

// As a coroutine it hands over its error only once awaited.
boost::asio::awaitable<Result<void>> paced_read(const node::Node&, quic::Stream&, std::span<std::uint8_t>) {
  co_return not_yet();
}

Result<StagedFile> create_new_file(const std::filesystem::path&) { return not_yet(); }

Result<StagedFile> open_partial(const std::filesystem::path&, std::uint64_t, std::uint32_t,
                                std::span<const wire::manifest::Root>) {
  return not_yet();
}

boost::asio::awaitable<Result<wire::manifest::Root>> receive_file(const std::optional<ResumeHint>&, const node::Node&,
                                                                  TransferCtl&, quic::Stream&, const wire::Entry&,
                                                                  const FileTarget&, boost::asio::thread_pool&) {
  co_return not_yet();
}

}  // namespace marn::transfer
