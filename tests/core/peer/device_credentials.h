#pragma once
// TLS credentials of a freshly generated device identity, for the suites that connect two
// devices over loopback.
#include <gtest/gtest.h>

#include "daemon/core/identity/identity.h"
#include "daemon/core/peer/tls.h"
#include "daemon/quic/types.h"

namespace marn::test {

inline quic::Credentials device_credentials() {
  auto identity = identity::Identity::generate();
  EXPECT_TRUE(identity.ok());
  auto creds = peer::credentials(*identity);
  EXPECT_TRUE(creds.ok()) << (creds.ok() ? "" : creds.error().message);
  return creds.ok() ? *creds : quic::Credentials::none();
}

}  // namespace marn::test
