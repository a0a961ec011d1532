#pragma once
// In-memory carriers for the pairing exchange: two ends of a duplex pipe of peer messages or
// of final messages. Dropping an end closes what it sends, as a stream's end would.
#include <exception>
#include <future>
#include <memory>
#include <utility>

#include <boost/asio/co_spawn.hpp>

#include "daemon/async/channel.h"
#include "daemon/core/pairing/exchange.h"

namespace marn::test {

template <class T>
class Duplex {
public:
  using Item = T;
  Duplex(async::Channel<T> out, async::Channel<T> in) : out_(std::move(out)), in_(std::move(in)) {}
  Duplex(const Duplex&) = delete;
  ~Duplex() { out_.close(); }

  boost::asio::awaitable<Result<void>> put(T item) {
    if (!out_.send(std::move(item))) co_return MarnError::make(ErrorCode::connection_lost, "the stream ended");
    co_return Result<void>{};
  }
  boost::asio::awaitable<Result<T>> get() {
    auto item = co_await in_.receive();
    if (!item) co_return MarnError::make(ErrorCode::connection_lost, "the stream ended");
    co_return std::move(*item);
  }

  // What this end sent and nobody took yet (for a scripted other side).
  async::Channel<T>& sent() { return out_; }
  // Feeds this end as if the other side had sent it.
  async::Channel<T>& inbound() { return in_; }

private:
  async::Channel<T> out_;
  async::Channel<T> in_;
};

class MemMessages final : public pairing::MessageChannel, public Duplex<wire::Msg> {
public:
  using Duplex::Duplex;
  boost::asio::awaitable<Result<void>> send(const wire::Msg& msg) override { return put(msg); }
  boost::asio::awaitable<Result<wire::Msg>> recv() override { return get(); }
};

class MemFinal final : public pairing::FinalSender, public pairing::FinalReceiver, public Duplex<pairing::FinalMsg> {
public:
  using Duplex::Duplex;
  boost::asio::awaitable<Result<void>> send(pairing::FinalMsg msg) override { return put(std::move(msg)); }
  boost::asio::awaitable<Result<pairing::FinalMsg>> recv() override { return get(); }
};

// Two ends joined to each other.
template <class End>
std::pair<std::shared_ptr<End>, std::shared_ptr<End>> joined_ends() {
  async::Channel<typename End::Item> a_to_b, b_to_a;
  return {std::make_shared<End>(a_to_b, b_to_a), std::make_shared<End>(b_to_a, a_to_b)};
}

// Runs `a` on `executor`; its result (which need not be default-constructible) in a future.
template <class T>
std::future<T> spawn_future(const boost::asio::any_io_executor& executor, boost::asio::awaitable<T> a) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  boost::asio::co_spawn(
      executor,
      [](boost::asio::awaitable<T> body, std::shared_ptr<std::promise<T>> out) -> boost::asio::awaitable<void> {
        out->set_value(co_await std::move(body));
      }(std::move(a), promise),
      [promise](std::exception_ptr failure) {
        if (failure) promise->set_exception(failure);
      });
  return future;
}

}  // namespace marn::test
