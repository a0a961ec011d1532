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

// The text's bytes and its file root, as read from the text's file stream.
struct TextStream {
  std::string bytes;
  wire::manifest::Root file_root{};
};

}  // namespace marn::reception
