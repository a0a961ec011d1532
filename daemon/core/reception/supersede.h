#pragma once
// Before a new attempt of an incoming transfer is taken up, the attempt still running for it
// is stopped and given a short time to end, so that two attempts never write at once.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace marn::transfer {
class TransferList;
}  // namespace marn::transfer

namespace marn::reception {

inline constexpr int kSupersedeChecks = 150;
inline constexpr std::chrono::milliseconds kSupersedeInterval{20};

// Held by an incoming offer from before the earlier attempt is released until the new one is
// registered: two offers of one transfer that arrive together (a sender restarted twice in
// quick succession) are taken up one after the other, never both at once.
class TakeUpClaim {
public:
  // `held` keeps the node's block, and with it `transfers`, alive while the claim stands.
  TakeUpClaim(transfer::TransferList& transfers, std::shared_ptr<const void> held, std::string key);
  TakeUpClaim(TakeUpClaim&& other) noexcept;
  TakeUpClaim(const TakeUpClaim&) = delete;
  TakeUpClaim& operator=(const TakeUpClaim&) = delete;
  TakeUpClaim& operator=(TakeUpClaim&&) = delete;
  ~TakeUpClaim();

private:
  transfer::TransferList* transfers_;  // none once moved from
  std::shared_ptr<const void> held_;
  std::string key_;
};

}  // namespace marn::reception
