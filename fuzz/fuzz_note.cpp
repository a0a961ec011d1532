// A note from a peer or a hostile service opens whole or fails with the note's errors. Two
// ways in: the bytes as received (stopped by the tag), and the bytes as the plaintext of a
// note sealed with the right key, so that the reader behind the tag is reached.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "daemon/rendezvous/labels.h"
#include "daemon/rendezvous/mailbox.h"

namespace {

using namespace marn;
using namespace marn::rendezvous;

DeviceId id_of(std::uint8_t b) {
  DeviceId::Bytes bytes{};
  bytes[0] = b;
  return DeviceId(bytes);
}

const std::array<std::uint8_t, 32> kSecret{7};

// Seals plain for the receiver of derive(secret, 2, 1), as its peer would.
Bytes seal_for_receiver(std::span<const std::uint8_t> plain, const MailboxId& inbox) {
  const Secret<32> prk = hkdf_extract(bytes_of(labels::kSignalContext), kSecret);
  std::array<std::uint8_t, 32> key;
  hkdf_expand(prk, {bytes_of(labels::kSealing), id_of(2).bytes(), id_of(1).bytes()}, key);
  std::array<std::uint8_t, 58> ad;
  std::copy(labels::kNote.begin(), labels::kNote.end(), ad.begin());
  std::copy(inbox.bytes.begin(), inbox.bytes.end(), ad.begin() + labels::kNote.size());
  Bytes note(24 + plain.size() + 16, 0);
  unsigned long long written = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(note.data() + 24, &written, plain.data(), plain.size(), ad.data(),
                                             ad.size(), nullptr, note.data(), key.data());
  return note;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  PairLink link = PairLink::derive(kSecret, id_of(2), id_of(1));
  auto raw = link.open_value({data, size});
  if (raw) std::abort();  // no input forges the tag
  auto opened = link.open_value(seal_for_receiver({data, size}, link.inbox()));
  if (!opened) {
    const auto kind = opened.error().kind();
    if (kind != SignalError::Kind::protocol) std::abort();
    return 0;
  }
  // What opened seals again and opens on a fresh link to the same value.
  PairLink sender = PairLink::derive(kSecret, id_of(1), id_of(2));
  PairLink fresh = PairLink::derive(kSecret, id_of(2), id_of(1));
  auto again = sender.seal_value(*opened, 1);
  // Written compactly, a body that fitted still fits.
  if (!again) std::abort();
  auto back = fresh.open_value(*again);
  if (!back || !(*back == *opened)) std::abort();
  return 0;
}
