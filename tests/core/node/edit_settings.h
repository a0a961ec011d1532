#pragma once
// A test's change of a node's settings, taken as it is: none of the checks a settings change
// from the control channel makes, saved as every change is.
#include <functional>

#include <gtest/gtest.h>

#include "daemon/core/node/core.h"

namespace marn::test {

inline void edit_settings(const node::Node& node, const std::function<void(store::Settings&)>& edit) {
  node::CurrentSettings& settings = node.core().settings();
  auto changed = settings.settled([&](store::Settings& copy, const store::Settings&) -> Result<void> {
    edit(copy);
    return {};
  });
  ASSERT_TRUE(changed);
  ASSERT_TRUE(changed->save(settings.data_dir()));
  settings.commit(std::move(*changed));
}

}  // namespace marn::test
