#pragma once
// How many bytes were accepted without asking during the last 24 hours, kept in
// "auto-accept.json" so that a restart does not reset the budget. No lock of its own: the
// node's transfer list holds it and touches it only on the event loop; the file is written
// on the blocking pool.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/store/saved_file.h"

namespace marn::store {

class AutoBudget {
public:
  struct Record {
    std::uint64_t time = 0;  // Unix seconds
    std::uint64_t bytes = 0;
    bool operator==(const Record&) const = default;
  };

  static constexpr std::string_view kFileName = "auto-accept.json";
  static constexpr std::uint64_t kWindowSecs = 86'400;
  // Records this far ahead still count, as after a small correction of the clock.
  static constexpr std::uint64_t kFutureSlackSecs = 300;

  // An unreadable or damaged file gives an empty budget and stays in place until the next add.
  static AutoBudget load(const std::filesystem::path& data_dir);

  // Drops the records outside the window at `now`, then sums (saturating).
  std::uint64_t used(std::uint64_t now);
  // Drops outdated records and appends. Gives the file's rewrite with the records as they
  // stand now, for any thread (a failed write is ignored; of two run in either order, the
  // later content stays); none when they cannot be encoded.
  std::optional<std::function<void()>> add(std::uint64_t now, std::uint64_t bytes);

  const std::vector<Record>& accepted() const { return accepted_; }
  const std::filesystem::path& path() const { return file_.path(); }

private:
  AutoBudget(std::filesystem::path path, std::vector<Record> accepted)
      : file_(std::move(path)), accepted_(std::move(accepted)) {}
  void drop_outdated(std::uint64_t now);

  SavedFile file_;
  std::vector<Record> accepted_;  // in the order of adding
};

namespace auto_budget {
// The file's content; nothing when it does not decode.
std::optional<std::vector<AutoBudget::Record>> decode(std::string_view text);
// Nothing only when the JSON layer cannot write it.
std::optional<std::string> encode(const std::vector<AutoBudget::Record>& records);
}  // namespace auto_budget

}  // namespace marn::store
