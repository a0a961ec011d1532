#include "app/ui/main/transfers_section_plan.h"

#include <algorithm>

namespace marn::ui {

using kit::TransferList;

std::vector<TransferList> pageLists(std::optional<TransferList> page) {
  if (page) return {*page};
  return {TransferList::active, TransferList::queued, TransferList::completed, TransferList::attention};
}

SectionPlan planSection(std::optional<TransferList> page, TransferList list, std::size_t rows, std::size_t count,
                        bool paused, bool pausable) {
  SectionPlan plan{.list = list};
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

}  // namespace marn::ui
