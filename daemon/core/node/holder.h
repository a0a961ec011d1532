#pragma once
// How a concern object built into the node's state block keeps that block alive, or learns
// that it is gone, for work that may outlive a call (a daily task, a key handed to a client):
// a weak handle on the block, asked for when the work starts, since the block is not yet owned
// while it builds the object.
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace marn::node {

class Holder {
public:
  // `source` gives the weak handle on the block; the composition root hands it in.
  template <class Source>
    requires(!std::is_same_v<Source, Holder> && std::is_invocable_r_v<std::weak_ptr<const void>, Source&>)
  Holder(Source source) : source_(std::move(source)) {}  // NOLINT(google-explicit-constructor)

  // The block held while a step runs: empty when the block is gone or was never owned.
  std::shared_ptr<const void> hold() const { return source_().lock(); }
  // The weak handle itself, for work that checks on the block as it goes.
  std::weak_ptr<const void> operator()() const { return source_(); }

private:
  std::function<std::weak_ptr<const void>()> source_;
};

}  // namespace marn::node
