/*
 * Event text is joined from member texts kept per transfer. line() finds the entry by transfer id,
 * lets write_changed_members refresh the texts that differ, then joins them in name order between
 * a fixed head and tail. The entry leaves kept_ for the work and returns to the front only on
 * success, which orders the list by recency and drops half-updated texts. Calls on one object must
 * not overlap, since they all change kept_.
 */
#include "daemon/core/records/transfer_lines.h"

#include <algorithm>
#include <numeric>
#include <string_view>

#include "daemon/core/records/record_json.h"
#include "daemon/core/records/transfer_json.h"

namespace marn::records {

struct TransferLines::Kept {
  TransferInfo info;
  // Each member as `"name":value`, in table order; empty for one left out.
  std::array<std::string, kTransferMembers> texts;
};

namespace {

// The members' places in the line: their names in ascending byte order, as the sorted writer
// puts them.
const std::array<std::size_t, kTransferMembers>& line_order() {
  static const std::array<std::size_t, kTransferMembers> order = [] {
    std::array<std::string_view, kTransferMembers> names{};
    (void)write_changed_members(nullptr, TransferInfo{}, [&](std::size_t i, std::string_view name, json::Value*) {
      names[i] = name;
    });
    std::array<std::size_t, kTransferMembers> out{};
    std::iota(out.begin(), out.end(), std::size_t{0});
    // Sorts table positions, not names: names b, c, a give 2, 0, 1.
    std::sort(out.begin(), out.end(), [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
    return out;
  }();
  return order;
}

constexpr std::string_view kHead = R"({"data":{"transfer":{)";
constexpr std::string_view kTail = R"(}},"event":"transfer_updated","t":"evt"})";

}  // namespace

TransferLines::TransferLines() = default;
TransferLines::~TransferLines() = default;

Result<std::string> TransferLines::line(TransferInfo info) {
  auto found = std::find_if(kept_.begin(), kept_.end(),
                            [&](const std::unique_ptr<Kept>& k) { return k->info.transfer_id == info.transfer_id; });
  std::unique_ptr<Kept> kept;
  if (found != kept_.end()) {
    kept = std::move(*found);
    kept_.erase(found);
  } else {
    kept = std::make_unique<Kept>();
    // Only a transfer not found needs room; a found one has just left the list.
    if (kept_.size() >= kKept) kept_.pop_back();
  }
  // An empty id marks a fresh entry, for which every member is written.
  const TransferInfo* before = kept->info.transfer_id.empty() ? nullptr : &kept->info;
  std::optional<MarnError> fault;
  auto written = write_changed_members(before, info, [&](std::size_t i, std::string_view name, json::Value* value) {
    std::string& text = kept->texts[i];
    // Cleared first, so a member now left out loses its earlier text and the join skips it.
    text.clear();
    // The walk goes on after a fault; this keeps the first one.
    if (value == nullptr || fault) return;
    form::make_valid(*value);
    auto one = json::write_sorted(*value);
    if (!one) {
      fault = MarnError::make(ErrorCode::internal, one.error().message);
      return;
    }
    // The 3 is two quotes and a colon.
    text.reserve(name.size() + 3 + one->size());
    text += '"';
    text += name;
    text += "\":";
    text += *one;
  });
  // A record that does not serialise leaves nothing kept to build on.
  if (!written) return MarnError::make(ErrorCode::internal, std::move(written).error().message);
  if (fault) return std::move(*fault);
  // The baseline moves forward only once all texts match it; the next call compares against it.
  kept->info = std::move(info);

  // One byte a member covers the commas: 37 members need at most 36.
  std::size_t size = kHead.size() + kTail.size() + kTransferMembers;
  for (const std::string& text : kept->texts) size += text.size();
  std::string out;
  out.reserve(size);
  out += kHead;
  bool first = true;
  for (const std::size_t i : line_order()) {
    const std::string& text = kept->texts[i];
    if (text.empty()) continue;
    if (!first) out += ',';
    first = false;
    out += text;
  }
  out += kTail;
  kept_.insert(kept_.begin(), std::move(kept));
  return out;
}

}  // namespace marn::records
