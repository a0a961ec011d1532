/*
 * Splits a path's bytes into typed components and writes them back, working on text alone.
 * components() is the one parser; file_name(), parent(), normalize() and both comparisons work on
 * its list. render() is the one writer, reached through parent() and normalize(), and join() glues
 * its strings before normalising them.
 */
#include "daemon/base/path_components.h"

#include <algorithm>

namespace marn::pathc {
namespace {

// The root's text already ends in "/", so no separator follows it: root, "a", "b" gives "/a/b".
// `count` must not exceed parts.size(); parent() passes one less to leave off the last component.
std::string render(const std::vector<Component>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (parts[i].kind != ComponentKind::root && !out.empty() && out.back() != '/') out += '/';
    out += parts[i].text;
  }
  return out;
}

// Makes "./a" compare equal to "a", and "." equal to the empty path.
std::vector<Component> without_current(PathRef path) {
  auto parts = components(path);
  std::erase_if(parts, [](const Component& c) { return c.kind == ComponentKind::current; });
  return parts;
}

}  // namespace

std::vector<Component> components(PathRef path) {
  const std::string_view p = path.bytes();
  std::vector<Component> out;
  std::size_t i = 0;
  if (!p.empty() && p[0] == '/') out.push_back({ComponentKind::root, p.substr(0, 1)});
  while (i < p.size()) {
    if (p[i] == '/') {
      ++i;
      continue;
    }
    std::size_t end = p.find('/', i);
    if (end == std::string_view::npos) end = p.size();
    const std::string_view name = p.substr(i, end - i);
    if (name == ".") {
      // Only a leading "." survives, so "." has a last component (with no name in it) and a
      // parent, "", unlike the empty path.
      if (out.empty()) out.push_back({ComponentKind::current, name});
    } else if (name == "..") {
      out.push_back({ComponentKind::parent, name});
    } else {
      out.push_back({ComponentKind::normal, name});
    }
    i = end;
  }
  return out;
}

bool is_absolute(PathRef path) { return path.bytes().starts_with('/'); }

std::optional<std::string_view> file_name(PathRef path) {
  const auto parts = components(path);
  if (parts.empty() || parts.back().kind != ComponentKind::normal) return std::nullopt;
  return parts.back().text;
}

std::optional<std::string> parent(PathRef path) {
  const auto parts = components(path);
  if (parts.empty() || parts.back().kind == ComponentKind::root) return std::nullopt;
  return render(parts, parts.size() - 1);
}

std::string join(PathRef base, PathRef more) {
  // With an empty base the added "/" would turn the relative "a" into "/a".
  if (base.bytes().empty() || is_absolute(more)) return normalize(more);
  std::string joined(base.bytes());
  joined += '/';
  joined += more.bytes();
  return normalize(joined);
}

bool equal(PathRef a, PathRef b) { return without_current(a) == without_current(b); }

bool starts_with(PathRef path, PathRef prefix) {
  const auto whole = without_current(path);
  const auto head = without_current(prefix);
  // The size test comes first because std::equal reads head.size() elements of `whole`. Whole
  // names are compared, so "/a/bc" does not start with "/a/b"; an empty prefix matches every path.
  return head.size() <= whole.size() && std::equal(head.begin(), head.end(), whole.begin());
}

std::string normalize(PathRef path) {
  const auto parts = components(path);
  return render(parts, parts.size());
}

}  // namespace marn::pathc
