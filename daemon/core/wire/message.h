#pragma once
// Peer messages: the 20 kinds two daemons exchange on their session streams, and their codec.
// A message is a JSON object tagged by "t"; the array form (the name, then the member values)
// is read but never written.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "daemon/common/error.h"
#include "daemon/common/final_msg.h"
#include "daemon/common/result.h"
#include "daemon/core/identity/entry_path.h"
#include "daemon/core/records/transfer.h"
#include "daemon/core/wire/manifest.h"

namespace marn::wire {

// How a pairing was entered; shared by the pairing messages, the pairing code and its events.

// Why the opening side made a connection.
enum class Intent : std::uint8_t { pair, transfer, connect, guest };
inline constexpr std::array<std::string_view, 4> kIntentNames = {"pair", "transfer", "connect", "guest"};

// The kinds, one record each; spelled Msg::Hello and so on. They stand outside Msg so that
// they are complete (and default-constructible) where Msg names them.
namespace msg {

// Session.
struct Hello {
  std::uint32_t version_min = 0;
  std::uint32_t version_max = 0;
  std::string device_name;
  std::string os;
  std::vector<std::string> capabilities;
  Intent intent = Intent::pair;
  bool operator==(const Hello&) const = default;
};
struct HelloAck {
  std::uint32_t version = 0;
  std::string device_name;
  std::string os;
  std::vector<std::string> capabilities;
  bool operator==(const HelloAck&) const = default;
};
struct Error {
  ErrorCode code = ErrorCode::internal;
  std::string message;
  bool operator==(const Error&) const = default;
};

// Pairing and guest sessions. Hex members are checked by the code that uses them.
struct PairRequest {
  std::string commitment;
  std::optional<identity::EntryPath> entry;
  bool operator==(const PairRequest&) const = default;
};
struct PairResponse {
  std::string nonce;
  bool operator==(const PairResponse&) const = default;
};
struct PairReveal {
  std::string nonce;
  bool operator==(const PairReveal&) const = default;
};
// The final messages: "decision", "confirm", "pair_cancel", "pair_guest".
using Decision = final_msg::Decision;
using Confirm = final_msg::Confirm;
using PairCancel = final_msg::Cancel;
using PairGuest = final_msg::Guest;
struct GuestLink {
  std::string session;
  std::string proof;
  bool operator==(const GuestLink&) const = default;
};
struct GuestEnd {
  bool operator==(const GuestEnd&) const = default;
};

// Transfers. Ids and roots are checked by the transfer code that uses them.
struct Offer {
  std::string transfer_id;
  std::uint32_t entry_count = 0;
  std::uint64_t total_bytes = 0;
  std::uint32_t revision = 0;
  bool resumable = false;
  std::optional<records::TransferKind> content;  // no value: files
  std::optional<records::Origin> origin;
  std::optional<std::string> text_hint;
  bool operator==(const Offer&) const = default;
};
struct OfferEntries {
  std::vector<Entry> entries;
  bool operator==(const OfferEntries&) const = default;
};
struct OfferEnd {
  bool operator==(const OfferEnd&) const = default;
};
struct OfferAnswer {
  bool accepted = false;
  std::optional<std::uint32_t> resume_from;
  bool complete = false;  // written only when true
  bool operator==(const OfferAnswer&) const = default;
};
struct ResumeAt {
  std::uint32_t file_index = 0;
  std::uint32_t chunk = 0;
  bool operator==(const ResumeAt&) const = default;
};
struct Forget {
  std::vector<std::string> transfer_ids;
  bool operator==(const Forget&) const = default;
};
struct TransferEnd {
  std::string transfer_root;
  bool operator==(const TransferEnd&) const = default;
};
struct TransferResult {
  bool ok = false;
  bool operator==(const TransferResult&) const = default;
};

}  // namespace msg

struct Msg {
  using Hello = msg::Hello;
  using HelloAck = msg::HelloAck;
  using Error = msg::Error;
  using PairRequest = msg::PairRequest;
  using PairResponse = msg::PairResponse;
  using PairReveal = msg::PairReveal;
  using Decision = msg::Decision;
  using Confirm = msg::Confirm;
  using PairCancel = msg::PairCancel;
  using PairGuest = msg::PairGuest;
  using GuestLink = msg::GuestLink;
  using GuestEnd = msg::GuestEnd;
  using Offer = msg::Offer;
  using OfferEntries = msg::OfferEntries;
  using OfferEnd = msg::OfferEnd;
  using OfferAnswer = msg::OfferAnswer;
  using ResumeAt = msg::ResumeAt;
  using Forget = msg::Forget;
  using TransferEnd = msg::TransferEnd;
  using TransferResult = msg::TransferResult;

  // The alternatives in kind order: the index is the kind's position in kMsgKindNames.
  using Body = std::variant<Hello, HelloAck, Error, PairRequest, PairResponse, PairReveal, Decision, Confirm,
                            PairCancel, PairGuest, GuestLink, GuestEnd, Offer, OfferEntries, OfferEnd, OfferAnswer,
                            ResumeAt, Forget, TransferEnd, TransferResult>;

  Body body;

  template <typename Kind>
  requires std::is_constructible_v<Body, Kind&&> Msg(Kind&& kind) : body(std::forward<Kind>(kind)) {}

  template <typename Kind>
  const Kind* get() const {
    return std::get_if<Kind>(&body);
  }
  template <typename Kind>
  bool is() const {
    return std::holds_alternative<Kind>(body);
  }
  // The value of "t".
  std::string_view kind_name() const;

  bool operator==(const Msg&) const = default;
};

inline constexpr std::size_t kMsgKindCount = 20;
static_assert(std::variant_size_v<Msg::Body> == kMsgKindCount);
inline constexpr std::array<std::string_view, kMsgKindCount> kMsgKindNames = {
    "hello",     "hello_ack",    "error",      "pair_request", "pair_response", "pair_reveal",     "decision",
    "confirm",   "pair_cancel",  "pair_guest", "guest_link",   "guest_end",     "offer",           "offer_entries",
    "offer_end", "offer_answer", "resume_at",  "forget",       "transfer_end",  "transfer_result",
};

// Compact JSON, "t" first, members in their order, absent optionals left out. Fails only
// when the JSON writer refuses a value (a text that is not UTF-8): `internal` with its text.
Result<std::string> encode_msg(const Msg& msg);

inline constexpr std::string_view kUnreadableMessage = "unreadable message: ";

// Exactly one JSON value, white space around it allowed; never yields part of a message.
// A failure is `protocol` with kUnreadableMessage and the decoder's text: faults of the
// envelope end with " at line L column C", faults of a kind's members carry no position.
Result<Msg> decode_msg(std::string_view body);

}  // namespace marn::wire
