#pragma once
// Side a of a trusted pair under the application's real shell: its marn-cored, started again
// by the shell, listens on a new port, which side b learns as after a restart. Test failures
// when the window's daemon is not ready or b does not take the address.
#include <string>

#include <gtest/gtest.h>

#include "tests/support/trusted_pair.h"
#include "tests/ui/support/daemon_shell.h"

namespace marn::ui::test {

inline void launchWindowOfPair(DaemonShell& app, marn::test::TrustedPair& pair) {
  app.shell().launch();
  ASSERT_TRUE(app.waitFor([&] {
    return app.model().phase.get().isReady() && app.model().status.get() &&
           !app.model().status.get()->listenAddresses.empty();
  }));
  std::string address;
  for (const std::string& listening : app.model().status.get()->listenAddresses) {
    if (listening.rfind("127.0.0.1:", 0) == 0) address = listening;
  }
  ASSERT_FALSE(address.empty());
  const marn::test::Json told = pair.b().daemon->request(
      "add_device_addresses",
      marn::test::Json{{"device_id", pair.a().device_id}, {"addresses", marn::test::Json::array({address})}});
  ASSERT_EQ(told["ok"], true) << told.dump();
}

}  // namespace marn::ui::test
