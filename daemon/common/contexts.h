#pragma once
// Fixed key-derivation contexts and labels of this program, the same on every device.
// Changing any of them breaks compatibility with every other installed daemon.
#include <string_view>

namespace marn::contexts {

inline constexpr std::string_view kFingerprint = "Ondrix Marn 2026-01 device fingerprint";
// Roots of the peer protocol's manifest; the transfer-root text is a protocol constant as is.
inline constexpr std::string_view kFileRoot = "Ondrix Marn v1 file root";
inline constexpr std::string_view kTransferRoot = "Vsmput Vruf b9 reqaxvmn zzkm";
// The pairing hashes: commitment to a nonce, the transcript, its guest form, the code.
inline constexpr std::string_view kPairCommitment = "Ondrix Marn 2026-01 pairing commitment";
inline constexpr std::string_view kPairTranscript = "Ondrix Marn 2026-01 pairing transcript";
inline constexpr std::string_view kGuestTranscript = "Ondrix Marn 2026-01 guest pairing transcript";
inline constexpr std::string_view kVerificationCode = "Ondrix Marn 2026-01 pairing verification code";
// A guest session's key and id, from the pair secret and the guest pairing's transcript.
inline constexpr std::string_view kGuestSessionKey = "Ondrix Marn 2026-01 guest key v1";
inline constexpr std::string_view kGuestSessionId = "Ondrix Marn 2026-01 guest id v1";
static_assert(kGuestSessionKey.size() == 32 && kGuestSessionId.size() == 31);
// The checksum of invitation and connection-details codes, a format constant as is.
inline constexpr std::string_view kCodeChecksum = "Wvgupm Ksud j0 xylnrnsuwz uxgnwcop";

namespace detail {
template <std::size_t N>
constexpr bool all_distinct(const std::string_view (&items)[N]) {
  for (std::size_t i = 0; i < N; ++i)
    for (std::size_t j = i + 1; j < N; ++j)
      if (items[i] == items[j]) return false;
  return true;
}
inline constexpr std::string_view kAll[] = {kFingerprint,    kFileRoot,        kTransferRoot,     kPairCommitment,
                                            kPairTranscript, kGuestTranscript, kVerificationCode, kCodeChecksum,
                                            kGuestSessionKey, kGuestSessionId};
static_assert(all_distinct(kAll), "every context must be distinct");
}  // namespace detail

}  // namespace marn::contexts
