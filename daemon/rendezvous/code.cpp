/*
 * Makes, reads and writes pairing codes. A code begins either as a slot number with fresh random
 * symbols or as text a user typed, and both ways end in the same pair of slot and eight symbols,
 * from which the display form, the link and the password are built on demand. The check symbol is
 * not stored: it is computed again from slot and symbols, to judge typed text and to complete the
 * form shown.
 */
#include "daemon/rendezvous/code.h"

#include <sodium.h>

#include "daemon/base/constant_time.h"
#include "daemon/common/ids.h"
#include "daemon/rendezvous/labels.h"

namespace marn::rendezvous {

namespace code {

// Fills from the last digit backwards, so a small slot gets leading zeros: 42 gives 000042. A slot
// of 1,000,000 or more would lose its upper digits.
std::array<char, 6> slot_digits(std::uint32_t slot) {
  std::array<char, 6> out;
  for (std::size_t i = out.size(); i-- > 0; slot /= 10) out[i] = static_cast<char>('0' + slot % 10);
  return out;
}

// The parts are hashed without lengths between them, which stays unambiguous while callers pass
// exactly eight symbols. One wrong code in 32 still matches by chance, so this catches slips of
// typing and proves nothing more.
char check_char(std::uint32_t slot, std::string_view symbols) {
  const auto digits = slot_digits(slot);
  const Hash digest = [&] {
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    crypto_hash_sha256_update(&state, bytes_of(labels::kCodeCheck).data(), labels::kCodeCheck.size());
    crypto_hash_sha256_update(&state, reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size());
    crypto_hash_sha256_update(&state, bytes_of(symbols).data(), symbols.size());
    Hash h;
    crypto_hash_sha256_final(&state, h.data());
    return h;
  }();
  return kCodeAlphabet[digest[0] % 32];
}

}  // namespace code

PairingCode PairingCode::generate(std::uint32_t slot) {
  auto random = random_bytes<8>();
  std::array<char, 8> symbols;
  // Five bits pick one of 32 symbols, and the 256 byte values fall on them evenly: byte 43 gives
  // 43 & 31 = 11, the symbol B.
  for (std::size_t i = 0; i < symbols.size(); ++i) symbols[i] = kCodeAlphabet[random[i] & 31];
  wipe(random);
  return PairingCode(slot, symbols);
}

SignalResult<PairingCode> PairingCode::parse(std::string_view text) {
  text = trim_unicode_space(text);
  if (text.starts_with(kCodeLinkPrefix)) text.remove_prefix(kCodeLinkPrefix.size());
  constexpr std::size_t kRetained = 15;
  std::array<char, kRetained> kept{};
  std::size_t count = 0;
  // Wiped on every way out: it holds the symbols.
  struct WipeOnExit {
    std::array<char, kRetained>& buffer;
    ~WipeOnExit() { wipe(std::span(reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size())); }
  } wipe_kept{kept};
  for (char raw : text) {
    char c = raw;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == ' ' || c == '-') continue;
    // Look-alikes are mapped before the alphabet test, which would refuse them. U has no mapping
    // and makes the code invalid.
    if (c == 'I' || c == 'L') c = '1';
    if (c == 'O') c = '0';
    if (kCodeAlphabet.find(c) == std::string_view::npos) return SignalError(SignalError::Kind::invalid_code);
    // A sixteenth symbol must stop here, before it is written past the buffer.
    if (count == kRetained) return SignalError(SignalError::Kind::invalid_code);
    kept[count++] = c;
  }
  if (count != kRetained) return SignalError(SignalError::Kind::invalid_code);
  std::uint32_t slot = 0;
  for (std::size_t i = 0; i < 6; ++i) {
    if (kept[i] < '0' || kept[i] > '9') return SignalError(SignalError::Kind::invalid_code);
    slot = slot * 10 + static_cast<std::uint32_t>(kept[i] - '0');
  }
  std::array<char, 8> symbols;
  std::copy_n(kept.begin() + 6, symbols.size(), symbols.begin());
  const char check = code::check_char(slot, {symbols.data(), symbols.size()});
  if (!equal_constant_time(std::span(reinterpret_cast<const std::uint8_t*>(&check), 1),
                           std::span(reinterpret_cast<const std::uint8_t*>(&kept[14]), 1))) {
    wipe(std::span(reinterpret_cast<std::uint8_t*>(symbols.data()), symbols.size()));
    return SignalError(SignalError::Kind::invalid_code);
  }
  PairingCode parsed(slot, symbols);
  wipe(std::span(reinterpret_cast<std::uint8_t*>(symbols.data()), symbols.size()));
  return parsed;
}

std::string PairingCode::display() const {
  const auto digits = code::slot_digits(slot_);
  std::string out;
  out.reserve(18);
  out.append(digits.data(), digits.size());
  for (std::size_t i = 0; i < symbols_.size(); ++i) {
    // Dashes fall before symbols 0, 3 and 6, so the check symbol completes the third group.
    if (i % 3 == 0) out.push_back('-');
    out.push_back(symbols_[i]);
  }
  out.push_back(code::check_char(slot_, symbols()));
  return out;
}

std::string PairingCode::link() const {
  std::string shown = display();
  std::string out(kCodeLinkPrefix);
  out.reserve(kCodeLinkPrefix.size() + 15);
  for (char c : shown)
    if (c != '-') out.push_back(c);
  wipe(std::span(reinterpret_cast<std::uint8_t*>(shown.data()), shown.size()));
  return out;
}

SecretBuffer PairingCode::password() const {
  const auto digits = code::slot_digits(slot_);
  // Sized in full at once, so the vector never reallocates and leaves an unwiped copy behind.
  SecretBuffer sized(labels::kPassword.size() + digits.size() + symbols_.size());
  std::size_t at = 0;
  for (std::string_view part : {labels::kPassword, std::string_view(digits.data(), digits.size()), symbols()}) {
    std::copy(part.begin(), part.end(), sized.data() + at);
    at += part.size();
  }
  return sized;
}

}  // namespace marn::rendezvous
