#pragma once
// Opening a session: the hello a daemon sends, how the answering side judges it, how the
// opening side judges the answer, and what each side keeps of its peer's greeting. The stream
// work and the time limits around these steps are the node's.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/common/ids.h"
#include "daemon/common/result.h"
#include "daemon/common/version.h"
#include "daemon/core/wire/message.h"

namespace marn::wire {

// The operating system this daemon announces.
inline constexpr std::string_view kLocalOs = "linux";
// How long the opening side waits for the answer to its hello.
inline constexpr std::chrono::seconds kHelloAnswerLimit{10};

// "resume", "forget", "pause", "text", "guest", "withdraw".
std::vector<std::string> local_capabilities();
// "resume", "forget": what a node in its legacy mode announces.
std::vector<std::string> legacy_capabilities();

// "windows", "macos" and "linux" as they are; anything else "unknown" (letter case counts).
std::string clean_os(std::string_view os);

// What a daemon keeps of its peer's hello or hello_ack.
struct PeerHello {
  std::string device_name;                // cleaned; the peer's short id when nothing is left
  std::string os;                         // through clean_os
  std::vector<std::string> capabilities;  // as received, in order

  static PeerHello from(const Msg::Hello& hello, const DeviceId& peer);
  static PeerHello from(const Msg::HelloAck& ack, const DeviceId& peer);

  bool can_resume() const;
  // Exact, case-sensitive comparison; unknown names have no effect.
  bool has_capability(std::string_view name) const;

  bool operator==(const PeerHello&) const = default;
};

// The opening side's hello: versions 1 to 1 and this system's os.
Msg make_hello(std::string device_name, std::vector<std::string> capabilities, Intent intent);
// The answering side's acceptance, version 1.
Msg make_hello_ack(std::string device_name, std::vector<std::string> capabilities);
// An error told to the peer: its code and message (never a path).
Msg make_error(const MarnError& error);

// Answering side: the first message must be a hello (`protocol` "expected hello").
Result<Msg::Hello> expect_hello(const Msg& first);
// Answering side: the version rule. A hello without a common version fails with
// `version_unsupported` "no common protocol version", which is also the "error" to answer.
Result<std::uint32_t> choose_version(const Msg::Hello& hello);

// Opening side: the answer to its hello. A hello_ack of version 1 gives the peer's greeting;
// another version, an "error" (the peer's code and message) or any other kind fail.
Result<PeerHello> judge_hello_answer(const Msg& answer, const DeviceId& peer);

// The opening side heard nothing within kHelloAnswerLimit.
MarnError hello_answer_timeout();
// The answering side got no first message within its own limit.
MarnError no_hello_timeout();

}  // namespace marn::wire
