#pragma once
// Fixed labels of the pairing-service client, the same on every device. Changing any of
// them breaks pairing and meetings with every other installed daemon.
#include <cstddef>
#include <string_view>

#include "daemon/common/contexts.h"

namespace marn::rendezvous::labels {

// The check symbol of a pairing code.
inline constexpr std::string_view kCodeCheck = "ondrix-marn/pair/v1/code-check";
// The first bytes of a code's SPAKE2 password; the zero byte ends the label.
inline constexpr std::string_view kPassword{"Ondrix Marn pairing pw 1\0", 25};

// The code-pairing handshake.
inline constexpr std::string_view kSpakeIdInviter = "ondrix-marn/pair/v1/inviter";
inline constexpr std::string_view kSpakeIdJoiner = "ondrix-marn/pair/v1/joiner";
inline constexpr std::string_view kPakeTranscript = "ondrix-marn/pair/v1/pake-transcript";
inline constexpr std::string_view kKeyInviterToJoiner = "ondrix-marn/pair/v1/key inviter to joiner";
inline constexpr std::string_view kKeyJoinerToInviter = "ondrix-marn/pair/v1/key joiner to inviter";
inline constexpr std::string_view kCommitment = "ondrix-marn/pair/v1/commitment";
inline constexpr std::string_view kIdentityProof = "ondrix-marn/pair/v1/identity-proof";
inline constexpr std::string_view kFinalTranscript = "ondrix-marn/pair/v1/final-hash";
inline constexpr std::string_view kSignalingSecret = "ondrix-marn/pair/v1/signaling-secret";
inline constexpr char kRoleInviter = 'I';
inline constexpr char kRoleJoiner = 'J';

// Mailbox links and their notes.
inline constexpr std::string_view kSignalContext = "ondrix-marn/signal/v1";
inline constexpr std::string_view kMailbox = "mailbox";
inline constexpr std::string_view kSealing = "seal";
inline constexpr std::string_view kNote = "ondrix-marn/signal/v1/note";

static_assert(kCodeCheck.size() == 30);
static_assert(kPassword.size() == 25 && kPassword.back() == '\0');
static_assert(kSpakeIdInviter.size() == 27 && kSpakeIdJoiner.size() == 26);
static_assert(kPakeTranscript.size() == 35);
static_assert(kKeyInviterToJoiner.size() == 41 && kKeyJoinerToInviter.size() == 41);
static_assert(kCommitment.size() == 30 && kIdentityProof.size() == 34);
static_assert(kFinalTranscript.size() == 30 && kSignalingSecret.size() == 36);
static_assert(kSignalContext.size() == 21 && kMailbox.size() == 7 && kSealing.size() == 4 && kNote.size() == 26);
static_assert(kRoleInviter != kRoleJoiner);

namespace detail {
inline constexpr std::string_view kAll[] = {
    kCodeCheck,  kPassword,      kSpakeIdInviter,  kSpakeIdJoiner,    kPakeTranscript, kKeyInviterToJoiner,
    kKeyJoinerToInviter, kCommitment, kIdentityProof, kFinalTranscript, kSignalingSecret, kSignalContext,
    kMailbox,    kSealing,       kNote};
static_assert(contexts::detail::all_distinct(kAll), "every label must be distinct");
}  // namespace detail

}  // namespace marn::rendezvous::labels
