// What a peer can make the daemon allocate with one frame: decoding a maximal body must not
// cost much more than the body itself, whatever tiny values it is made of. This program
// replaces operator new to count the bytes held at once; it runs apart from the other
// suites so that their allocations keep the sanitizers' own checks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "daemon/core/wire/frame.h"

namespace {

constexpr std::size_t kHeader = 16;  // keeps the block's size; a multiple of the alignment
std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

void note_allocated(std::size_t n) {
  const std::size_t now = live_bytes.fetch_add(n) + n;
  std::size_t peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {}
}

}  // namespace

void* operator new(std::size_t n) {
  auto* block = static_cast<unsigned char*>(std::malloc(n + kHeader));
  if (block == nullptr) throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(block) = n;
  note_allocated(n);
  return block + kHeader;
}

void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  auto* block = static_cast<unsigned char*>(p) - kHeader;
  live_bytes.fetch_sub(*reinterpret_cast<std::size_t*>(block));
  std::free(block);
}

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace marn::wire {
namespace {

// The most bytes held at once while `body` decodes, beyond what was held before.
std::size_t decode_peak(const std::string& body) {
  const std::size_t before = live_bytes.load();
  peak_bytes.store(before);
  {
    auto msg = decode_frame_body(body);
    (void)msg;
  }
  return peak_bytes.load() - before;
}

// A maximal body: `head`, then `item` repeated, then `tail`, kMaxFrameBody bytes in all.
std::string maximal(const std::string& head, const std::string& item, const std::string& tail) {
  std::string body = head;
  const std::size_t room = kMaxFrameBody - head.size() - tail.size();
  body.reserve(kMaxFrameBody);
  while (body.size() + item.size() <= head.size() + room) body += item;
  body.back() = tail.front();  // the last separator closes the list
  body += tail.substr(1);
  while (body.size() < kMaxFrameBody) body.insert(head.size() - 1, " ");
  return body;
}

TEST(DecodeCost, MaximalFramesOfTinyValuesCostAFewTimesTheirSize) {
  struct Case {
    const char* what;
    std::string body;
  };
  const Case cases[] = {
      {"numbers in an ignored member", maximal(R"({"t":"pair_cancel","x":[)", "0,", "]}")},
      {"empty lists in an ignored member", maximal(R"({"t":"pair_cancel","x":[)", "[],", "]}")},
      {"one-member maps in an ignored member", maximal(R"({"t":"pair_cancel","x":[)", R"({"a":0},)", "]}")},
      {"escaped strings in an ignored member", maximal(R"({"t":"pair_cancel","x":[)", R"("\n",)", "]}")},
      {"numbers where entries belong", maximal(R"({"t":"offer_entries","transfer_id":"a","entries":[)", "0,", "]}")},
      // Lists that are kept, of their smallest items.
      {"empty capabilities of a hello",
       maximal(R"({"t":"hello","version_min":1,"version_max":1,"device_name":"a","os":"linux","intent":"transfer","capabilities":[)",
               R"("",)", "]}")},
      {"empty capabilities of a hello_ack",
       maximal(R"({"t":"hello_ack","version":1,"device_name":"a","os":"linux","capabilities":[)", R"("",)", "]}")},
      {"empty ids of a forget", maximal(R"({"t":"forget","transfer_ids":[)", R"("",)", "]}")},
      {"smallest entries of an offer batch",
       maximal(R"({"t":"offer_entries","entries":[)", R"({"path":"a","kind":"dir","size":0},)", "]}")},
      {"smallest entries in the array form", maximal(R"(["offer_entries",[)", R"(["a","dir",0],)", "]]")},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.body.size(), kMaxFrameBody) << c.what;
    const std::size_t peak = decode_peak(c.body);
    EXPECT_LE(peak, 3 * kMaxFrameBody) << c.what << ": " << peak << " bytes held at once";
  }
}

}  // namespace
}  // namespace marn::wire
