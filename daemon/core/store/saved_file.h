#pragma once
// A data file whose content is taken on the node's event loop and written on the blocking
// pool, whose threads may run two writes in either order. Copies share the order.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "daemon/common/result.h"

namespace marn::store {

class SavedFile {
public:
  // The content as it was taken, numbered in the order taken; no text: the file goes.
  struct Snapshot {
    std::uint64_t number = 0;
    std::optional<std::string> text;
  };

  explicit SavedFile(std::filesystem::path path) : path_(std::move(path)) {}

  // On the event loop, as the content is taken, so the numbers follow the changes.
  Snapshot take(std::optional<std::string> text) const { return Snapshot{++order_->taken, std::move(text)}; }
  // Any thread. Passes over a snapshot older than one written already, so the file ends with
  // the latest taken and a change is lost only to a later one that holds it too. On failure
  // the file stays as it was.
  Result<void> write(const Snapshot& snapshot) const;

  const std::filesystem::path& path() const { return path_; }

private:
  struct Order {
    std::uint64_t taken = 0;  // on the event loop
    // Shared by the blocking pool's threads that write the file: one write at a time, so the
    // temporary file of one never meets another's.
    std::mutex mu;
    std::uint64_t written = 0;
  };

  std::filesystem::path path_;
  std::shared_ptr<Order> order_ = std::make_shared<Order>();
};

}  // namespace marn::store
