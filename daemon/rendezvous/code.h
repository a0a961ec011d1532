#pragma once
// The pairing code that one user reads off one screen and types into the other: the slot at
// the service and eight random symbols with a check symbol.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "daemon/rendezvous/crypto.h"
#include "daemon/rendezvous/errors.h"

namespace marn::rendezvous {

// Crockford's Base32: no I, L, O or U.
inline constexpr std::string_view kCodeAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
inline constexpr std::string_view kCodeLinkPrefix = "ondrix-marn:pair#";
inline constexpr std::uint32_t kSlotLimit = 1'000'000;

class PairingCode {
public:
  // The slot is below kSlotLimit; the symbols come from the system's random source.
  static PairingCode generate(std::uint32_t slot);
  // What a user typed: white space around it, lower case, spaces and "-" between groups,
  // I and L for one and O for zero, and the link form are all taken.
  static SignalResult<PairingCode> parse(std::string_view text);

  PairingCode(const PairingCode&) = default;
  PairingCode& operator=(const PairingCode&) = default;
  ~PairingCode() { wipe(std::span(reinterpret_cast<std::uint8_t*>(symbols_.data()), symbols_.size())); }

  std::uint32_t slot() const { return slot_; }
  std::string_view symbols() const { return {symbols_.data(), symbols_.size()}; }

  // "000042-ABC-DEF-GHc": six digits, then three groups of three, the check symbol last.
  std::string display() const;
  // "ondrix-marn:pair#000042ABCDEFGHc".
  std::string link() const;
  // The SPAKE2 password: label, six slot digits, eight symbols. Wipe it after use.
  SecretBuffer password() const;

private:
  PairingCode(std::uint32_t slot, const std::array<char, 8>& symbols) : slot_(slot), symbols_(symbols) {}
  std::uint32_t slot_;
  std::array<char, 8> symbols_;
};

namespace code {
// The slot as exactly six digits.
std::array<char, 6> slot_digits(std::uint32_t slot);
char check_char(std::uint32_t slot, std::string_view symbols);
}  // namespace code

}  // namespace marn::rendezvous
