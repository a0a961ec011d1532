/*
 * Checks path handling that works purely on text, component by component, without resolving ".."
 * or looking at the disk. components() defines the split, and the expected results of the other
 * functions follow the same rules: repeated and trailing slashes vanish, and a "." is dropped
 * except at the very start of a relative path. Paths are treated as plain bytes, so invalid UTF-8
 * has to survive unchanged. Most tests run a table of cases through one function, with the case
 * named in the failure trace.
 */
#include "daemon/base/path_components.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marn::pathc {
namespace {

using namespace std::string_literals;
using Texts = std::vector<std::string>;

// Drops the kinds so that a split can be compared with a plain list of strings; the kinds have
// their own test.
Texts texts_of(const std::vector<Component>& parts) {
  Texts out;
  for (const auto& c : parts) out.emplace_back(c.text);
  return out;
}

TEST(PathComponents, SplitsIntoComponents) {
  struct Case {
    std::string path;
    Texts expected;
  };
  // A leading run of slashes becomes one root component, "/". A "." survives just as the first
  // component of a relative path: ".//./a/." gives "." and "a", while "/./a" gives "/" and "a".
  // ".." is kept wherever it stands, and "..." is an ordinary name. The s suffix on the last case
  // keeps the NUL inside the string, where a plain literal would stop.
  const Case cases[] = {
      {"", {}},
      {"/", {"/"}},
      {"///", {"/"}},
      {"/a//b", {"/", "a", "b"}},
      {"/a/./b", {"/", "a", "b"}},
      {"/a/b/", {"/", "a", "b"}},
      {"/a/b/.", {"/", "a", "b"}},
      {"/./a", {"/", "a"}},
      {"a", {"a"}},
      {".", {"."}},
      {"./", {"."}},
      {"./a", {".", "a"}},
      {".//./a/.", {".", "a"}},
      {"a/./.", {"a"}},
      {"../a/..", {"..", "a", ".."}},
      {"a/../b", {"a", "..", "b"}},
      {"...", {"..."}},
      {".a/b.", {".a", "b."}},
      {"\xff\xfe/\x80", {"\xff\xfe", "\x80"}},
      {"a\0b/c"s, {"a\0b"s, "c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(texts_of(components(c.path)), c.expected);
  }
}

TEST(PathComponents, ComponentKinds) {
  const std::string path = "./../x";
  const std::vector<Component> expected = {
      {ComponentKind::current, "."}, {ComponentKind::parent, ".."}, {ComponentKind::normal, "x"}};
  EXPECT_EQ(components(path), expected);
  EXPECT_EQ(components("/x").front().kind, ComponentKind::root);
}

TEST(PathComponents, IsAbsolute) {
  // A slash at the front decides, however many follow it.
  EXPECT_TRUE(is_absolute("/"));
  EXPECT_TRUE(is_absolute("//a"));
  EXPECT_FALSE(is_absolute(""));
  EXPECT_FALSE(is_absolute("a/b"));
  EXPECT_FALSE(is_absolute("./a"));
}

TEST(PathComponents, FileNameAndParent) {
  struct Case {
    std::string path;
    std::optional<std::string> name;
    std::optional<std::string> parent;
  };
  // The name is the last component, provided it is a normal one, and the parent is what comes
  // before it. So "/a/b/." has the name "b", since its trailing "." is no component, while "a/.."
  // has no name but still the parent "a". An empty parent and none at all are different answers:
  // "a" lies in the empty path, whereas "/" and "" have nothing above them.
  const Case cases[] = {
      {"/a/b", "b", "/a"},
      {"/a/b/", "b", "/a"},
      {"/a/b/.", "b", "/a"},
      {"/a//b", "b", "/a"},
      {"/a/./b", "b", "/a"},
      {"/a", "a", "/"},
      {"a", "a", ""},
      {"settings.json", "settings.json", ""},
      {"./a", "a", "."},
      {"a/b/c", "c", "a/b"},
      {"/x/\xff\xfe", "\xff\xfe", "/x"},
      // No name at the end, but a folder before it.
      {".", std::nullopt, ""},
      {"..", std::nullopt, ""},
      {"a/..", std::nullopt, "a"},
      {"/a/b/..", std::nullopt, "/a/b"},
      {"/..", std::nullopt, "/"},
      // Neither.
      {"", std::nullopt, std::nullopt},
      {"/", std::nullopt, std::nullopt},
      {"//", std::nullopt, std::nullopt},
      {"/.", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto name = file_name(c.path);
    // Converts a found name to std::string so that both sides of the comparison have the same
    // type, and passes a missing one on as nullopt.
    EXPECT_EQ(name ? std::optional<std::string>(*name) : std::nullopt, c.name);
    EXPECT_EQ(parent(c.path), c.parent);
  }
}

TEST(PathComponents, Join) {
  struct Case {
    std::string base;
    std::string more;
    std::string expected;
  };
  // An absolute second path replaces the base, as "/a" and "/b" give "/b". Otherwise its
  // components are appended, so "b/" loses its slash and "./b" its dot, while ".." stays. An empty
  // side adds no separator: "" and "x" give "x", not "/x", which would turn a relative path into
  // an absolute one.
  const Case cases[] = {
      {"/a", "b", "/a/b"},     {"/a/", "b/", "/a/b"}, {"/", "x", "/x"},
      {"/a", "b/c", "/a/b/c"}, {"a", "./b", "a/b"},   {"a", "../b", "a/../b"},
      {"a", "", "a"},          {"", "x", "x"},        {"", ".x.tmp-42", ".x.tmp-42"},
      {".", "x", "./x"},       {"/a", "/b", "/b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base + " + " + c.more);
    EXPECT_EQ(join(c.base, c.more), c.expected);
  }
}

TEST(PathComponents, EqualByComponents) {
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  };
  // A leading "." makes no difference here, although components() reports it: "./a" splits into
  // two parts and still equals "a". Case and raw bytes do count.
  const Case cases[] = {
      {"/a//b", "/a/b", true},
      {"/a/./b", "/a/b", true},
      {"/a/b/", "/a/b", true},
      {"/a/b/.", "/a/b", true},
      {"/", "//", true},
      {"", "", true},
      {"./a", "a", true},
      {"/a/b", "a/b", false},
      {"/a/b", "/a/b/c", false},
      {"/a/B", "/a/b", false},
      {"/a/../b", "/b", false},  // ".." is not resolved
      {"/a/b\xff", "/a/b\xfe", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(equal(c.a, c.b), c.equal);
    // The swapped call checks that the order of the arguments does not matter.
    EXPECT_EQ(equal(c.b, c.a), c.equal);
  }
}

TEST(PathComponents, StartsWithByComponents) {
  struct Case {
    std::string path;
    std::string prefix;
    bool expected;
  };
  // Whole components must match: "/a/bc" has the component "bc", not "b", so "/a/b" is no prefix
  // of it. The empty path is a prefix even of an absolute one, but a relative path never starts
  // with "/", nor an absolute one with "a".
  const Case cases[] = {
      {"/a/b/c", "/a/b", true}, {"/a/b", "/a/b/", true}, {"/a/./b//c", "/a/b", true}, {"/a/b", "/", true},
      {"/a/b", "", true},       {"a", "a", true},        {"/a/bc", "/a/b", false},  // a text prefix, not a component
                                                                                    // prefix
      {"/a", "/a/b", false},    {"a/b", "/", false},     {"/a/b", "a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " starts with " + c.prefix);
    EXPECT_EQ(starts_with(c.path, c.prefix), c.expected);
  }
}

TEST(PathComponents, Normalize) {
  struct Case {
    std::string path;
    std::string expected;
  };
  // Normalizing joins the components with single slashes, so a leading "." stays and "./a/./"
  // becomes "./a". Two paths that equal() calls the same can therefore normalize to different
  // texts, as "./a" and "a" do.
  const Case cases[] = {
      {"/a//b/./c/", "/a/b/c"},       {"", ""}, {"///", "/"}, {".", "."}, {"./a/./", "./a"}, {"a/../b", "a/../b"},
      {"/\xff//\x80/", "/\xff/\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(normalize(c.path), c.expected);
  }
}

TEST(PathComponents, AcceptsFilesystemPaths) {
  // std::filesystem would call "." the file name here.
  const std::filesystem::path dotted("/a/b/.");
  EXPECT_EQ(file_name(dotted), "b");
  EXPECT_EQ(parent(dotted), "/a");
  EXPECT_TRUE(equal(std::filesystem::path("/a/b/"), "/a/b"));
  EXPECT_TRUE(starts_with(std::filesystem::path("/a/b/c"), std::filesystem::path("/a/b")));

  // Bytes that are not UTF-8 pass through unchanged both ways.
  const std::filesystem::path raw("/x/\xff\xfe");
  EXPECT_EQ(file_name(raw), "\xff\xfe");
  // native() returns the path as stored, so the comparison sees the raw bytes after the trip
  // through join() and back.
  EXPECT_EQ(std::filesystem::path(join(raw, "c")).native(), "/x/\xff\xfe/c");
}

}  // namespace
}  // namespace marn::pathc
