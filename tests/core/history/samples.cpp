/*
 * Encodes the given entries one by one, gathers them in their order under "entries" beside format
 * 1, and writes the compact text as "history.json" in one atomic step.
 */
#include "tests/core/history/samples.h"

#include <gtest/gtest.h>

#include "daemon/core/history/entry_json.h"
#include "daemon/platform/fsx.h"

namespace marn::test {

void place_history(const std::filesystem::path& data_dir, const std::vector<history::StoredEntry>& entries) {
  json::Value list = json::Value::array();
  for (const history::StoredEntry& entry : entries) {
    json::Value one;
    // A failed ASSERT returns from this function only, so the calling test runs on.
    ASSERT_TRUE(json::Codec<history::StoredEntry>::write(entry, {}, one));
    list.push_back(std::move(one));
  }
  auto text = json::write_compact(json::Value{{"format", 1}, {"entries", std::move(list)}});
  ASSERT_TRUE(text);
  ASSERT_TRUE(fsx::write_atomic(data_dir / "history.json", *text, true));
}

}  // namespace marn::test
