#pragma once
// Paths read component by component: repeated and trailing "/" make no difference and "."
// components are dropped, except one that starts a relative path ("./a", "."). So "/a//b",
// "/a/./b" and "/a/b/" have the same components and "/a/b/." ends in "b". ".." stays a
// component: nothing here resolves it, follows links or touches the file system.
//
// Paths are byte strings (they need not be valid UTF-8); every function takes the bytes of a
// std::string, std::string_view, C string or std::filesystem::path alike.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marn::pathc {

// The bytes of a path argument, borrowed from the caller for the duration of the call.
class PathRef {
public:
  PathRef(std::string_view bytes) : bytes_(bytes) {}
  PathRef(const std::string& bytes) : bytes_(bytes) {}
  PathRef(const char* bytes) : bytes_(bytes) {}
  PathRef(const std::filesystem::path& path) : bytes_(path.native()) {}

  std::string_view bytes() const { return bytes_; }

private:
  std::string_view bytes_;
};

enum class ComponentKind : std::uint8_t {
  root,     // the leading "/" of an absolute path
  current,  // a leading "." of a relative path
  parent,   // ".."
  normal,   // a name
};

struct Component {
  ComponentKind kind;
  std::string_view text;  // "/", ".", ".." or the name; a view into the argument's bytes

  bool operator==(const Component&) const = default;
};

// The components in order; views into `path`, which must outlive the result.
std::vector<Component> components(PathRef path);

bool is_absolute(PathRef path);

// The last component when it is a name; none for "", "/", "." and a path ending in "..".
// The view points into `path`.
std::optional<std::string_view> file_name(PathRef path);

// The path without its last component, in normalised form, when that component is a name, "."
// or ".."; "" (the current folder) when nothing precedes it. None for "" and "/".
std::optional<std::string> parent(PathRef path);

// `more` appended below `base`, normalised. An absolute `more` replaces `base`, as in
// std::filesystem; names from outside must be checked before they are joined.
std::string join(PathRef base, PathRef more);

// Equality and prefix by components; "." components do not count in either.
bool equal(PathRef a, PathRef b);
bool starts_with(PathRef path, PathRef prefix);

// The components written out: "/" for the root, "/" between the others, no trailing "/".
// The empty path stays empty.
std::string normalize(PathRef path);

}  // namespace marn::pathc
