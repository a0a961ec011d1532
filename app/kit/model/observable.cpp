#include "app/kit/model/observable.h"

#include <algorithm>
#include <set>

namespace marn::kit::model {

struct NotifyBatch::Pending {
  int depth = 0;
  std::vector<std::weak_ptr<detail::Listeners>> changed;
  // The same, to find one among thousands (a listing that changes every job) at once.
  std::set<std::weak_ptr<detail::Listeners>, std::owner_less<>> held;
};

ReadTracker*& ReadTracker::current() {
  static thread_local ReadTracker* tracker = nullptr;
  return tracker;
}

void ReadTracker::saw(const std::shared_ptr<Listeners>& listeners) {
  for (const auto& [watched, id] : watching_) {
    if (watched.lock() == listeners) return;
  }
  const std::uint64_t id = listeners->next++;
  listeners->byId.emplace(id, [this] { fire(); });
  watching_.emplace_back(listeners, id);
}

void ReadTracker::fire() {
  forget();
  // The callback may read again through this tracker, or drop it.
  std::function<void()> changed = changed_;
  if (changed) changed();
}

void ReadTracker::forget() {
  for (const auto& [watched, id] : watching_) {
    if (auto listeners = watched.lock()) listeners->byId.erase(id);
  }
  watching_.clear();
}

void Subscription::cancel() {
  if (id_ == 0) return;
  if (auto listeners = listeners_.lock()) listeners->byId.erase(id_);
  id_ = 0;
}

Subscription ObservedBase::listen(std::function<void()> changed) const {
  const std::uint64_t id = listeners_->next++;
  listeners_->byId.emplace(id, std::move(changed));
  return {listeners_, id};
}

void ObservedBase::noteRead() const {
  if (ReadTracker* tracker = ReadTracker::current()) tracker->saw(listeners_);
}

void ObservedBase::notify() const {
  ++version_;
  NotifyBatch::Pending& batch = NotifyBatch::pending();
  if (batch.depth > 0) {
    if (batch.held.insert(listeners_).second) batch.changed.push_back(listeners_);
    return;
  }
  tell(listeners_);
}

void ObservedBase::tell(const std::shared_ptr<detail::Listeners>& listeners) {
  // Listeners may come and go while they are told; only those present now are called,
  // each once, and only while still present.
  std::vector<std::uint64_t> ids;
  ids.reserve(listeners->byId.size());
  for (const auto& [id, call] : listeners->byId) ids.push_back(id);
  const std::shared_ptr<detail::Listeners> keep = listeners;
  for (const std::uint64_t id : ids) {
    auto it = keep->byId.find(id);
    if (it == keep->byId.end()) continue;
    std::function<void()> call = it->second;
    call();
  }
}

NotifyBatch::Pending& NotifyBatch::pending() {
  static thread_local Pending batch;
  return batch;
}

NotifyBatch::NotifyBatch() { ++pending().depth; }

NotifyBatch::~NotifyBatch() {
  Pending& batch = pending();
  if (--batch.depth > 0) return;
  // Listeners told here run outside any batch: what they change notifies at once. A value
  // dropped meanwhile has nobody left to tell.
  std::vector<std::weak_ptr<detail::Listeners>> changed = std::exchange(batch.changed, {});
  batch.held.clear();
  for (const auto& waiting : changed) {
    if (auto listeners = waiting.lock()) ObservedBase::tell(listeners);
  }
}

}  // namespace marn::kit::model
