#pragma once
// The short texts users copy between computers: a pairing invitation ("marn1."), a guest
// invitation ("marnguest1.", a pairing invitation under another kind) and the connection
// details of a paired device ("marnc1."). One layout for all: the kind, a dot,
// the record's compact JSON in base64url, a dot and a checksum that catches a code cut short
// or mistyped. Readers drop all white space first, so a code broken over lines still reads.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/common/addr_port.h"
#include "daemon/common/ids.h"
#include "daemon/common/result.h"
#include "daemon/common/text_bounds.h"

namespace marn::invite {

inline constexpr std::size_t kMaxAddresses = 16;
inline constexpr std::size_t kMaxNameChars = bounds::kNameChars;

struct Invitation {
  DeviceId k;               // the inviting device
  std::string n;            // its name
  std::vector<AddrPort> a;  // where it accepts connections, 1 to 16
  std::uint64_t e = 0;      // Unix seconds from which the invitation is refused

  // "marn1.<payload>.<checksum>". Cannot fail.
  std::string encode() const;
  // A pairing invitation only; `now` in Unix seconds. Every failure is invalid_request with
  // the text of the first check that failed.
  static Result<Invitation> parse(std::string_view text, std::uint64_t now);

  bool operator==(const Invitation&) const = default;
};

struct ConnectionDetails {
  DeviceId k;               // the device that made them
  std::string n;            // its name
  std::vector<AddrPort> a;  // its current addresses, 1 to 16, none unspecified
  std::uint64_t t = 0;      // Unix seconds when made; never checked

  // "marnc1.<payload>.<checksum>". Cannot fail.
  std::string encode() const;
  // Every failure is invalid_request with the text of the first check that failed.
  static Result<ConnectionDetails> parse(std::string_view text);

  bool operator==(const ConnectionDetails&) const = default;
};

// The guest form of a pairing invitation's text: only the kind changes, since the checksum
// covers the payload alone.
std::string guest_invitation(std::string_view pairing_text);
// The pairing invitation inside a guest invitation as typed, for Invitation::parse: white
// space dropped, the kind swapped back. invalid_request when it does not start as a guest
// invitation.
Result<std::string> pairing_text_of_guest(std::string_view typed);

// 8 lower-case hexadecimal characters over the payload's JSON bytes.
std::string checksum(std::span<const std::uint8_t> json);

}  // namespace marn::invite
