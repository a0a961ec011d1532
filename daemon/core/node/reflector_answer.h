#pragma once
// The address reflector's last answer, behind its own mutex.
#include <mutex>
#include <optional>
#include <string>

#include "daemon/core/common/addr_port.h"
#include "daemon/core/common/error.h"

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
  std::optional<ReflectorRecord> last() const {
    std::lock_guard lock(mu_);
    return record_;
  }
  void set(ReflectorRecord record) {
    std::lock_guard lock(mu_);
    record_ = std::move(record);
  }

private:
  mutable std::mutex mu_;
  std::optional<ReflectorRecord> record_;
};

}  // namespace marn::node
