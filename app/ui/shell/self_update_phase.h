#pragma once
// Where an update under way stands, as its progress window shows it.
#include <optional>

namespace marn::ui::shell {

struct SelfUpdatePhase {
  enum class Kind { downloading, preparing, installing, waitingToQuit };
  Kind kind = Kind::preparing;
  // Only while downloading, and only once the size is known: 0 to 1.
  std::optional<double> fraction{};
  bool operator==(const SelfUpdatePhase&) const = default;

  static SelfUpdatePhase downloading(std::optional<double> fraction) { return {Kind::downloading, fraction}; }
  static SelfUpdatePhase preparing() { return {Kind::preparing}; }
  static SelfUpdatePhase installing() { return {Kind::installing}; }
  static SelfUpdatePhase waitingToQuit() { return {Kind::waitingToQuit}; }
};

}  // namespace marn::ui::shell
