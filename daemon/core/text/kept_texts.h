#pragma once
// The node's kept texts: the store of received texts behind its own lock, which is never
// held with the transfer list's, nor across a wait.
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon/core/text/store.h"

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
  mutable std::mutex mu_;
  TextStore store_;  // under mu_
};

}  // namespace marn::text
