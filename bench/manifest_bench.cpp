// Checks an offer of 100,000 files with 4,000-byte paths, 17 or 64 names deep, and
// prints the best of three times for each depth: the check should cost the paths'
// length, whatever their depth.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "daemon/core/wire/manifest.h"

namespace {

using marn::wire::Entry;
using marn::wire::EntryKind;

// `names` names in all, the last one the entry's number, padded to about 4,000 bytes.
std::vector<Entry> offer(int names) {
  const std::size_t folders = static_cast<std::size_t>(names - 1);
  const std::size_t name_length = (4000 - folders) / names;
  std::string prefix;
  for (std::size_t i = 0; i < folders; ++i) prefix += std::string(name_length, 'n') + "/";
  std::vector<Entry> entries;
  entries.reserve(100'000);
  for (int i = 0; i < 100'000; ++i) {
    std::string leaf = std::to_string(i);
    leaf.insert(0, name_length - std::min(name_length, leaf.size()), 'f');
    entries.push_back(Entry{prefix + leaf, EntryKind::file, 1, std::nullopt});
  }
  return entries;
}

}  // namespace

int main() {
  for (int names : {17, 64}) {
    auto entries = offer(names);
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
      auto start = std::chrono::steady_clock::now();
      auto r = marn::wire::manifest::validate_entries(entries, false);
      std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
      if (!r.ok()) {
        std::fprintf(stderr, "refused: %s\n", r.error().message.c_str());
        return 1;
      }
      best = std::min(best, took.count());
    }
    std::printf("names=%d path_bytes=%zu check_ms=%.0f\n", names, entries.front().path.size(), best);
  }
  return 0;
}
