#pragma once
// What each section of the transfers page holds: the lists shown, which header buttons and
// note appear, and how many cards a section draws.
#include <cstddef>
#include <optional>

#include "app/kit/protocol/transfers.h"

namespace marn::ui::main {

// The overview draws this many cards per list at most.
inline constexpr std::size_t kOverviewRows = 3;

struct SectionPlan {
  kit::protocol::TransferList list = kit::protocol::TransferList::active;
  // Cards drawn, from the start of the list's rows.
  std::size_t cards = 0;
  // The count beside the title; none for an empty list.
  std::optional<std::size_t> count{};
  bool showAll = false;
  bool resumeAll = false;
  bool pauseAll = false;
  bool history = false;
  bool clearCompleted = false;
  bool note = false;
  bool operator==(const SectionPlan&) const = default;
};

// `paused` and `pausable`: whether any transfer of the list is paused, or may be paused.
SectionPlan planSection(std::optional<kit::protocol::TransferList> page, kit::protocol::TransferList list, std::size_t rows,
                        std::size_t count, bool paused, bool pausable);

}  // namespace marn::ui::main
