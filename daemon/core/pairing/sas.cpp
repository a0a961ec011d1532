/*
 * Derives the values that two pairing devices compare, and the digits a person reads. The hashes
 * go through derive, each with its own context constant and order of parts. The transcript is the
 * input to both the guest transcript and the verification code, so a difference in the exporter,
 * an id or a nonce carries through to them.
 */
#include "daemon/core/pairing/sas.h"

#include <cstring>
#include <initializer_list>
#include <span>

#include <sodium.h>

#include "daemon/base/big_endian.h"
#include "daemon/base/blake3.h"
#include "daemon/common/contexts.h"
#include "daemon/platform/secret_bytes.h"

namespace marn::pairing::sas {
namespace {

// Key derivation over the parts laid end to end.
Bytes32 derive(std::string_view context, std::initializer_list<std::span<const std::uint8_t>> parts) {
  auto hasher = blake3::Hasher::derive_key(context);
  // No length or separator goes between parts, so their boundaries are not hashed; callers must
  // keep sizes and order fixed.
  for (auto part : parts) hasher.update(part);
  return hasher.finalize();
}

}  // namespace

Bytes32 commitment(const Bytes32& joiner_nonce, const DeviceId& joiner, const DeviceId& inviter) {
  return derive(contexts::kPairCommitment, {joiner_nonce, joiner.bytes(), inviter.bytes()});
}

Bytes32 transcript_hash(const Bytes32& exporter, const DeviceId& joiner, const DeviceId& inviter,
                        const Bytes32& joiner_nonce, const Bytes32& inviter_nonce) {
  return derive(contexts::kPairTranscript, {exporter, joiner.bytes(), inviter.bytes(), joiner_nonce, inviter_nonce});
}

Bytes32 guest_transcript(const Bytes32& transcript) { return derive(contexts::kGuestTranscript, {transcript}); }

std::string verification_code(const Bytes32& transcript, const DeviceId& inviter, const DeviceId& joiner) {
  Bytes32 h = derive(contexts::kVerificationCode, {transcript, inviter.bytes(), joiner.bytes()});
  const std::uint64_t n = load_be64(h.data());
  secure_zero(h.data(), h.size());
  std::string code(6, '0');
  std::uint64_t c = n % 1'000'000;
  // Fills from the last digit back, i going from 5 to 0: n = 5000042 leaves c = 42 and gives
  // "000042".
  for (std::size_t i = 6; i-- > 0; c /= 10) code[i] = static_cast<char>('0' + c % 10);
  return code;
}

std::string display(std::string_view code) {
  if (code.size() != 6) return std::string(code);
  std::string out(code.substr(0, 3));
  out += ' ';
  out += code.substr(3);
  return out;
}

}  // namespace marn::pairing::sas
