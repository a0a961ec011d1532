// The folders of daemon/ and app/ include only their own layer and those below it, as
// layers.txt at the top of the tree lists them.
#include "tests/layers/layers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/sandbox.h"

namespace marn::test {
namespace {

// Puts each finding on its own line for the failure message.
std::string joined(const std::vector<std::string>& findings) {
  std::string out;
  for (const std::string& finding : findings) out += finding + "\n";
  return out;
}

TEST(Layers, TheTreeKeepsItsOrder) {
  // MARN_SOURCE_DIR has to be a string literal, since it is joined to "/layers.txt" at compile
  // time.
  const std::vector<std::string> findings = check_layers(MARN_SOURCE_DIR, MARN_SOURCE_DIR "/layers.txt");
  EXPECT_TRUE(findings.empty()) << joined(findings);
}

// A small tree with each kind of fault shows that the check finds it and says where.
TEST(Layers, FindingsNameFileAndLine) {
  const Sandbox box;
  // daemon/gone is listed but never created, and the exception lets block.h include upwards.
  box.write("layers.txt",
            "# bottom first\n"
            "daemon/low\n"
            "daemon/mid\n"
            "daemon/top\n"
            "daemon/gone\n"
            "exception daemon/mid/block.h daemon/top/state.h\n");
  box.write("daemon/low/a.h", "#pragma once\n#include <vector>\n#include \"daemon/low/b.h\"\n");
  box.write("daemon/low/b.h", "#pragma once\n\n  #  include \"daemon/mid/c.h\"  // up\n");
  box.write("daemon/mid/c.h", "#pragma once\n#include \"daemon/low/a.h\"\n");
  box.write("daemon/mid/block.h", "#pragma once\n#include \"daemon/top/state.h\"\n");
  // This include goes downwards. Without the exception, block.h and state.h would make mid and top
  // a mutual pair.
  box.write("daemon/top/state.h", "#pragma once\n#include \"daemon/mid/block.h\"\n");
  // app/x/y.h lies in no listed folder, so including it is no finding.
  box.write("daemon/top/other.cpp", "#include \"daemon/top/state.h\"\n#include \"app/x/y.h\"\n");
  box.write("daemon/stray/s.cpp", "#include \"daemon/low/a.h\"\n");

  const std::vector<std::string> findings = check_layers(box.path(), box / "layers.txt");
  // The order matters: missing folders first, then files by sorted path, then mutual pairs.
  const std::vector<std::string> expected{
      "daemon/gone: listed but not there",
      "daemon/low/b.h:3: includes daemon/mid/c.h, and daemon/mid is above daemon/low",
      "daemon/stray: not in layers.txt",
      "daemon/low and daemon/mid include each other: daemon/low/b.h:3 and daemon/mid/c.h:2",
  };
  EXPECT_EQ(findings, expected) << joined(findings);
}

TEST(Layers, OrderFileFaults) {
  const Sandbox box;
  // The line with daemon/b has two words, so that folder is never listed and not reported as
  // missing.
  box.write("layers.txt", "daemon/a\ndaemon/a\ndaemon/b extra\nexception daemon/a/x.h\n");
  // Creates daemon/a, which leaves only the order file's own faults to report.
  box.write("daemon/a/x.h", "#pragma once\n");
  const std::vector<std::string> findings = check_layers(box.path(), box / "layers.txt");
  const std::vector<std::string> expected{
      "layers.txt:2: daemon/a is listed twice",
      "layers.txt:3: one folder a line",
      "layers.txt:4: an exception names a file and what it may include",
  };
  EXPECT_EQ(findings, expected) << joined(findings);
}

}  // namespace
}  // namespace marn::test
