#pragma once
// An incoming text: one file-like entry whose bytes are the text, read into memory with the
// same chunk checks as a file, kept in the text store and announced. It never touches the
// receiving folder and has no journal and no resume.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/common/result.h"
#include "daemon/core/identity/trust_store.h"
#include "daemon/core/node/node.h"
#include "daemon/core/records/transfer.h"
#include "daemon/core/wire/manifest.h"
#include "daemon/quic/connection.h"
#include "daemon/quic/stream.h"

namespace marn::reception {

// What the offer said, as the offer reader collected it.
struct TextOffer {
  std::string transfer_id;  // text form
  std::vector<wire::Entry> entries;
  std::optional<records::Origin> origin;
  std::optional<std::string> text_hint;  // as the sender wrote it
};

// The rest of a text offer's exchange on `control` (the transfer's session stream). With a
// guest session id the connection is that session's own: it is neither waited on nor closed
// here. Errors before the transfer is registered leave no record; once registered, the
// transfer is ended here and the error is only returned.
boost::asio::awaitable<Result<void>> receive_text(node::Node node, quic::Connection connection, quic::Stream control,
                                                  identity::TrustedDevice peer, TextOffer offer, bool can_resume,
                                                  std::optional<std::string> guest_session);

// The text's bytes and its file root, read from the next file stream of `connection`.
struct TextStream {
  std::string bytes;
  wire::manifest::Root file_root{};
};
boost::asio::awaitable<Result<TextStream>> read_text_stream(const node::Node& node, quic::Connection& connection,
                                                            const std::string& transfer_id, std::uint64_t size);

}  // namespace marn::reception
