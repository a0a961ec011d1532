// Times the decoding of maximal peer-message bodies (1 MiB) made of tiny values, the cheapest
// bodies for a peer to send and once the dearest to read. Prints the median of 21 runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "daemon/core/wire/frame.h"

namespace {

using marn::wire::kMaxFrameBody;

std::string maximal(const std::string& head, const std::string& item, const std::string& tail) {
  std::string body = head;
  while (body.size() + item.size() + tail.size() <= kMaxFrameBody) body += item;
  body.pop_back();  // the last separator
  return body + tail;
}

double median_ms(const std::string& body) {
  std::vector<double> runs;
  for (int i = 0; i < 21; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto msg = marn::wire::decode_frame_body(body);
    runs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    (void)msg;
  }
  std::nth_element(runs.begin(), runs.begin() + 10, runs.end());
  return runs[10];
}

}  // namespace

int main() {
  struct Case {
    const char* what;
    std::string body;
  };
  const Case cases[] = {
      {"numbers in an ignored member", maximal(R"({"t":"pair_cancel","x":[)", "0,", "]}")},
      {"one-member maps in an ignored member", maximal(R"({"t":"pair_cancel","x":[)", R"({"a":0},)", "]}")},
      {"escaped strings in an ignored member", maximal(R"({"t":"pair_cancel","x":[)", R"("\n",)", "]}")},
      {"numbers where entries belong", maximal(R"({"t":"offer_entries","transfer_id":"a","entries":[)", "0,", "]}")},
  };
  for (const auto& c : cases) std::printf("%-40s %zu bytes  %.1f ms\n", c.what, c.body.size(), median_ms(c.body));
  return 0;
}
