#include "daemon/async/race.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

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

}  // namespace

asio::awaitable<std::size_t> first_success(std::vector<asio::awaitable<void>> branches) {
  // The group emits the losers' cancellation from the winner's thread; on the multi-threaded
  // io_context that races the losers unless they all share a strand.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(strand, first_success_here(std::move(branches)), asio::use_awaitable);
}

}  // namespace marn::async::detail
