/*
 * Builds and judges the greetings that open a session. The opening side sends make_hello; the
 * answering side passes the first message through expect_hello and choose_version, and has
 * make_hello_ack or make_error for its reply. The opening side then gives that reply to
 * judge_hello_answer. Either greeting ends up as a PeerHello, and no state is kept between the
 * steps.
 */
#include "daemon/core/wire/session.h"

#include <algorithm>

#include "daemon/core/store/settings.h"

namespace marn::wire {

std::vector<std::string> local_capabilities() { return {"resume", "forget", "pause", "text", "guest", "withdraw"}; }

std::vector<std::string> legacy_capabilities() { return {"resume", "forget"}; }

std::string clean_os(std::string_view os) {
  for (std::string_view known : {"windows", "macos", "linux"})
    if (os == known) return std::string(known);
  return "unknown";
}

namespace {

// Shared by both greetings, so a peer is recorded the same way whichever side opened the session.
// Name and os are normalised here; capabilities stay unfiltered.
PeerHello make_peer_hello(const std::string& name, const std::string& os, const std::vector<std::string>& capabilities,
                          const DeviceId& peer) {
  PeerHello out;
  auto cleaned = store::settings::sanitize_device_name(name);
  out.device_name = cleaned ? std::move(*cleaned) : peer.short_id();
  out.os = clean_os(os);
  out.capabilities = capabilities;
  return out;
}

}  // namespace

PeerHello PeerHello::from(const Msg::Hello& hello, const DeviceId& peer) {
  return make_peer_hello(hello.device_name, hello.os, hello.capabilities, peer);
}

PeerHello PeerHello::from(const Msg::HelloAck& ack, const DeviceId& peer) {
  return make_peer_hello(ack.device_name, ack.os, ack.capabilities, peer);
}

bool PeerHello::has_capability(std::string_view name) const {
  return std::find(capabilities.begin(), capabilities.end(), name) != capabilities.end();
}

bool PeerHello::can_resume() const { return has_capability("resume"); }

Msg make_hello(std::string device_name, std::vector<std::string> capabilities, Intent intent) {
  // Lowest and highest version are the same, so the peer can accept only this one.
  return Msg::Hello{kProtocolVersion,      kProtocolVersion,        std::move(device_name),
                    std::string(kLocalOs), std::move(capabilities), intent};
}

Msg make_hello_ack(std::string device_name, std::vector<std::string> capabilities) {
  return Msg::HelloAck{kProtocolVersion, std::move(device_name), std::string(kLocalOs), std::move(capabilities)};
}

Msg make_error(const MarnError& error) { return Msg::Error{error.code, error.message}; }

Result<Msg::Hello> expect_hello(const Msg& first) {
  if (const auto* hello = first.get<Msg::Hello>()) return *hello;
  return MarnError::protocol("expected hello");
}

Result<std::uint32_t> choose_version(const Msg::Hello& hello) {
  // The overlap of the peer's range with our single version. With version 1 here, a peer offering
  // 1 to 3 gives low 1 and high 1; one offering 2 to 3 gives low 2 and high 1, which fails. A
  // reversed range fails too.
  const std::uint32_t low = std::max(hello.version_min, kProtocolVersion);
  const std::uint32_t high = std::min(hello.version_max, kProtocolVersion);
  if (low > high) return MarnError::make(ErrorCode::version_unsupported, "no common protocol version");
  // Low is never below our version and high never above it, so an overlap can only be that
  // version.
  return kProtocolVersion;
}

Result<PeerHello> judge_hello_answer(const Msg& answer, const DeviceId& peer) {
  if (const auto* ack = answer.get<Msg::HelloAck>()) {
    // Our hello offered one version, so an ack naming another is refused before its greeting is
    // kept.
    if (ack->version != kProtocolVersion)
      return MarnError::make(ErrorCode::version_unsupported, "the other device chose an unknown protocol version");
    return PeerHello::from(*ack, peer);
  }
  if (const auto* error = answer.get<Msg::Error>()) return MarnError::make(error->code, error->message);
  return MarnError::protocol("unexpected answer to hello");
}

MarnError hello_answer_timeout() { return MarnError::make(ErrorCode::timeout, "the other device did not answer"); }

MarnError no_hello_timeout() { return MarnError::make(ErrorCode::timeout, "no hello"); }

}  // namespace marn::wire
