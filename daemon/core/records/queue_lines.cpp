#include "daemon/core/records/queue_lines.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "daemon/core/records/record_json.h"

namespace marn::records {
namespace {

constexpr std::string_view kListingHead = R"({"data":{"jobs":[)";
constexpr std::string_view kListingTail = R"(]},"event":"queue_changed","t":"evt"})";

Result<std::string> job_text(const QueueJob& job) {
  json::Value value;
  if (auto written = json::Codec<QueueJob>::write(job, {}, value); !written) {
    return MarnError::make(ErrorCode::internal, std::move(written).error().message);
  }
  form::make_valid(value);
  auto text = json::write_sorted(value);
  if (!text) return MarnError::make(ErrorCode::internal, text.error().message);
  return std::move(text).value();
}

}  // namespace

Result<std::string> QueueLines::line(std::vector<QueueJob> jobs) {
  std::vector<Kept> now;
  now.reserve(jobs.size());
  // Jobs keep their order from one listing to the next (new ones come last), so the search for
  // a job's kept text goes on from where the one before it was found.
  auto from = kept_.begin();
  for (QueueJob& job : jobs) {
    auto found = std::find_if(from, kept_.end(), [&](const Kept& k) { return k.job.job_id == job.job_id; });
    if (found != kept_.end()) {
      from = std::next(found);
      if (found->job == job) {
        now.push_back(std::move(*found));
        continue;
      }
    }
    auto text = job_text(job);
    if (!text) {
      // Some texts were moved out already: the next listing writes every job again.
      kept_.clear();
      return std::move(text).error();
    }
    now.push_back(Kept{std::move(job), std::move(text).value()});
  }
  kept_ = std::move(now);

  std::size_t size = kListingHead.size() + kListingTail.size() + kept_.size();
  for (const Kept& k : kept_) size += k.text.size();
  std::string out;
  out.reserve(size);
  out += kListingHead;
  for (std::size_t i = 0; i < kept_.size(); ++i) {
    if (i > 0) out += ',';
    out += kept_[i].text;
  }
  out += kListingTail;
  return out;
}

}  // namespace marn::records
