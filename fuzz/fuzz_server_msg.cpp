// Whatever a pairing service sends decodes to a whole message or fails; a message that
// decodes writes itself as JSON that decodes to the same text again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "daemon/rendezvous/messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marn::rendezvous;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto msg = decode_server_msg(text);
  if (!msg.ok()) return 0;
  const std::string written = msg->to_json();
  auto again = decode_server_msg(written);
  if (!again.ok() || again->to_json() != written) std::abort();
  return 0;
}
