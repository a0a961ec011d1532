#include "daemon/base/blake3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/run_command.h"
#include "tests/support/sandbox.h"

// Internal to the C library: how many inputs its selected implementation hashes at once.
extern "C" std::size_t blake3_simd_degree(void);

namespace marn::blake3 {
namespace {

// Around the block (64), chunk (1024) and SIMD-batch boundaries, plus a large multi-level tree.
constexpr std::size_t kLengths[] = {0, 1, 63, 64, 65, 1023, 1024, 1025, 2048, 2049, 4097, 31 * 1024 + 5, (1 << 20) + 1};

// Odd sizes so that pieces straddle every block and chunk boundary at different offsets.
constexpr std::size_t kPieces[] = {1, 7, 63, 64, 65, 1000, 1023, 3, 4099, 17};

constexpr std::string_view kContext = "Ondrix Marn 2026-12-13 test context \xe2\x9c\x93";

std::string input_of(std::size_t len) {
  std::string bytes(len, '\0');
  for (std::size_t i = 0; i < len; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

Key test_key() {
  Key key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0xa0 + i * 7);
  return key;
}

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0xf];
  }
  return out;
}

// Runs b3sum and returns the hex digest it printed.
std::string b3sum(std::vector<std::string> args, std::string_view stdin_bytes) {
  args.insert(args.begin(), {"b3sum", "--no-names"});
  const auto result = test::run_command(args, stdin_bytes);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  std::string out = result.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

Hash hash_in_pieces(Hasher hasher, std::string_view input) {
  std::size_t at = 0;
  for (std::size_t i = 0; at < input.size(); ++i) {
    const std::size_t n = std::min(kPieces[i % std::size(kPieces)], input.size() - at);
    hasher.update(input.substr(at, n));
    at += n;
  }
  return hasher.finalize();
}

class Blake3Oracle : public ::testing::Test {
protected:
  void SetUp() override {
    if (!test::have_program("b3sum")) GTEST_SKIP() << "b3sum is not installed";
  }
};

TEST_F(Blake3Oracle, PlainHashMatchesB3sum) {
  for (const std::size_t len : kLengths) {
    SCOPED_TRACE(len);
    const std::string input = input_of(len);
    const std::string expected = b3sum({}, input);
    EXPECT_EQ(hex(hash(input)), expected);
    EXPECT_EQ(hex(hash_in_pieces(Hasher(), input)), expected);
  }
}

TEST_F(Blake3Oracle, KeyedHashMatchesB3sum) {
  test::Sandbox box;
  const Key key = test_key();
  const std::string_view key_bytes(reinterpret_cast<const char*>(key.data()), key.size());
  for (const std::size_t len : kLengths) {
    SCOPED_TRACE(len);
    const std::string input = input_of(len);
    // The key goes to standard input, so the data comes from a file.
    const auto file = box.write("input", input);
    const std::string expected = b3sum({"--keyed", file.string()}, key_bytes);
    EXPECT_EQ(hex(keyed_hash(key, input)), expected);
    EXPECT_EQ(hex(hash_in_pieces(Hasher::keyed(key), input)), expected);
  }
}

TEST_F(Blake3Oracle, DeriveKeyMatchesB3sum) {
  for (const std::size_t len : kLengths) {
    SCOPED_TRACE(len);
    const std::string input = input_of(len);
    const std::string expected = b3sum({"--derive-key", std::string(kContext)}, input);
    EXPECT_EQ(hex(derive_key(kContext, input)), expected);
    EXPECT_EQ(hex(hash_in_pieces(Hasher::derive_key(kContext), input)), expected);
  }
}

TEST_F(Blake3Oracle, ExtendedOutputMatchesB3sum) {
  const std::string input = input_of(2049);
  std::vector<std::uint8_t> out(131);

  Hasher().update(input).finalize(out);
  EXPECT_EQ(hex(out), b3sum({"--length", "131"}, input));

  derive_key(kContext, Bytes(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()), out);
  EXPECT_EQ(hex(out), b3sum({"--derive-key", std::string(kContext), "--length", "131"}, input));
  // The first 32 bytes of the longer output are the ordinary digest.
  EXPECT_EQ(hex(std::span(out).first(hash_len)), hex(derive_key(kContext, input)));
}

// Guards the build of the C library: a lost assembly file or a stray BLAKE3_NO_* switch would
// still hash correctly, only several times slower.
TEST(Blake3, DispatchesToTheWidestSimdTheCpuOffers) {
#if defined(__x86_64__)
  std::size_t expected = 4;  // SSE2 and SSE4.1 both take four inputs
  if (__builtin_cpu_supports("avx2")) expected = 8;
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")) expected = 16;
  EXPECT_EQ(blake3_simd_degree(), expected);
#else
  GTEST_SKIP() << "only x86-64 builds the assembly implementations";
#endif
}

TEST(Blake3, FinalizeLeavesTheHasherUsable) {
  const std::string input = input_of(5000);
  const std::string_view head = std::string_view(input).substr(0, 1500);
  const std::string_view tail = std::string_view(input).substr(1500);

  Hasher hasher = Hasher::keyed(test_key());
  hasher.update(head);
  const Hasher snapshot = hasher;
  EXPECT_EQ(hasher.finalize(), keyed_hash(test_key(), head));
  hasher.update(tail);
  EXPECT_EQ(hasher.finalize(), keyed_hash(test_key(), input));
  // The copy stayed at the prefix.
  EXPECT_EQ(snapshot.finalize(), keyed_hash(test_key(), head));
}

TEST(Blake3, ResetKeepsModeAndKey) {
  const std::string input = input_of(3000);
  struct Case {
    const char* name;
    Hasher hasher;
    Hash expected;
  };
  Case cases[] = {
      {"plain", Hasher(), hash(input)},
      {"keyed", Hasher::keyed(test_key()), keyed_hash(test_key(), input)},
      {"derive", Hasher::derive_key(kContext), derive_key(kContext, input)},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.hasher.update(input_of(7000));
    c.hasher.reset();
    EXPECT_EQ(c.hasher.update(input).finalize(), c.expected);
  }
}

TEST(Blake3, ModesAndContextsAreDistinct) {
  const std::string input = "same input";
  const Hash zero_key_mac = keyed_hash(Key{}, input);
  EXPECT_NE(hash(input), zero_key_mac);
  EXPECT_NE(hash(input), derive_key(kContext, input));
  // Every byte of the context counts, an embedded NUL and what follows it included.
  EXPECT_NE(derive_key(std::string_view("ctx\0a", 5), input), derive_key(std::string_view("ctx\0b", 5), input));
  EXPECT_NE(derive_key(std::string_view("ctx\0a", 5), input), derive_key("ctx", input));
}

}  // namespace
}  // namespace marn::blake3
