#include "tests/coroutines/await_shapes.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

namespace marn::test {
namespace {

namespace fs = std::filesystem;

struct Token {
  std::string_view text;  // into the source
  int line;
};

bool identifier_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The tokens that matter to the shapes: identifiers and numbers, "::", "->", "&&" and "||"
// whole, every other punctuation character alone. Comments, string and character literals and
// preprocessor lines are left out (a string literal becomes the token "\"").
std::vector<Token> tokens_of(std::string_view text) {
  std::vector<Token> out;
  int line = 1;
  bool line_start = true;
  std::size_t i = 0;
  const auto at = [&](std::size_t k) { return k < text.size() ? text[k] : '\0'; };
  const auto skip_to = [&](std::size_t end) {
    for (; i < end && i < text.size(); ++i)
      if (text[i] == '\n') ++line;
  };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      ++i;
      line_start = true;
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    if (c == '#' && line_start) {  // a preprocessor line, with its continuations
      while (i < text.size() && !(text[i] == '\n' && at(i - 1) != '\\')) skip_to(i + 1);
      continue;
    }
    line_start = false;
    if (c == '/' && at(i + 1) == '/') {
      skip_to(text.find('\n', i) == std::string_view::npos ? text.size() : text.find('\n', i));
      continue;
    }
    if (c == '/' && at(i + 1) == '*') {
      const std::size_t end = text.find("*/", i + 2);
      skip_to(end == std::string_view::npos ? text.size() : end + 2);
      continue;
    }
    if (c == 'R' && at(i + 1) == '"') {  // a raw string: R"delimiter( ... )delimiter"
      const std::size_t open = text.find('(', i + 2);
      const std::string close = ")" + std::string(text.substr(i + 2, open - (i + 2))) + "\"";
      const std::size_t end = open == std::string_view::npos ? std::string_view::npos : text.find(close, open);
      out.push_back({"\"", line});
      skip_to(end == std::string_view::npos ? text.size() : end + close.size());
      continue;
    }
    if (identifier_char(c)) {
      std::size_t end = i;
      // Digit separators (1'000) belong to the number.
      const bool number = std::isdigit(static_cast<unsigned char>(c));
      while (end < text.size() && (identifier_char(text[end]) || (number && (text[end] == '\'' || text[end] == '.'))))
        ++end;
      if (at(end) == '"' || (at(end) == '\'' && !number)) {  // a prefixed literal: u8"..", L'x'
        i = end;
        continue;
      }
      out.push_back({text.substr(i, end - i), line});
      i = end;
      continue;
    }
    if (c == '"' || c == '\'') {
      std::size_t end = i + 1;
      while (end < text.size() && text[end] != c && text[end] != '\n') end += text[end] == '\\' ? 2 : 1;
      if (c == '"') out.push_back({"\"", line});
      skip_to(end + 1);
      continue;
    }
    if ((c == ':' && at(i + 1) == ':') || (c == '-' && at(i + 1) == '>') || (c == '&' && at(i + 1) == '&') ||
        (c == '|' && at(i + 1) == '|')) {
      out.push_back({text.substr(i, 2), line});
      i += 2;
      continue;
    }
    out.push_back({text.substr(i, 1), line});
    ++i;
  }
  return out;
}

bool opens(std::string_view t) { return t == "(" || t == "[" || t == "{"; }
bool closes(std::string_view t) { return t == ")" || t == "]" || t == "}"; }
bool is_name(std::string_view t) { return !t.empty() && identifier_char(t.front()); }

// Whether the co_await at `at` is evaluated only on one side of a condition: in an arm of a
// conditional expression (a "?" before it in the same expression, at its own nesting or around
// it), or right after && or || (past any "(" or "!").
bool inside_conditional(const std::vector<Token>& tokens, std::size_t at) {
  for (std::size_t k = at; k-- > 0;) {
    const std::string_view t = tokens[k].text;
    if (t == "&&" || t == "||") return true;
    if (t != "(" && t != "!") break;
  }
  int depth = 0;
  for (std::size_t k = at; k-- > 0;) {
    const std::string_view t = tokens[k].text;
    if (closes(t)) {
      ++depth;
    } else if (opens(t)) {
      if (depth > 0) {
        --depth;
      } else if (t == "{") {
        return false;  // the start of a block or of a braced list holding it
      }
    } else if (depth == 0) {
      if (t == ";" || t == "}" || t == ",") return false;
      if (t == "?") return true;
    }
  }
  return false;
}

// The index of the bracket that closes the one opened at `open`, or the end.
std::size_t matching(const std::vector<Token>& tokens, std::size_t open) {
  int depth = 0;
  for (std::size_t k = open; k < tokens.size(); ++k) {
    if (opens(tokens[k].text)) ++depth;
    if (closes(tokens[k].text) && --depth == 0) return k;
  }
  return tokens.size();
}

// What the operand of the co_await at `at` makes: a lambda, a braced temporary (in a call's
// arguments or a braced list), each at most once. What a lambda's body holds is its own.
std::vector<std::string> temporaries_in_operand(const std::vector<Token>& tokens, std::size_t at) {
  bool lambda = false;
  bool braced = false;
  int depth = 0;
  // The nesting at which the body of the lambda just introduced opens.
  int body_at = -1;
  for (std::size_t k = at + 1; k < tokens.size(); ++k) {
    const std::string_view t = tokens[k].text;
    const std::string_view before = tokens[k - 1].text;
    if (t == "{" && depth == body_at) {
      body_at = -1;
      k = matching(tokens, k);
      continue;
    }
    if (opens(t)) {
      if (t == "[" && (before == "(" || before == "," || before == "{" || before == "=" || before == "co_await")) {
        lambda = true;
        body_at = depth;
      } else if (t == "{" && depth > 0 && (is_name(before) || before == ">" || before == "(" || before == ",")) {
        braced = true;
      }
      ++depth;
    } else if (closes(t)) {
      if (depth == 0) break;
      --depth;
    } else if (depth == 0 && (t == ";" || t == "," || t == "?" || t == ":")) {
      break;
    }
  }
  std::vector<std::string> found;
  if (lambda) found.push_back("a lambda made inside co_await: name it first");
  if (braced) found.push_back("a braced temporary made inside co_await: name it first");
  return found;
}

}  // namespace

std::vector<std::string> await_shapes(std::string_view source) {
  const std::vector<Token> tokens = tokens_of(source);
  std::vector<std::string> findings;
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    if (tokens[k].text != "co_await") continue;
    const std::string where = std::to_string(tokens[k].line) + ": ";
    if (inside_conditional(tokens, k))
      findings.push_back(
          where + "co_await in an operand evaluated on one side of a condition: await in a statement of its own");
    for (const std::string& what : temporaries_in_operand(tokens, k)) findings.push_back(where + what);
  }
  return findings;
}

std::vector<std::string> check_await_shapes(const fs::path& root) {
  std::vector<std::string> files;
  for (const char* top : {"daemon", "app"}) {
    if (!fs::is_directory(root / top)) continue;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root / top)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && (name.ends_with(".h") || name.ends_with(".cpp")))
        files.push_back(entry.path().lexically_relative(root).generic_string());
    }
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> findings;
  for (const std::string& file : files) {
    std::ifstream in(root / file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const std::string& finding : await_shapes(text)) findings.push_back(file + ":" + finding);
  }
  return findings;
}

}  // namespace marn::test
