#pragma once
// The connection step of every send to a paired device: an open connection offered to it
// (one that served an earlier session, or the device's held link), else a dial of its
// addresses, and the transfer session on whichever carries it (Reach::connect_for_send).
#include <functional>

#include "daemon/common/addr_port.h"
#include "daemon/core/session/session.h"
#include "daemon/quic/connection.h"

namespace marn::reach {

// An open session with a paired device, intent "transfer".
struct SendSession {
  quic::Connection connection;
  session::Session session;    // the stream's two halves and the peer's hello
  bool shared = false;     // on the connection the caller offered, not one of its own
  bool withdraws = false;  // the peer takes a sender's withdrawal, as this node is set to speak
};

// What the transfer learns of the step while it runs: the connection that is to carry it,
// before the session is asked for (so that a cancel closes it), and that an offered one did
// not carry it after all.
struct SendConnectionWatch {
  std::function<void(const quic::Connection&, AddrPort)> carried_by;
  std::function<void()> let_go;
};

}  // namespace marn::reach
