#pragma once
// The messages of the pairing service and the text form of the byte strings inside them.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "daemon/base/json_codec.h"
#include "daemon/common/addr_port.h"
#include "daemon/rendezvous/errors.h"

namespace marn::rendezvous {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::string_view kInvalidBase64 = "invalid base64";
inline constexpr std::string_view kExpected32Bytes = "expected 32 bytes";

// RFC 4648 standard base64 without padding, strict on reading.
namespace b64_vec {
std::string encode(std::span<const std::uint8_t> bytes);
// Only the standard symbols, no "=", no length leaving one symbol over, zero unused bits.
std::optional<Bytes> decode(std::string_view text);
}  // namespace b64_vec

// The 32-byte name of a mailbox at the service; 43 base64 characters on the wire.
struct MailboxId {
  std::array<std::uint8_t, 32> bytes{};
  bool operator==(const MailboxId&) const = default;
};

enum class CloseReason : std::uint8_t { expired, peer_left, limit, shutdown };
inline constexpr std::array<std::string_view, 4> kCloseReasonNames = {"expired", "peer_left", "limit", "shutdown"};

// The error that ends an exchange when the service closes the slot.
SignalError closed_error(CloseReason reason);

// The service's own error codes, distinct from the daemon's ErrorCode.
enum class ServiceError : std::uint8_t { unavailable, rate_limited, busy, bad_request };
inline constexpr std::array<std::string_view, 4> kServiceErrorNames = {"unavailable", "rate_limited", "busy",
                                                                       "bad_request"};

namespace client {
struct Create {};
struct Join {
  std::uint32_t slot = 0;
};
struct Relay {
  Bytes data;
};
struct Subscribe {
  std::vector<MailboxId> mailboxes;
};
struct Post {
  MailboxId mailbox;
  Bytes data;
};
}  // namespace client

struct ClientMsg {
  using Body = std::variant<client::Create, client::Join, client::Relay, client::Subscribe, client::Post>;
  Body body;
  // Compact JSON, "t" first, then the members in their declared order.
  std::string to_json() const;
};

namespace server {
struct Welcome {
  std::uint16_t v = 0;
  bool hole_punching = false;
};
struct Created {
  std::uint32_t slot = 0;
  std::uint64_t ttl_ms = 0;
};
struct PeerJoined {};
struct Joined {};
struct Relay {
  Bytes data;
};
struct Closed {
  CloseReason reason{};
};
struct Error {
  ServiceError code{};
};
struct Subscribed {
  std::uint32_t count = 0;
};
struct Note {
  MailboxId mailbox;
  Bytes data;
};
}  // namespace server

struct ServerMsg {
  using Body = std::variant<server::Welcome, server::Created, server::PeerJoined, server::Joined, server::Relay,
                            server::Closed, server::Error, server::Subscribed, server::Note>;
  Body body;

  template <typename T>
  const T* get() const {
    return std::get_if<T>(&body);
  }
  // What the test service writes; the client never sends these.
  std::string to_json() const;
};

// One whole JSON object (white space may follow). Duplicate members, integers outside their
// width, unknown tags and enumeration names fail with the JSON reader's text.
Expected<ServerMsg, std::string> decode_server_msg(std::string_view text);
// The test service reads what clients send with the same rules.
Expected<ClientMsg, std::string> decode_client_msg(std::string_view text);


}  // namespace marn::rendezvous
