/*
 * Checks the error type without JSON: code names against their table, the text built from a system
 * error number, and the path surviving a change of code.
 */
#include "daemon/common/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace marn {
namespace {

TEST(Error, CodeNamesRoundTripInTableOrder) {
  EXPECT_EQ(kErrorCodeNames.front(), "invalid_request");
  EXPECT_EQ(kErrorCodeNames.back(), "wrong_purpose");
  for (std::size_t i = 0; i < kErrorCodeCount; ++i) {
    auto code = parse_error_code(kErrorCodeNames[i]);
    ASSERT_TRUE(code);
    EXPECT_EQ(static_cast<std::size_t>(*code), i);
    EXPECT_EQ(error_code_name(*code), kErrorCodeNames[i]);
  }
}

TEST(Error, CodesMatchOnlyExactNames) {
  for (auto text : {"Timeout", "TIMEOUT", "18", "", "time_out", " timeout"})
    EXPECT_FALSE(parse_error_code(text)) << text;
}

TEST(Error, IoMessageCarriesContextSystemTextAndNumber) {
  // The error number is passed in, not read from errno; the expected text and the number 28 are
  // those of Linux.
  auto e = MarnError::io_errno("writing the queue", ENOSPC);
  EXPECT_EQ(e.code, ErrorCode::io);
  EXPECT_EQ(e.message, "writing the queue: No space left on device (os error 28)");
  EXPECT_FALSE(e.path);
}

TEST(Error, RaisingAgainKeepsThePath) {
  auto e = MarnError::make(ErrorCode::io, "x");
  e.path = "/tmp/a";
  // The code and message are replaced, while the path comes from the old error.
  auto again = e.with_code(ErrorCode::source_missing, "deleted, moved or renamed: /tmp/a");
  EXPECT_EQ(again.code, ErrorCode::source_missing);
  EXPECT_EQ(again.path, "/tmp/a");
}

}  // namespace
}  // namespace marn
