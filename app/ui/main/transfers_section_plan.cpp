/*
 * Works out a section's layout from plain values; without a page it plans the overview, otherwise
 * a list's own page.
 */
#include "app/ui/main/transfers_section_plan.h"

namespace marn::ui::main {

using kit::protocol::TransferList;

SectionPlan planSection(std::optional<TransferList> page, TransferList list, std::size_t rows, std::size_t count,
                        bool paused, bool pausable) {
  SectionPlan plan{.list = list};
  // On the overview, five rows give three cards and the show-all button; three rows give three
  // cards and no button.
  const bool collapsed = !page && rows > kOverviewRows;
  plan.cards = collapsed ? kOverviewRows : rows;
  plan.showAll = collapsed;
  if (count == 0) return plan;
  plan.count = count;
  const bool ownPage = page == list;
  plan.resumeAll = ownPage && list == TransferList::queued && paused;
  plan.pauseAll = ownPage && list == TransferList::queued && pausable;
  plan.history = list == TransferList::completed;
  plan.clearCompleted = ownPage && list == TransferList::completed;
  plan.note = list == TransferList::queued;
  return plan;
}

}  // namespace marn::ui::main
