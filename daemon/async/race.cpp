#include "daemon/async/race.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>

namespace marn::async::detail {

namespace {

namespace asio = boost::asio;

asio::awaitable<std::size_t> first_success_here(std::vector<asio::awaitable<void>> branches) {
  auto executor = co_await asio::this_coro::executor;
  using Op = decltype(asio::co_spawn(executor, std::declval<asio::awaitable<void>>(), asio::deferred));
  std::vector<Op> ops;
  ops.reserve(branches.size());
  for (auto& branch : branches) ops.push_back(asio::co_spawn(executor, std::move(branch), asio::deferred));
  auto [order, failures] = co_await asio::experimental::make_parallel_group(std::move(ops))
                               .async_wait(asio::experimental::wait_for_one_success(), asio::deferred);
  for (std::size_t i : order) {
    if (!failures[i]) co_return i;
  }
  throw asio::multiple_exceptions(failures[order.front()]);
}

// What a race's hop to its own strand shares with the cancellation coming from the caller.
struct Hop {
  explicit Hop(asio::strand<asio::any_io_executor> s) : strand(std::move(s)) {}
  asio::strand<asio::any_io_executor> strand;
  asio::cancellation_signal signal;  // touched only on the strand
  bool done = false;                 // likewise
};

// Runs `body` on `strand`, the caller resumed on its own executor. co_spawn's own
// cancellation forwarding posts a bare pointer into the spawn's state, which is freed when
// the body ends first: cancelling a race whose branch was inside a race of its own then
// wrote into freed memory. Here the hop is kept alive by the forwarded cancellation and a
// cancellation that arrives after the end is dropped.
struct HopInitiation {
  asio::strand<asio::any_io_executor> strand;

  template <class Handler>
  void operator()(Handler handler, asio::awaitable<std::size_t> body) const {
    auto hop = std::make_shared<Hop>(strand);
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
      slot.assign([hop](asio::cancellation_type type) {
        asio::dispatch(hop->strand, [hop, type] {
          if (!hop->done) hop->signal.emit(type);
        });
      });
    }
    auto finish = [hop, handler = std::move(handler)](std::exception_ptr error, std::size_t won) mutable {
      hop->done = true;
      auto executor = asio::get_associated_executor(handler);
      asio::post(executor, [handler = std::move(handler), error, won]() mutable { std::move(handler)(error, won); });
    };
    asio::co_spawn(hop->strand, std::move(body),
                   asio::bind_cancellation_slot(hop->signal.slot(), asio::bind_executor(hop->strand, std::move(finish))));
  }
};

}  // namespace

asio::awaitable<std::size_t> first_success(std::vector<asio::awaitable<void>> branches) {
  // The group emits the losers' cancellation from the winner's thread; on the multi-threaded
  // io_context that races the losers unless they all share a strand.
  const auto executor = co_await asio::this_coro::executor;
  const HopInitiation hop{asio::make_strand(executor)};
  auto run = asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, std::size_t)>(
      hop, asio::use_awaitable, first_success_here(std::move(branches)));
  co_return co_await std::move(run);
}

}  // namespace marn::async::detail
