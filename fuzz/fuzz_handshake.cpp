// Whatever the other side of a code pairing sends fails with the handshake's error or is
// taken whole: its first message, its hello, and the final-message block inside a sealing
// that authenticates (sealed here, so the reader behind the tag is reached).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "daemon/rendezvous/handshake.h"

namespace {

using namespace marn;
using namespace marn::rendezvous;

const PairingCode& fixed_code() {
  static const PairingCode c = *PairingCode::parse("000042-ABC-DEF-GHC");
  return c;
}

void check_kind(const SignalError& e) {
  using K = SignalError::Kind;
  if (e.kind() != K::wrong_code && e.kind() != K::protocol) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> input(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      auto [joiner, m2] = JoinerHandshake::start(fixed_code());
      if (auto r = joiner.on_m1(input); !r) check_kind(r.error());
      break;
    }
    case 1: {
      auto [inviter, m1] = InviterHandshake::start(fixed_code());
      struct : LocalIdentity {
        DeviceId device_id() const override { return DeviceId(DeviceId::Bytes{1}); }
        SignalResult<std::array<std::uint8_t, 64>> sign(std::span<const std::uint8_t>) const override {
          return std::array<std::uint8_t, 64>{};
        }
      } identity;
      if (auto r = inviter.on_m2(input, {"x", "linux", {}}, identity); !r) check_kind(r.error());
      break;
    }
    case 2: {
      handshake::Hello hello{};
      std::copy_n(input.begin(), std::min(input.size(), hello.size()), hello.begin());
      const Secret<32> key;
      const std::array<std::uint8_t, 32> random{};
      const std::array<std::uint8_t, 16> nonce{};
      const Hash commitment{};
      const handshake::Hello own{};
      auto r = handshake::establish(PairingRole::inviter, {Hash{}, key, Cipher(key), Cipher(key)},
                                    {nonce, commitment, random, hello, random, own}, DeviceId());
      if (!r) check_kind(r.error());
      break;
    }
    default: {
      const Secret<32> key;
      Cipher send(key);
      Cipher receive(key);
      if (auto r = receive.open_final(send.seal(kKindFinal, input)); !r) check_kind(r.error());
      break;
    }
  }
  return 0;
}
