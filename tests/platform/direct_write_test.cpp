#include "daemon/platform/direct_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "daemon/platform/unique_fd.h"
#include "tests/support/sandbox.h"

namespace marn::fsx {
namespace {

constexpr std::size_t kChunk = 1 << 20;

// A file written chunk by chunk as a receive writes it: whether or not the file system takes
// direct writes, the file holds exactly the source's bytes, a short tail without its padding.
TEST(DirectWrite, FileHoldsExactlyTheBytesWhateverItsTail) {
  struct Case {
    std::uint64_t size;
    std::uint64_t start;   // a resume writes from a chunk boundary onwards
    bool stale_longer;     // the file held more bytes before (a cut partial file)
  };
  const Case cases[] = {
      {2 * kChunk, 0, false},      {kChunk + 123, 0, false}, {3 * kChunk + kDirectAlign, 0, false},
      {2 * kChunk + 1, kChunk, true}, {777, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    test::Sandbox box;
    const auto source = test::Sandbox::write_pseudo_random(box / "source", c.size, c.size);
    const std::string expected = test::Sandbox::read(source);
    const auto target = box / "target";
    {
      // What came before the resume point is already in place.
      UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
      ASSERT_TRUE(fd);
      const std::string before = expected.substr(0, c.start) + (c.stale_longer ? std::string(5000, 'x') : "");
      ASSERT_EQ(::write(fd.get(), before.data(), before.size()), static_cast<ssize_t>(before.size()));
    }
    UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    if (c.stale_longer) {
      ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(c.start)), 0);
    }
    (void)start_direct_writes(fd.get());
    AlignedBytes buffer(static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, c.size - c.start)));
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % kDirectAlign, 0u);
    ASSERT_EQ(buffer.capacity() % kDirectAlign, 0u);
    for (std::uint64_t at = c.start; at < c.size; at += kChunk) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, c.size - at));
      std::copy_n(expected.data() + at, n, buffer.data());
      ASSERT_FALSE(write_direct(fd.get(), buffer, n, at));
    }
    ASSERT_EQ(::fdatasync(fd.get()), 0);
    fd.reset();
    EXPECT_TRUE(test::Sandbox::read(target) == expected);
  }
}

}  // namespace
}  // namespace marn::fsx
