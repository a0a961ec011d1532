#pragma once
// The node's kept texts, owned by `Texts` (texts.h): the store of received texts, touched only
// on the node's event loop (the receptions that keep them and the control requests that read
// them), so without a lock.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "daemon/core/text/store.h"

namespace marn::node {
class Node;
}  // namespace marn::node

namespace marn::text {

class KeptTexts {
public:
  // See TextStore for the order kept and the cap.
  void insert(const std::string& transfer_id, Kept kept);
  void retain(const std::vector<std::string>& transfer_ids);

  std::optional<Kept> find(const std::string& transfer_id) const;
  bool contains(const std::string& transfer_id) const;
  std::size_t size() const;

private:
  TextStore store_;
};

// The node's kept texts, for callers that still hold the node.
KeptTexts& kept_texts(const node::Node& node);

}  // namespace marn::text
