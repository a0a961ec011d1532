#pragma once
// The address reflector's last answer, set and read only on the node's event loop.
#include <optional>
#include <string>

#include "daemon/common/addr_port.h"
#include "daemon/common/error.h"

namespace marn::node {

// "asking", "answered" or "no_answer".
struct ReflectorRecord {
  std::string state;
  std::optional<AddrPort> public_address;
  std::optional<MarnError> error;
};

class ReflectorAnswer {
public:
  // None before the first ask.
  std::optional<ReflectorRecord> last() const { return record_; }
  void set(ReflectorRecord record) { record_ = std::move(record); }

private:
  std::optional<ReflectorRecord> record_;
};

}  // namespace marn::node
