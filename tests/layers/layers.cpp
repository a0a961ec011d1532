/*
 * Turns the order file into a ranked list of folders, then walks the sources and compares the rank
 * of each file's folder with that of the folder it includes from. An include of a higher rank is a
 * finding unless an exception covers it. Includes between two folders are also remembered as
 * edges, so that pairs including each other can be reported at the end. Faults are gathered in one
 * list instead of stopping the run, starting with those of the order file itself.
 */
#include "tests/layers/layers.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <utility>

namespace marn::test {
namespace {

namespace fs = std::filesystem;

// A folder's index in the list is its rank. An exception is keyed by the including file and holds
// include paths exactly as written.
struct Order {
  std::vector<std::string> folders;  // bottom layer first
  // Files allowed to include these headers of a layer above, with the order file's line.
  std::map<std::string, std::set<std::string>> exceptions;
};

// Splits at any run of whitespace, so a blank line gives an empty list.
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// Carries on after a fault so that one run reports them all. An unreadable file yields an empty
// order.
Order read_order(const fs::path& file, std::vector<std::string>& findings) {
  Order order;
  std::ifstream in(file);
  if (!in) findings.push_back(file.string() + ": cannot be read");
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::vector<std::string> w = words(line);
    // The empty check must come first, as w[0] does not exist on a blank line. Skipped lines still
    // count towards the line number.
    if (w.empty() || w[0].starts_with('#')) continue;
    const std::string where = file.filename().string() + ":" + std::to_string(number);
    if (w[0] == "exception") {
      if (w.size() < 3) findings.push_back(where + ": an exception names a file and what it may include");
      for (std::size_t i = 2; i < w.size(); ++i) order.exceptions[w[1]].insert(w[i]);
    } else if (w.size() == 1) {
      if (std::find(order.folders.begin(), order.folders.end(), w[0]) != order.folders.end()) {
        findings.push_back(where + ": " + w[0] + " is listed twice");
      }
      order.folders.push_back(w[0]);
    } else {
      findings.push_back(where + ": one folder a line");
    }
  }
  return order;
}

// The index of the listed folder holding `path` (the longest listed prefix), or none.
std::optional<std::size_t> layer_of(const Order& order, const std::string& path) {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < order.folders.size(); ++i) {
    const std::string& folder = order.folders[i];
    // The added slash keeps daemon/low from claiming daemon/lower/a.h.
    if (!path.starts_with(folder + "/")) continue;
    // With daemon and daemon/net both listed, daemon/net/a.h belongs to daemon/net, whichever
    // comes first.
    if (!best || folder.size() > order.folders[*best].size()) best = i;
  }
  return best;
}

// Compares name endings because the extension of a name like config.h.in is only ".in".
bool is_source(const fs::path& path) {
  const std::string name = path.filename().string();
  return name.ends_with(".h") || name.ends_with(".cpp") || name.ends_with(".h.in");
}

// The quoted include on a line, if there is one.
std::optional<std::string> included(const std::string& line) {
  std::size_t at = line.find_first_not_of(" \t");
  if (at == std::string::npos || line[at] != '#') return std::nullopt;
  // Blanks may stand between the # and the word include.
  at = line.find_first_not_of(" \t", at + 1);
  if (at == std::string::npos || line.compare(at, 7, "include") != 0) return std::nullopt;
  const std::size_t open = line.find('"', at + 7);
  if (open == std::string::npos) return std::nullopt;
  const std::size_t close = line.find('"', open + 1);
  if (close == std::string::npos) return std::nullopt;
  // In #include "a/b.h" the quotes are at 9 and 15, so 15 - 9 - 1 = 5 characters are taken from
  // 10.
  return line.substr(open + 1, close - open - 1);
}

}  // namespace

std::vector<std::string> check_layers(const fs::path& root, const fs::path& order_file) {
  std::vector<std::string> findings;
  const Order order = read_order(order_file, findings);
  for (const std::string& folder : order.folders) {
    if (!fs::is_directory(root / folder)) findings.push_back(folder + ": listed but not there");
  }

  // folder -> folder, with the first include that makes the edge
  std::map<std::pair<std::size_t, std::size_t>, std::string> edges;
  std::vector<std::string> files;
  for (const char* top : {"daemon", "app"}) {
    if (!fs::is_directory(root / top)) continue;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root / top)) {
      if (entry.is_regular_file() && is_source(entry.path())) {
        // Relative paths with forward slashes have the same form as the include paths and the
        // order file's entries.
        files.push_back(entry.path().lexically_relative(root).generic_string());
      }
    }
  }
  // Directory iteration has no fixed order. Sorting keeps the findings stable and settles which
  // include counts as an edge's first.
  std::sort(files.begin(), files.end());
  std::set<std::string> unlisted;
  for (const std::string& file : files) {
    const std::optional<std::size_t> from = layer_of(order, file);
    if (!from) {
      const std::string folder = fs::path(file).parent_path().generic_string();
      // insert succeeds once per folder, so a folder with many files is reported once.
      if (unlisted.insert(folder).second) findings.push_back(folder + ": not in " + order_file.filename().string());
      continue;
    }
    auto allowed = order.exceptions.find(file);
    std::ifstream in(root / file);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      const std::optional<std::string> target = included(line);
      if (!target) continue;
      const std::optional<std::size_t> to = layer_of(order, *target);
      // Targets outside the listed folders, and those in the file's own folder, are not judged.
      if (!to || *to == *from) continue;
      // Leaving before the edge is stored also keeps an excepted include out of the mutual check
      // below.
      if (allowed != order.exceptions.end() && allowed->second.contains(*target)) continue;
      const std::string where = file + ":" + std::to_string(number);
      // try_emplace leaves an existing entry alone, so the first place found stays.
      edges.try_emplace({*from, *to}, where);
      if (*to > *from) {
        findings.push_back(where + ": includes " + *target + ", and " + order.folders[*to] + " is above " +
                           order.folders[*from]);
      }
    }
  }
  for (const auto& [edge, where] : edges) {
    auto back = edges.find({edge.second, edge.first});
    // Both directions are in the map, and the comparison of ranks reports the pair once. Longer
    // cycles need no search, as each must contain an upward include.
    if (edge.first < edge.second && back != edges.end()) {
      findings.push_back(order.folders[edge.first] + " and " + order.folders[edge.second] +
                         " include each other: " + where + " and " + back->second);
    }
  }
  return findings;
}

}  // namespace marn::test
