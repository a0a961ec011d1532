/*
 * Keeps a list of accepted byte counts with their times, sums those inside a sliding window, and
 * stores the list as JSON. load starts from the file, or from an empty list if it cannot be read
 * or decoded. used and add both drop outdated records first, so the list holds no expired ones
 * after either call. add changes only the memory: the file is rewritten when the caller runs the
 * function it returns, which carries the text already encoded and does not touch the list.
 */
#include "daemon/core/store/auto_budget.h"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "daemon/base/json_read.h"
#include "daemon/base/json_write.h"
#include "daemon/platform/fsx.h"

namespace marn::store {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The sum would wrap exactly when a is greater than kMax - b, and that subtraction itself cannot
// wrap.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }

// With now at 100000, a record from 13601 still counts and one from 13600 is just out, as 13600 +
// 86400 is not above now. Ahead of the clock, 100300 counts and 100301 does not. Saturating keeps
// a huge time read from the file from wrapping round to a small one.
bool counts(const AutoBudget::Record& r, std::uint64_t now) {
  return r.time <= saturating_add(now, AutoBudget::kFutureSlackSecs) &&
         now < saturating_add(r.time, AutoBudget::kWindowSecs);
}

// One malformed pair rejects the whole list, so a budget is never built from part of a file.
std::optional<std::vector<AutoBudget::Record>> decode_accepted(const json::Element& list) {
  if (!list.is_array()) return std::nullopt;
  std::vector<AutoBudget::Record> records;
  records.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    json::Element pair = list.at(i);
    if (!pair.is_array() || pair.size() != 2) return std::nullopt;
    auto time = pair.at(0).as_u64();
    auto bytes = pair.at(1).as_u64();
    if (!time || !bytes) return std::nullopt;
    records.push_back({*time, *bytes});
  }
  return records;
}

}  // namespace

namespace auto_budget {

std::optional<std::vector<AutoBudget::Record>> decode(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return std::nullopt;
  json::Element root = doc->root();
  if (!root.is_object()) return std::nullopt;
  bool have_format = false, have_accepted = false;
  std::vector<AutoBudget::Record> records;
  // The members are walked by position so that a repeated key can be noticed and refused; unknown
  // keys are passed over.
  for (std::size_t i = 0; i < root.size(); ++i) {
    std::string_view key = root.key(i);
    if (key == "format") {
      // Required, but its value is not examined.
      if (have_format) return std::nullopt;
      have_format = true;
    } else if (key == "accepted") {
      if (have_accepted) return std::nullopt;
      have_accepted = true;
      auto decoded = decode_accepted(root.at(i));
      if (!decoded) return std::nullopt;
      records = std::move(*decoded);
    }
  }
  // Only the format is required: a file without the accepted list decodes to no records.
  if (!have_format) return std::nullopt;
  return records;
}

std::optional<std::string> encode(const std::vector<AutoBudget::Record>& records) {
  json::Value accepted = json::Value::array();
  // Each record becomes a pair with the time first, the order decode_accepted reads: 5 bytes at
  // time 100 give [100,5].
  for (const AutoBudget::Record& r : records) accepted.push_back(json::Value::array({r.time, r.bytes}));
  const json::Value file{{"format", 1}, {"accepted", std::move(accepted)}};
  auto text = json::write_compact(file);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace auto_budget

AutoBudget AutoBudget::load(const std::filesystem::path& data_dir) {
  std::filesystem::path path = data_dir / kFileName;
  constexpr std::uint64_t kMaxFileBytes = 16 << 20;  // one short record per accepted transfer of a day
  auto text = fsx::read_file(path, kMaxFileBytes);
  if (!text) return AutoBudget(std::move(path), {});
  auto records = auto_budget::decode(*text);
  return AutoBudget(std::move(path), records ? std::move(*records) : std::vector<Record>{});
}

void AutoBudget::drop_outdated(std::uint64_t now) {
  std::erase_if(accepted_, [now](const Record& r) { return !counts(r, now); });
}

std::uint64_t AutoBudget::used(std::uint64_t now) {
  drop_outdated(now);
  std::uint64_t sum = 0;
  for (const Record& r : accepted_) sum = saturating_add(sum, r.bytes);
  return sum;
}

std::optional<std::function<void()>> AutoBudget::add(std::uint64_t now, std::uint64_t bytes) {
  drop_outdated(now);
  accepted_.push_back({now, bytes});
  // The list in memory is what counts; the file only carries it over a restart, so a lost
  // write at worst lets a restart forget today's earlier acceptances.
  std::optional<std::string> text = auto_budget::encode(accepted_);
  if (!text) return std::nullopt;
  // The text is handed to take while the function is being built, so the order of writes is set by
  // the calls to add and not by when the functions run.
  return [file = file_, taken = file_.take(std::move(text))] { (void)file.write(taken); };
}

}  // namespace marn::store
