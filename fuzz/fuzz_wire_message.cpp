// Whatever a peer sends decodes to a whole message or fails with `protocol`; a message that
// decodes encodes to compact JSON that decodes back to the same message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "daemon/core/wire_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marn::wire;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto msg = decode_msg(body);
  if (!msg.ok()) {
    if (msg.error().code != marn::ErrorCode::protocol ||
        !msg.error().message.starts_with(kUnreadableMessage))
      std::abort();
    return 0;
  }
  auto text = encode_msg(*msg);
  if (!text.ok()) std::abort();  // decoded text is valid UTF-8, so it always encodes
  auto again = decode_msg(*text);
  if (!again.ok() || !(*again == *msg)) std::abort();
  auto text2 = encode_msg(*again);
  if (!text2.ok() || *text2 != *text) std::abort();
  return 0;
}
