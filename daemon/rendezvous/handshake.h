#pragma once
// The code-pairing handshake: SPAKE2 turns the short code into strong keys, then each side
// proves its device key with a signed hello, the code's creator committing to its hello
// before it sees the other's. Plain state machines: the client carries their messages.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "daemon/common/addr_port.h"
#include "daemon/common/final_msg.h"
#include "daemon/common/ids.h"
#include "daemon/rendezvous/code.h"
#include "daemon/rendezvous/crypto.h"
#include "daemon/rendezvous/errors.h"
#include "daemon/rendezvous/messages.h"
#include "daemon/rendezvous/spake2.h"

namespace marn::rendezvous {

enum class PairingRole : std::uint8_t { inviter, joiner };

// Sealed message kinds.
inline constexpr std::uint8_t kKindM3 = 3, kKindM4 = 4, kKindM5 = 5, kKindFinal = 6;

// One direction of sealing: ChaCha20-Poly1305 with the message counter as nonce and the kind
// byte as associated data. The counter moves on every seal and every successful open only.
class Cipher {
public:
  explicit Cipher(const Secret<32>& key) : key_(key) {}

  // Kind byte, ciphertext, tag.
  Bytes seal(std::uint8_t kind, std::span<const std::uint8_t> plaintext);
  // Empty input, another kind or a failed tag: wrong_code, counter unchanged.
  SignalResult<SecretBuffer> open(std::uint8_t kind, std::span<const std::uint8_t> sealed);

  // A 64-byte block: JSON length, the JSON, zeros; sealed as kind 6. 81 bytes.
  Bytes seal_final(const FinalMsg& message);
  SignalResult<FinalMsg> open_final(std::span<const std::uint8_t> sealed);

  std::uint64_t counter() const { return counter_; }

private:
  Secret<32> key_;
  std::uint64_t counter_ = 0;
};

// What the handshake needs of the device identity.
class LocalIdentity {
public:
  virtual ~LocalIdentity() = default;
  virtual DeviceId device_id() const = 0;
  // identity_key when the key cannot be used.
  virtual SignalResult<std::array<std::uint8_t, 64>> sign(std::span<const std::uint8_t> message) const = 0;
};

// This device as its hello announces it.
struct HelloInput {
  std::string name;
  std::string system;
  std::vector<AddrPort> addresses;  // at most 8
};

struct Established {
  DeviceId peer;
  std::string name;
  std::string system;  // "windows", "macos", "linux" or "unknown"
  std::vector<AddrPort> addresses;
  std::array<std::uint8_t, 16> nonce{};
  Hash final_transcript{};
  Secret<32> signaling_secret;
  Cipher send;
  Cipher receive;
  PairingRole role = PairingRole::inviter;
};

namespace handshake {

inline constexpr std::size_t kHelloSize = 544;
inline constexpr std::size_t kLargestBody = 478;
inline constexpr std::size_t kMostAddresses = 8;
inline constexpr std::size_t kM1Size = 51;
inline constexpr std::size_t kM2Size = 35;
inline constexpr std::size_t kRevealSize = 32 + kHelloSize;  // R and the hello, inside M4 and M5
using Hello = std::array<std::uint8_t, kHelloSize>;

// Derived once both SPAKE2 messages are known.
struct Keys {
  Hash transcript{};  // T
  Secret<32> prk;     // kept for the signaling secret
  Cipher to_joiner;
  Cipher to_inviter;
};

// T and the keys of both directions, once SPAKE2 finishes on the other side's message;
// wrong_code when it cannot.
SignalResult<Keys> derive_keys(const Spake2& spake, std::uint32_t slot, std::span<const std::uint8_t> m1,
                               std::span<const std::uint8_t> m2, std::span<const std::uint8_t> theirs);
// C: what the inviter commits to in M3 and reveals in M5.
Hash commitment(const Hash& transcript, std::span<const std::uint8_t> random, std::span<const std::uint8_t> hello);

// 1 to 64 Unicode scalar values, no control characters (C0, DEL, C1).
bool valid_name(std::string_view name);
Bytes proof_message(PairingRole role, const Hash& transcript, std::span<const std::uint8_t> body);
SignalResult<Hello> build_hello(PairingRole role, const Hash& transcript, const HelloInput& input,
                                const LocalIdentity& identity);

struct Reveals {
  const std::array<std::uint8_t, 16>& nonce;
  const Hash& commitment;
  std::span<const std::uint8_t, 32> joiner_random;
  std::span<const std::uint8_t, kHelloSize> joiner_hello;
  std::span<const std::uint8_t, 32> inviter_random;
  std::span<const std::uint8_t, kHelloSize> inviter_hello;
};
// Checks the other side's hello and builds the result; the keys go with it.
SignalResult<Established> establish(PairingRole role, Keys keys, const Reveals& reveals, const DeviceId& own_id);

}  // namespace handshake

class InviterHandshake {
public:
  // The state and M1.
  static std::pair<InviterHandshake, Bytes> start(const PairingCode& code);
  // M3.
  SignalResult<Bytes> on_m2(std::span<const std::uint8_t> m2, const HelloInput& hello, const LocalIdentity& identity);
  // M5 and the result.
  SignalResult<std::pair<Bytes, Established>> on_m4(std::span<const std::uint8_t> m4);

private:
  InviterHandshake(std::uint32_t slot, std::span<const std::uint8_t> password);

  std::uint32_t slot_;
  std::array<std::uint8_t, 16> nonce_{};
  Secret<32> random_;
  std::optional<Spake2> spake_;
  Bytes m1_;
  std::optional<handshake::Keys> keys_;
  handshake::Hello hello_{};
  Hash commitment_{};
  DeviceId own_id_;
};

class JoinerHandshake {
public:
  // The state and M2.
  static std::pair<JoinerHandshake, Bytes> start(const PairingCode& code);
  SignalResult<void> on_m1(std::span<const std::uint8_t> m1);
  // M4.
  SignalResult<Bytes> on_m3(std::span<const std::uint8_t> m3, const HelloInput& hello, const LocalIdentity& identity);
  SignalResult<Established> on_m5(std::span<const std::uint8_t> m5);

private:
  JoinerHandshake(std::uint32_t slot, std::span<const std::uint8_t> password);

  std::uint32_t slot_;
  std::array<std::uint8_t, 16> nonce_{};
  Secret<32> random_;
  std::optional<Spake2> spake_;
  Bytes m2_;
  std::optional<handshake::Keys> keys_;
  std::optional<Hash> commitment_;
  handshake::Hello hello_{};
  DeviceId own_id_;
};

}  // namespace marn::rendezvous
