#pragma once
// Device ids and addresses for the trust tests: every byte of the id is n; 10.0.0.n.
#include <cstdint>

#include "daemon/common/addr_port.h"
#include "daemon/common/ids.h"

namespace marn::test {

inline DeviceId id_of(std::uint8_t n) {
  DeviceId::Bytes bytes{};
  bytes.fill(n);
  return DeviceId(bytes);
}

inline AddrPort addr(std::uint8_t n) { return AddrPort::v4({10, 0, 0, n}, 1); }

}  // namespace marn::test
