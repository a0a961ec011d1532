#pragma once
// A delivery attempt's network side as the test scripts it: what connecting gives, what the
// sender does, and the notices written.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "daemon/async/watch.h"
#include "daemon/core/queue/delivery.h"
#include "daemon/core/queue/job_queue.h"

namespace marn::queue {

struct Script {
  // Connecting waits while the gate is down.
  async::Watch<bool> gate{true};
  // A send stopped by the test returns only while this is up.
  async::Watch<bool> release{true};
  std::atomic<int> connects{0};
  std::atomic<int> sends{0};
  std::mutex mu;
  Result<std::vector<std::string>> connect_result = std::vector<std::string>{"resume", "forget", "pause", "text"};
  // The sender; by default it delivers.
  std::function<boost::asio::awaitable<Result<void>>(std::shared_ptr<TransferCtl>, int call)> send;
  std::vector<std::vector<std::string>> forgets;
  std::vector<sending::Scan> scans;  // what each send was given

  void fail_connect(MarnError e) {
    std::lock_guard lock(mu);
    connect_result = std::move(e);
  }
};

class DoubleDelivery final : public Delivery {
public:
  explicit DoubleDelivery(std::shared_ptr<Script> script) : script_(std::move(script)) {}

  boost::asio::awaitable<Result<Connected>> connect(std::shared_ptr<TransferCtl> ctl, identity::TrustedDevice,
                                                    std::vector<AddrPort>, std::optional<quic::Connection>) override {
    script_->connects.fetch_add(1);
    (void)co_await script_->gate.wait_for([](bool open) { return open; });
    ctl->with_info([](records::TransferInfo& info) { info.state = records::TransferState::connecting; });
    std::lock_guard lock(script_->mu);
    if (!script_->connect_result) co_return script_->connect_result.error();
    co_return Connected{.capabilities = *script_->connect_result, .shared = false};
  }
  boost::asio::awaitable<Result<void>> write_forget(std::vector<std::string> ids) override {
    std::lock_guard lock(script_->mu);
    script_->forgets.push_back(std::move(ids));
    co_return Result<void>{};
  }
  boost::asio::awaitable<Result<void>> send(std::shared_ptr<TransferCtl> ctl, sending::Scan scan,
                                            sending::SendOptions) override {
    {
      std::lock_guard lock(script_->mu);
      script_->scans.push_back(std::move(scan));
    }
    const int call = script_->sends.fetch_add(1);
    if (!script_->send) co_return Result<void>{};
    co_return co_await script_->send(std::move(ctl), call);
  }

private:
  std::shared_ptr<Script> script_;
};

inline std::shared_ptr<Script> install_double(JobQueue& q) {
  auto script = std::make_shared<Script>();
  q.set_deliveries([script] { return std::make_unique<DoubleDelivery>(script); });
  return script;
}

}  // namespace marn::queue
