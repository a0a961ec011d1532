#pragma once
// A map observed key by key: a reader of one key is told only of that key's changes, one of
// the whole map of every change. A change of one queued job or one transfer's names then marks
// only the cards that show it, not every card that shows some job or some names. Main thread
// only.
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "app/kit/model/observable.h"

namespace marn::kit::model {

template <typename K, typename V>
class KeyedObservable : public ObservedBase {
public:
  // The whole map; a read of every key.
  const std::map<K, V>& get() const {
    noteRead();
    return values_;
  }
  // The key's value, or nothing; a read of this key alone, present or not.
  const V* find(const K& key) const {
    watcher(key).read();
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : &it->second;
  }
  // Whether the key has a value, without reading it.
  bool holds(const K& key) const { return values_.contains(key); }

  // Notifies the key's readers and the whole map's, unless the value is equal.
  void set(const K& key, std::optional<V> value) {
    auto it = values_.find(key);
    if (it == values_.end() ? !value : value && it->second == *value) return;
    if (value) {
      values_.insert_or_assign(key, std::move(*value));
    } else {
      values_.erase(it);
    }
    changed(key);
  }
  // The map becomes `next`; only the keys whose values differ notify.
  void assign(std::map<K, V> next) {
    // Told inside a batch: readers hear of it once the map holds `next`.
    const NotifyBatch batch;
    bool differs = false;
    auto tell = [&](const K& key) {
      tellKey(key);
      differs = true;
    };
    auto before = values_.begin();
    auto after = next.begin();
    while (before != values_.end() || after != next.end()) {
      if (after == next.end() || (before != values_.end() && before->first < after->first)) {
        tell((before++)->first);
      } else if (before == values_.end() || after->first < before->first) {
        tell((after++)->first);
      } else {
        if (!(before->second == after->second)) tell(after->first);
        ++before;
        ++after;
      }
    }
    if (!differs) return;
    values_ = std::move(next);
    notify();
  }

  // The map becomes the values `next` points to: pairs of a key and a pointer to its value,
  // sorted by key, each key once (a std::map, or a sorted vector that spares a listing of a
  // long queue a map of its own each time). Only the keys whose values differ notify, and
  // only those values are copied, each also passed to `entered` (a listing comes again and
  // again, most of it unchanged). Whether some key's value differed.
  template <typename Sorted, typename Entered>
  bool assignFrom(const Sorted& next, Entered entered) {
    const NotifyBatch batch;
    bool differs = false;
    auto before = values_.begin();
    auto after = next.begin();
    while (before != values_.end() || after != next.end()) {
      if (after == next.end() || (before != values_.end() && before->first < after->first)) {
        tellKey(before->first);
        before = values_.erase(before);
        differs = true;
      } else if (before == values_.end() || after->first < before->first) {
        const K key(after->first);
        tellKey(key);
        entered(values_.emplace_hint(before, key, *after->second)->second);
        ++after;
        differs = true;
      } else {
        if (!(before->second == *after->second)) {
          before->second = *after->second;
          tellKey(before->first);
          entered(before->second);
          differs = true;
        }
        ++before;
        ++after;
      }
    }
    if (differs) notify();
    return differs;
  }
  template <typename Sorted>
  bool assignFrom(const Sorted& next) {
    return assignFrom(next, [](const V&) {});
  }

private:
  class Watcher : public ObservedBase {
  public:
    void read() const { noteRead(); }
    void tell() const { notify(); }
  };

  Watcher& watcher(const K& key) const {
    auto it = watchers_.find(key);
    if (it == watchers_.end()) it = watchers_.emplace(key, std::make_unique<Watcher>()).first;
    return *it->second;
  }
  void tellKey(const K& key) {
    if (auto it = watchers_.find(key); it != watchers_.end()) it->second->tell();
  }
  void changed(const K& key) {
    tellKey(key);
    notify();
  }

  std::map<K, V> values_;
  // Made by the first read of a key, so that a key read while absent still tells its reader
  // when it comes.
  mutable std::map<K, std::unique_ptr<Watcher>> watchers_;
};

}  // namespace marn::kit::model
