#include "daemon/core/node/current_settings.h"

namespace marn::node {

store::Settings CurrentSettings::snapshot() const {
  std::lock_guard lock(mu_);
  return current_;
}

std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>> CurrentSettings::limits_bps() const {
  std::lock_guard lock(mu_);
  return {current_.send_limit_bps, current_.receive_limit_bps};
}

Result<CurrentSettings::Change> CurrentSettings::change(const Settle& settle) {
  std::lock_guard lock(mu_);
  store::Settings copy = current_;
  if (auto settled = settle(copy, current_); !settled) return std::move(settled).error();
  if (auto saved = copy.save(data_dir_); !saved) return std::move(saved).error();
  Change change{.previous = std::move(current_), .current = copy};
  current_ = std::move(copy);
  return change;
}

}  // namespace marn::node
