// Whatever a peer sends decodes to a whole message or fails with `protocol`; a message that
// decodes encodes to compact JSON that decodes back to the same message. Decoded messages
// then go through the receiving side's checks, which must not trip on any of them either.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "daemon/core/wire/manifest.h"
#include "daemon/core/wire/message.h"
#include "daemon/core/wire/offer.h"

namespace {

using namespace marn;
using namespace marn::wire;

void check_as_receiver(const Msg& msg) {
  if (msg.is<Msg::Offer>()) (void)expect_offer(msg);
  if (const auto* end = msg.get<Msg::TransferEnd>()) (void)read_transfer_root(*end);
  if (const auto* batch = msg.get<Msg::OfferEntries>()) {
    const auto count = static_cast<std::uint32_t>(batch->entries.size());
    OfferCollector collector(Msg::Offer{"", count, 0, 0, false, {}, {}, {}});
    if (collector.feed(msg).ok()) (void)collector.feed(Msg::OfferEnd{});
    (void)manifest::validate_entries(batch->entries, true);
    TransferRoot root;
    for (const auto& e : batch->entries) root.add(e, manifest::Root{});
    (void)root.finish();
    (void)judge_offer_answer(Msg::OfferAnswer{true, count / 2, false}, true, batch->entries);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto msg = decode_msg(body);
  if (!msg.ok()) {
    if (msg.error().code != ErrorCode::protocol || !msg.error().message.starts_with(kUnreadableMessage)) std::abort();
    return 0;
  }
  auto text = encode_msg(*msg);
  if (!text.ok()) std::abort();  // what decoded is valid UTF-8, so it always encodes
  auto again = decode_msg(*text);
  if (!again.ok() || !(*again == *msg)) std::abort();
  auto text2 = encode_msg(*again);
  if (!text2.ok() || *text2 != *text) std::abort();
  check_as_receiver(*msg);
  return 0;
}
