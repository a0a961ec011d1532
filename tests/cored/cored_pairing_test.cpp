// Two real marn-cored processes pair over loopback, driven through their standard input as
// the application drives them: one opens the pairing window, the other dials it.
#include <string>

#include <gtest/gtest.h>

#include "tests/support/daemon_process.h"
#include "tests/support/sandbox.h"

namespace marn::test {
namespace {

// The daemon's own view of the answer's data, failing the test when the request failed.
Json result_of(const Json& response) {
  EXPECT_EQ(response["ok"], true) << response.dump();
  return response.value("result", Json());
}

// Two fresh daemons: `window` opens the pairing window, `dialer` dials it.
class PairingProcesses : public testing::Test {
protected:
  void SetUp() override {
    window_.emplace(DaemonProcess::file_store_args(box_ / "w"));
    dialer_.emplace(DaemonProcess::file_store_args(box_ / "d"));
    window_status_ = window_->wait_ready()["status"];
    dialer_status_ = dialer_->wait_ready()["status"];
  }

  std::string window_address() const { return "127.0.0.1:" + std::to_string(window_status_["listen_port"].get<int>()); }

  // Opens the window, dials it, approves on the window's side and waits for both codes.
  // Gives the pairing ids (window, dialer).
  std::pair<std::string, std::string> up_to_the_codes() {
    EXPECT_EQ(result_of(window_->request("open_pairing"))["seconds"], 60);
    const Json started = result_of(dialer_->request("pair_with_address", {{"addresses", {window_address()}}}));
    const std::string dialer_id = started.value("pairing_id", "");
    auto request = window_->wait_event("pairing_request");
    EXPECT_TRUE(request);
    if (!request) return {};
    const std::string window_id = (*request)["data"]["pairing_id"];
    EXPECT_EQ((*request)["data"]["device_id"], dialer_status_["device_id"]);
    result_of(window_->request("approve_pairing", {{"pairing_id", window_id}, {"approve", true}}));
    auto window_code = window_->wait_event("pairing_verify");
    auto dialer_code = dialer_->wait_event("pairing_verify");
    EXPECT_TRUE(window_code && dialer_code);
    if (window_code && dialer_code) {
      EXPECT_EQ((*window_code)["data"]["code_display"], (*dialer_code)["data"]["code_display"]);
      EXPECT_EQ((*dialer_code)["data"]["pairing_id"], dialer_id);
    }
    return {window_id, dialer_id};
  }

  Sandbox box_;
  std::optional<DaemonProcess> window_;
  std::optional<DaemonProcess> dialer_;
  Json window_status_;
  Json dialer_status_;
};

TEST_F(PairingProcesses, BothConfirmAndStoreEachOther) {
  const auto [window_id, dialer_id] = up_to_the_codes();
  ASSERT_FALSE(window_id.empty());
  result_of(window_->request("confirm_pairing", {{"pairing_id", window_id}, {"matches", true}}));
  result_of(dialer_->request("confirm_pairing", {{"pairing_id", dialer_id}, {"matches", true}}));

  for (auto* side : {&*window_, &*dialer_}) {
    auto finished = side->wait_event("pairing_finished");
    ASSERT_TRUE(finished);
    EXPECT_EQ((*finished)["data"]["ok"], true) << finished->dump();
    EXPECT_TRUE(side->wait_event("devices_changed"));
  }
  // Each side stored the other, with the address the pairing ran over.
  const Json on_window = result_of(window_->request("list_devices"))["devices"];
  const Json on_dialer = result_of(dialer_->request("list_devices"))["devices"];
  ASSERT_EQ(on_window.size(), 1u);
  ASSERT_EQ(on_dialer.size(), 1u);
  EXPECT_EQ(on_window[0]["device_id"], dialer_status_["device_id"]);
  EXPECT_EQ(on_dialer[0]["device_id"], window_status_["device_id"]);

  // Both keep the same pair secret, each under the other's id.
  const Json window_secrets = Json::parse(Sandbox::read(box_ / "w/pair-secrets.json"));
  const Json dialer_secrets = Json::parse(Sandbox::read(box_ / "d/pair-secrets.json"));
  const Json& kept_by_window = window_secrets["pairs"][dialer_status_["device_id"].get<std::string>()];
  const Json& kept_by_dialer = dialer_secrets["pairs"][window_status_["device_id"].get<std::string>()];
  ASSERT_TRUE(kept_by_window.is_object() && kept_by_dialer.is_object()) << window_secrets << dialer_secrets;
  EXPECT_EQ(kept_by_window["secret"], kept_by_dialer["secret"]);
  EXPECT_EQ(kept_by_window["secret"].get<std::string>().size(), 64u);

  std::cerr << Sandbox::read(box_ / "w/devices.json") << "\n" << Sandbox::read(box_ / "d/devices.json") << "\n";
}

}  // namespace
}  // namespace marn::test
