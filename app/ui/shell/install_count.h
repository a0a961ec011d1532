#pragma once
// The installation count: once per UTC day, while the switch is on, one POST with an
// identifier that cannot be traced back to the computer. A minute after launch (or after
// the switch is turned on) and then a day after the previous attempt, counted on the
// boot clock so that suspended time counts. Only 204 is an accepted count.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/ui/base/shell_services.h"
#include "app/ui/shell/shell_clock.h"

namespace marn::kit::model {
class PreferencesStore;
}  // namespace marn::kit::model

namespace marn::ui::shell {

class InstallCount final : public base::InstallCountService {
public:
  struct Parts {
    kit::model::PreferencesStore& store;
    bool eligible;
    // The application's version as sent; none sends nothing.
    std::optional<std::string> version;
    std::function<std::optional<std::string>()> machineID;
    std::string os;
    // Sends the body; answers whether the count was accepted.
    std::function<void(std::string body, std::function<void(bool accepted)> done)> transport;
    ShellClock clock;
    // The web site's host, as the settings name it.
    std::string siteName{};
  };

  static constexpr std::chrono::seconds firstCount{60};
  static constexpr std::chrono::seconds countEvery{86'400};

  explicit InstallCount(Parts parts);

  bool isAvailable() const override { return parts_.eligible; }
  std::string siteName() const override { return parts_.siteName; }
  void setOn(bool on) override;

  // Cancels the schedule and starts it over when eligible and on.
  void schedule();
  void tick();
  void sendIfDue(std::chrono::system_clock::time_point now, std::function<void()> done = {});
  bool scheduled() const { return deadline_.running(); }

private:
  std::string identifier();

  Parts parts_;
  Deadline deadline_;
  // Answers that arrive after this object went find it expired.
  std::shared_ptr<int> life_ = std::make_shared<int>();
  bool sending_ = false;
};

}  // namespace marn::ui::shell
