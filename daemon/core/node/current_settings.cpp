/*
 * Changes the settings in two steps: settled builds a candidate and leaves the current ones alone,
 * then commit swaps it in.
 */
#include "daemon/core/node/current_settings.h"

namespace marn::node {

store::Settings CurrentSettings::snapshot() const {
  return current_;
}

std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>> CurrentSettings::limits_bps() const {
  return {current_.send_limit_bps, current_.receive_limit_bps};
}

Result<store::Settings> CurrentSettings::settled(const Settle& settle) const {
  store::Settings copy = current_;
  if (auto done = settle(copy, current_); !done) return std::move(done).error();
  return copy;
}

CurrentSettings::Change CurrentSettings::commit(store::Settings saved) {
  // Moving current_ out leaves it unspecified until the next line; saved is copied because that
  // line still needs it.
  Change change{.previous = std::move(current_), .current = saved};
  current_ = std::move(saved);
  return change;
}

}  // namespace marn::node
