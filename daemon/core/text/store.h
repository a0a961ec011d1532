#pragma once
// The node's kept texts: received texts held in memory, never on disk, at most 200, oldest
// dropped first. A kept text lives as long as its transfer row.
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace marn::text {

inline constexpr std::size_t kMaxKeptTexts = 200;

struct Kept {
  std::string text;
  std::optional<std::string> hint;  // "text" or "link"
  bool auto_accepted = false;

  bool operator==(const Kept&) const = default;
};

// Not thread-safe: the kept texts (kept_texts.h) touch it only on the node's event loop.
class TextStore {
public:
  // A kept id keeps its place; a new one goes to the back, pushing the oldest out past 200.
  void insert(const std::string& transfer_id, Kept kept);
  // Drops every kept text whose id is not listed.
  void retain(const std::vector<std::string>& transfer_ids);

  const Kept* find(const std::string& transfer_id) const;
  bool contains(const std::string& transfer_id) const { return texts_.contains(transfer_id); }
  // Oldest first.
  const std::deque<std::string>& order() const { return order_; }

private:
  std::deque<std::string> order_;
  std::unordered_map<std::string, Kept> texts_;
};

}  // namespace marn::text
