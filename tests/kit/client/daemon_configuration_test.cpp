/*
 * Pins the values the client relies on before any process runs: the daemon's command line, the
 * default limits and restart delays, the key store texts, and when two client states count as
 * equal. The cases are independent and work on plain values only.
 */
#include "app/kit/client/daemon_configuration.h"

#include <gtest/gtest.h>

namespace marn::kit::client {
namespace {

using Args = std::vector<std::string>;

TEST(DaemonConfigurationTest, ArgumentsTable) {
  DaemonConfiguration plain("/opt/marn-cored", "/home/u/.local/share/Ondrix Marn", DaemonConfiguration::KeyStore::os);
  // The arguments are a list and not a shell line, so a path with a space stays one element
  // without quotes. Options that are not set add nothing.
  EXPECT_EQ(plain.arguments(), (Args{"--data-dir", "/home/u/.local/share/Ondrix Marn", "--key-store", "os"}));

  DaemonConfiguration file("/opt/marn-cored", "/d", DaemonConfiguration::KeyStore::file);
  EXPECT_EQ(file.arguments(), (Args{"--data-dir", "/d", "--key-store", "file"}));

  // Assigned in another order than they are written.
  DaemonConfiguration full("/opt/marn-cored", "/d", DaemonConfiguration::KeyStore::file);
  full.downloadsDirectory = "none";
  full.bind = "127.0.0.1:0";
  full.keyFile = "/k/device key";
  EXPECT_EQ(full.arguments(), (Args{"--data-dir", "/d", "--key-store", "file", "--key-file", "/k/device key", "--bind",
                                    "127.0.0.1:0", "--downloads-dir", "none"}));

  // An empty address is not the same as none: the flag is written with an empty value, while
  // std::nullopt leaves it out.
  DaemonConfiguration emptyBind("/opt/marn-cored", "/d", DaemonConfiguration::KeyStore::os, std::nullopt, "");
  EXPECT_EQ(emptyBind.arguments(), (Args{"--data-dir", "/d", "--key-store", "os", "--bind", ""}));
}

TEST(DaemonConfigurationTest, Defaults) {
  DaemonConfiguration c("/x", "/d", DaemonConfiguration::KeyStore::os);
  EXPECT_EQ(c.readyTimeout, 30);
  EXPECT_EQ(c.stopTimeout, 10);
  EXPECT_EQ(c.requestTimeout, 30);
  EXPECT_EQ(c.maxFailures, 4);
  EXPECT_EQ(c.healthyAfter, 30);
  EXPECT_FALSE(c.downloadsDirectory);
  const std::vector<double> expected{0.5, 1, 2, 4, 8, 8};
  // The count starts at 1 and the delay doubles from 0.5 up to a ceiling of 8 seconds: the fifth
  // gives 0.5 * 16 = 8, and the sixth would give 16 but stays at 8.
  for (std::int64_t n = 1; n <= 6; ++n) EXPECT_EQ(c.backoff(n), expected[static_cast<std::size_t>(n - 1)]) << n;
  // The largest count must give the ceiling too, so the doubling may not overflow on the way.
  EXPECT_EQ(c.backoff(INT64_MAX), 8);
}

TEST(DaemonConfigurationTest, KeyStoreTexts) {
  using KS = DaemonConfiguration::KeyStore;
  EXPECT_EQ(protocol::fromRawValue<KS>("os"), KS::os);
  EXPECT_EQ(protocol::fromRawValue<KS>("file"), KS::file);
  // The match is exact: other case, surrounding spaces and the empty text are refused, not
  // corrected.
  for (const char* text : {"OS", " os", "os ", "File", ""})
    EXPECT_EQ(protocol::fromRawValue<KS>(text), std::nullopt) << text;
}

TEST(DaemonStateTest, Equality) {
  using S = DaemonState;
  protocol::DaemonReady a{};
  a.protocol = 1;
  a.coreVersion = "0.1.0";
  protocol::DaemonReady b = a;
  // Differs from a only in a field nested in the status, so the comparison has to go all the way
  // down.
  b.status.listenPort = 1;
  EXPECT_EQ(S{S::Ready{a}}, S{S::Ready{a}});
  EXPECT_NE(S{S::Ready{a}}, S{S::Ready{b}});
  protocol::DaemonReady reset = a;
  // Absent and false are different answers, so the two states must not be equal.
  reset.identityReset = false;
  EXPECT_NE(S{S::Ready{a}}, S{S::Ready{reset}});

  const protocol::MarnError withPath{"c", "m", "/p"};
  const protocol::MarnError without{"c", "m", std::nullopt};
  EXPECT_NE(S{S::Fatal{withPath}}, S{S::Fatal{without}});
  EXPECT_EQ(S{S::Fatal{without}}, S{S::Fatal{without}});

  EXPECT_NE((S{S::Restarting{1, 3}}), (S{S::Restarting{1, 2}}));
  // Both carry the number 1, but states of different kinds are never equal.
  EXPECT_NE(S{S::Starting{1}}, (S{S::Restarting{0, 1}}));
  EXPECT_NE(S{S::Failed{""}}, S{S::Stopped{}});
  // A state that was never set counts as Stopped.
  EXPECT_EQ(S{}, S{S::Stopped{}});
  EXPECT_NE(S{S::WaitingForKeyStore{"file"}}, S{S::WaitingForKeyStore{""}});
}

}  // namespace
}  // namespace marn::kit::client
