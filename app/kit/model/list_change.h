#pragma once
// What changed between two versions of a list whose elements carry an id, so that a list view
// updates the rows that changed and keeps its selection and scroll position instead of
// rebuilding itself on every change of the whole list.
#include <string>
#include <unordered_map>
#include <vector>

namespace marn::kit::model {

struct ListChange {
  // Ids in the new list that the old one lacked, in the new list's order.
  std::vector<std::string> added{};
  // Ids of the old list that the new one lacks, in the old list's order.
  std::vector<std::string> removed{};
  // Ids in both whose elements differ, in the new list's order.
  std::vector<std::string> updated{};
  // The ids both lists hold stand in another order.
  bool reordered = false;

  bool empty() const { return added.empty() && removed.empty() && updated.empty() && !reordered; }
  bool operator==(const ListChange&) const = default;
};

// `idOf(element)` gives an element's id; ids are unique within each list.
template <typename T, typename IdOf>
ListChange listChange(const std::vector<T>& before, const std::vector<T>& after, IdOf idOf) {
  ListChange change;
  std::unordered_map<std::string, const T*> old;
  old.reserve(before.size());
  for (const T& element : before) old.emplace(std::string(idOf(element)), &element);

  std::unordered_map<std::string, bool> kept;
  kept.reserve(after.size());
  std::vector<std::string> commonInNewOrder;
  for (const T& element : after) {
    std::string id(idOf(element));
    auto found = old.find(id);
    if (found == old.end()) {
      change.added.push_back(id);
      continue;
    }
    kept.emplace(id, true);
    if (!(*found->second == element)) change.updated.push_back(id);
    commonInNewOrder.push_back(std::move(id));
  }
  std::size_t next = 0;
  for (const T& element : before) {
    std::string id(idOf(element));
    if (!kept.contains(id)) {
      change.removed.push_back(std::move(id));
      continue;
    }
    if (!change.reordered && commonInNewOrder[next] != id) change.reordered = true;
    ++next;
  }
  return change;
}

}  // namespace marn::kit::model
