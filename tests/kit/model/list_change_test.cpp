/*
 * Runs a table of before and after row lists through listChange, with rowId supplying the identity
 * by which rows are matched, and compares each result with a whole expected ListChange.
 */
#include "app/kit/model/list_change.h"

#include <gtest/gtest.h>

namespace marn::kit::model {
namespace {

struct Row {
  std::string id;
  int value = 0;
  bool operator==(const Row&) const = default;
};

std::string rowId(const Row& row) { return row.id; }

TEST(ListChange, NamesWhatWasAddedRemovedUpdatedAndReordered) {
  struct Case {
    const char* what;
    std::vector<Row> before, after;
    ListChange expected;
  };
  // Fields left out of an expected value keep their defaults, so each case also asserts what is
  // not reported. In the last one a and c survive but now stand as c, a, which is the reordering.
  const std::vector<Case> cases = {
      {"equal lists", {{"a", 1}, {"b", 2}}, {{"a", 1}, {"b", 2}}, {}},
      {"from empty", {}, {{"a", 1}, {"b", 2}}, {.added = {"a", "b"}}},
      {"to empty", {{"a", 1}, {"b", 2}}, {}, {.removed = {"a", "b"}}},
      {"one value changed", {{"a", 1}, {"b", 2}}, {{"a", 1}, {"b", 3}}, {.updated = {"b"}}},
      {"added in the middle keeps the order of the rest",
       {{"a", 1}, {"c", 3}},
       {{"a", 1}, {"b", 2}, {"c", 3}},
       {.added = {"b"}}},
      {"removed from the middle", {{"a", 1}, {"b", 2}, {"c", 3}}, {{"a", 1}, {"c", 3}}, {.removed = {"b"}}},
      {"swapped", {{"a", 1}, {"b", 2}}, {{"b", 2}, {"a", 1}}, {.reordered = true}},
      {"all at once",
       {{"a", 1}, {"b", 2}, {"c", 3}},
       {{"c", 4}, {"d", 5}, {"a", 1}},
       {.added = {"d"}, .removed = {"b"}, .updated = {"c"}, .reordered = true}},
  };
  for (const Case& c : cases) {
    ListChange change = listChange(c.before, c.after, rowId);
    EXPECT_EQ(change, c.expected) << c.what;
    // Checks empty() both ways: true for a default change, false for every other.
    EXPECT_EQ(change.empty(), c.expected == ListChange{}) << c.what;
  }
}

}  // namespace
}  // namespace marn::kit::model
