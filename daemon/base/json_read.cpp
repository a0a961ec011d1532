/*
 * Checks a JSON text in full, then answers questions about its values by scanning the kept text
 * from byte offsets. parse_owned takes a pass from quick_check as final and replays a refused text
 * through nlohmann with Checker, which turns a fault into a message and a position. After that,
 * scanners such as skip_value and next_child rely on the check: they test no bounds and expect an
 * offset where a value or a key starts. Element pairs a Document pointer with such an offset and
 * works its answers out from the text. Cursors and decoded strings are filled in by const methods,
 * so even plain reads change the Document, and threads that share one need a lock.
 */
#include "daemon/base/json_read.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "daemon/base/json_check.h"
#include "daemon/base/json_write.h"

namespace marn::json {
namespace {

// Hands bytes to nlohmann's lexer and counts how many it has taken, so the builder knows
// where each value ends.
class CountingIterator {
public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* p, const char* base, std::size_t* taken) : p_(p), base_(base), taken_(taken) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    *taken_ = static_cast<std::size_t>(p_ - base_);
    return *this;
  }
  CountingIterator operator++(int) {
    auto copy = *this;
    ++*this;
    return copy;
  }
  bool operator==(const CountingIterator& other) const { return p_ == other.p_; }
  bool operator!=(const CountingIterator& other) const { return p_ != other.p_; }

private:
  const char* p_ = nullptr;
  const char* base_ = nullptr;
  // Points at Checker::taken_. nlohmann takes its iterators by value, so the count has to live
  // outside them: whichever copy moved last has set it.
  std::size_t* taken_ = nullptr;
};

// Line and column of the byte before offset, moving forward through the text.
class PositionTracker {
public:
  explicit PositionTracker(std::string_view text) : text_(text) {}

  Position at(std::size_t offset) {
    // An error at the end of input can be reported one past the last byte.
    offset = std::min(offset, text_.size());
    // The scan state only moves forward, so an earlier offset starts again from the top.
    if (offset < scanned_) {
      scanned_ = 0;
      line_ = 1;
      line_start_ = 0;
    }
    for (; scanned_ < offset; ++scanned_) {
      if (text_[scanned_] == '\n') {
        ++line_;
        line_start_ = scanned_ + 1;
      }
    }
    return Position{line_, static_cast<std::uint32_t>(offset - line_start_)};
  }

private:
  std::string_view text_;
  std::size_t scanned_ = 0;
  std::uint32_t line_ = 1;
  std::size_t line_start_ = 0;
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// nlohmann's text without its exception prefix and without the quoted input ("last read"),
// which may hold bytes that are no UTF-8.
std::string syntax_text(const std::string& what) {
  // This has to come first: nlohmann's overflow text quotes the number and has no "parse error"
  // prefix for the steps below to cut.
  if (what.find("number overflow") != std::string::npos) return "number out of range";
  std::string msg = what;
  const auto pe = msg.find("parse error");
  if (pe != std::string::npos) {
    const auto colon = msg.find(": ", pe);
    if (colon != std::string::npos) msg = msg.substr(colon + 2);
  }
  const auto lr = msg.find("; last read: '");
  if (lr != std::string::npos) {
    // Keeps what nlohmann expected and drops the quoted input before it: "X; last read: 'ab';
    // expected Y" becomes "X; expected Y". The search runs from the back because the quoted input
    // may itself hold "; expected ".
    const auto ex = msg.rfind("; expected ");
    msg = ex != std::string::npos && ex > lr ? msg.substr(0, lr) + msg.substr(ex) : msg.substr(0, lr);
  }
  return msg;
}

// Follows nlohmann's parse to check the text (syntax, UTF-8, depth, trailing characters)
// without keeping any value.
class Checker {
public:
  Checker(std::string_view text, ReadLimits limits) : text_(text), limits_(limits), tracker_(text) {}

  // Bytes the lexer has consumed so far, written by the CountingIterators. For brackets, strings
  // and literals this is the offset just past the token when the callback runs.
  std::size_t taken_ = 0;
  std::optional<Error> error_;

  // nlohmann SAX interface.
  bool null() { return value(taken_); }
  bool boolean(bool) { return value(taken_); }
  bool number_integer(std::int64_t) { return value(number_end()); }
  bool number_unsigned(std::uint64_t) { return value(number_end()); }
  bool number_float(double, const std::string&) { return value(number_end()); }
  bool string(std::string&) { return value(taken_); }
  // JSON text has no binary values; this callback exists because nlohmann's SAX interface requires
  // it.
  bool binary(nlohmann::json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(); }
  bool start_array(std::size_t) { return open(); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string&) { return true; }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception& ex) {
    // Once the root value is complete, an error can only concern what follows it. The position is
    // then that of the first byte after the blanks: for "1 x" root_end_ is 1, at becomes 2, and
    // the column is 3.
    if (root_done_) {
      std::size_t at = root_end_;
      while (at < text_.size() && is_blank(text_[at])) ++at;
      error_ = Error{"trailing characters", tracker_.at(at + 1)};
    } else {
      error_ = Error{syntax_text(ex.what()), tracker_.at(position)};
    }
    return false;
  }

private:
  // The lexer reads one byte past a number before it knows the number ended.
  std::size_t number_end() const {
    // A JSON number ends in a digit, so a last byte that is no digit is the one read ahead. At the
    // end of the text nothing was read ahead and the count stands. For "12 x" taken_ is 3 and the
    // result 2; for "12" alone both are 2.
    std::size_t end = taken_;
    if (end > 0 && (text_[end - 1] < '0' || text_[end - 1] > '9')) --end;
    return end;
  }

  // Values inside a container leave no trace; just the end of the root is kept, for parse_error.
  bool value(std::size_t end) {
    if (depth_ == 0) {
      root_done_ = true;
      root_end_ = end;
    }
    return true;
  }

  // taken_ already includes the bracket, so the reported position is the bracket that goes too
  // deep: with a max_depth of 2, "[[[" fails at column 3.
  bool open() {
    ++depth_;
    if (depth_ > limits_.max_depth) {
      error_ = Error{"recursion limit exceeded", tracker_.at(taken_)};
      return false;
    }
    return true;
  }

  bool close() {
    // Depth must drop before value() looks at it, or the closing bracket of the outermost
    // container would not count as the end of the root.
    --depth_;
    return value(taken_);
  }

  std::string_view text_;
  ReadLimits limits_;
  PositionTracker tracker_;
  unsigned depth_ = 0;
  bool root_done_ = false;
  std::size_t root_end_ = 0;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Expects a hex digit; anything that is not 0-9 or a-f is taken as A-F.
unsigned hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return static_cast<unsigned>(c - 'A' + 10);
}

// Writes one code point in one to four bytes: 0xE9 gives 0xC3 0xA9. Surrogates are not tested
// here, so unescape joins a pair before it calls this.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The text between the quotes of a checked string, its escapes all valid.
std::string unescape(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\') {
      out += body[i];
      continue;
    }
    // A checked string cannot end in a lone backslash, so there is a byte to read here.
    const char e = body[++i];
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto four = [&](std::size_t at) {
          return (hex_value(body[at]) << 12) | (hex_value(body[at + 1]) << 8) | (hex_value(body[at + 2]) << 4) |
                 hex_value(body[at + 3]);
        };
        // i stands on the 'u'. Adding 4 leaves it on the last hex digit, and the loop's ++i then
        // steps past the escape.
        std::uint32_t cp = four(i + 1);
        i += 4;
        // The check let a high surrogate through only with its low half as the next escape.
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (four(i + 3) - 0xDC00);
          i += 6;
        }
        append_utf8(out, cp);
        break;
      }
      default: out += e; break;  // '"', '\\', '/'
    }
  }
  return out;
}

// The bytes of the number that starts at `at`, and whether it has no fraction and no exponent.
std::pair<std::string_view, bool> number_token(std::string_view text, std::size_t at) {
  bool integer = true;
  std::size_t end = at;
  // Takes the longest run of number characters without testing the grammar, which the check has
  // done. In "-1.5e+3," it stops at the comma.
  for (; end < text.size(); ++end) {
    const char c = text[end];
    if (c == '.' || c == 'e' || c == 'E') {
      integer = false;
    } else if (!is_digit(c) && c != '-' && c != '+') {
      break;
    }
  }
  return {text.substr(at, end - at), integer};
}

struct Number {
  Kind kind = Kind::floating;
  union {
    std::int64_t i;
    std::uint64_t u;
    double d;
  } value{};
};

// The number as nlohmann reads it: an integer when it has neither fraction nor exponent and
// fits in 64 bits (signed when negative), else a double.
Number read_number(std::string_view text, std::size_t at) {
  const auto [token, integer] = number_token(text, at);
  const char* first = token.data();
  const char* last = first + token.size();
  Number n;
  // The sign alone picks the type: 5 reads as unsigned, -5 as signed. When from_chars reports an
  // overflow, control falls through to the double, so 18446744073709551616 becomes floating.
  if (integer) {
    if (token.front() == '-') {
      if (std::from_chars(first, last, n.value.i).ec == std::errc{}) {
        n.kind = Kind::signed_integer;
        return n;
      }
    } else if (std::from_chars(first, last, n.value.u).ec == std::errc{}) {
      n.kind = Kind::unsigned_integer;
      return n;
    }
  }
  n.kind = Kind::floating;
  // strtod needs a terminated string, which a view into the text does not give.
  n.value.d = std::strtod(std::string(token).c_str(), nullptr);
  return n;
}

// The exact value of a JSON number token when it is a whole number that fits 64 bits
// unsigned: digits, a fraction and an exponent, worked out in decimal without rounding.
std::optional<std::uint64_t> exact_whole(std::string_view token) {
  constexpr std::size_t kMaxDigits = 20;  // 2^64 - 1 has 20
  bool negative = !token.empty() && token.front() == '-';
  if (negative) token.remove_prefix(1);
  std::string_view exponent_text;
  if (auto e = token.find_first_of("eE"); e != std::string_view::npos) {
    exponent_text = token.substr(e + 1);
    token = token.substr(0, e);
  }
  // The number is held as a run of digits times ten to the power of shift; dropping the point
  // costs one power for each fraction digit. "1.5e1" gives digits "15" and shift -1 + 1 = 0, hence
  // 15.
  std::string digits(token.substr(0, token.find('.')));
  std::int64_t shift = 0;
  if (auto dot = token.find('.'); dot != std::string_view::npos) {
    digits += token.substr(dot + 1);
    shift -= static_cast<std::int64_t>(token.size() - dot - 1);
  }
  // Without leading zeros the length of digits tells the size of the number. For a run of zeros
  // find_first_not_of gives npos, and the min turns that into "erase everything".
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  if (digits.empty()) return 0;  // zero in any form, -0.0 among them
  if (negative) return std::nullopt;
  // from_chars takes a minus sign but no plus sign. With no exponent text it fails and leaves
  // exponent at 0, as wanted.
  if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::int64_t exponent = 0;
  // An exponent beyond any 64-bit whole number (in either direction) counts as that far.
  constexpr std::int64_t kFar = 1000;
  auto [end, ec] = std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  if (ec == std::errc::result_out_of_range || exponent > kFar || exponent < -kFar) {
    exponent = exponent_text.starts_with('-') ? -kFar : kFar;
  }
  shift += exponent;
  // Each step divides by ten and must lose nothing: "60.0" starts as "600" with shift -1 and ends
  // as "60", while "1.25e1" stops at the 5. The first digit is not zero, so the loop returns
  // before digits can run empty.
  while (shift < 0) {
    if (digits.back() != '0') return std::nullopt;  // a fraction remains
    digits.pop_back();
    ++shift;
  }
  // Testing the length first keeps a large exponent from appending a long run of zeros.
  if (digits.size() + static_cast<std::size_t>(std::min<std::int64_t>(shift, kFar)) > kMaxDigits) return std::nullopt;
  digits.append(static_cast<std::size_t>(shift), '0');
  std::uint64_t value = 0;
  // Twenty digits can still exceed 2^64 - 1, as 99999999999999999999 does; from_chars reports
  // that.
  if (std::from_chars(digits.data(), digits.data() + digits.size(), value).ec != std::errc{}) return std::nullopt;
  return value;
}

void append_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\u{";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      out += '}';
    } else {
      out += ch;
    }
  }
  out += '"';
}

}  // namespace

std::string Error::text() const {
  if (!position) return message;
  return message + " at line " + std::to_string(position->line) + " column " + std::to_string(position->column);
}

std::uint32_t Document::skip_blank(std::uint32_t at) const {
  while (at < text_.size() && is_blank(text_[at])) ++at;
  return at;
}

// The offset just past the value that starts at `at`; the text is known to be valid.
std::uint32_t Document::skip_value(std::uint32_t at) const {
  const char c = text_[at];
  if (c == '"') {
    // The closing quote is the first one after an even run of backslashes; the opening
    // quote ends every run.
    const char* base = text_.data();
    // In "a\"b" the first quote found follows one backslash, so it is escaped and the search goes
    // on behind it. In "a\\" the quote follows two and closes the string. memchr finds a quote
    // because the text was checked.
    for (std::uint32_t from = at + 1;;) {
      const auto* quote = static_cast<const char*>(std::memchr(base + from, '"', text_.size() - from));
      const auto end = static_cast<std::uint32_t>(quote - base);
      std::uint32_t slashes = 0;
      while (base[end - 1 - slashes] == '\\') ++slashes;
      if (slashes % 2 == 0) return end + 1;
      from = end + 1;
    }
  }
  if (c == '[' || c == '{') {
    // Counts brackets instead of recursing, so nesting costs no stack. Both kinds share one
    // counter, since the check has already matched them.
    unsigned depth = 0;
    for (;; ++at) {
      const char d = text_[at];
      if (d == '"') {
        // Strings are skipped whole, or a bracket inside one would be counted. The -1 makes up for
        // the loop's ++at.
        at = skip_value(at) - 1;
      } else if (d == '[' || d == '{') {
        ++depth;
      } else if ((d == ']' || d == '}') && --depth == 0) {
        return at + 1;
      }
    }
  }
  if (c == 'n' || c == 't') return at + 4;
  if (c == 'f') return at + 5;
  return static_cast<std::uint32_t>(at + number_token(text_, at).first.size());
}

// The offset of the child after the one at `at` (for objects, `at` and the result are keys),
// or of the closing bracket.
std::uint32_t Document::next_child(std::uint32_t at, bool object) const {
  if (object) at = member_value(at);
  at = skip_blank(skip_value(at));
  // In "[1, 2]" offset 1 leads to the comma at 2 and on to the 2 at offset 4; from there the
  // result is 5, the closing bracket. Callers stop on that bracket, and passing it back in would
  // run past the container.
  return text_[at] == ',' ? skip_blank(at + 1) : at;
}

std::uint32_t Document::member_value(std::uint32_t key_at) const {
  // With blanks around the colon, as in {"a" : 1}, the key at 1 ends at 4, the colon is at 5 and
  // the value at 7.
  const std::uint32_t colon = skip_blank(skip_value(key_at));
  return skip_blank(colon + 1);
}

// Finds the container's cursor, or makes one by walking over its children once to count them. The
// insertion keeps cursors_ sorted for the binary search but may move the other entries, so a
// returned reference holds only until the next call that adds a cursor.
Document::Cursor& Document::cursor(std::uint32_t container) const {
  auto it = std::lower_bound(cursors_.begin(), cursors_.end(), container,
                             [](const Cursor& c, std::uint32_t offset) { return c.container < offset; });
  if (it != cursors_.end() && it->container == container) return *it;
  const bool object = text_[container] == '{';
  const char close = object ? '}' : ']';
  const std::uint32_t first = skip_blank(container + 1);
  std::uint32_t count = 0;
  for (std::uint32_t at = first; text_[at] != close; at = next_child(at, object)) ++count;
  return *cursors_.insert(it, Cursor{container, count, 0, first});
}

// i must be below the container's count; the callers assert it.
std::uint32_t Document::child(std::uint32_t container, std::size_t i) const {
  Cursor& c = cursor(container);
  const bool object = text_[container] == '{';
  // Children can be found only from front to back, so a step backwards starts again at the first
  // child. Reading in order therefore costs one pass, reading in reverse a new walk for each
  // child.
  if (i < c.index) {
    c.index = 0;
    c.at = skip_blank(container + 1);
  }
  for (; c.index < i; ++c.index) c.at = next_child(c.at, object);
  return c.at;
}

std::string_view Document::string_at(std::uint32_t at) const {
  const std::uint32_t end = skip_value(at);
  // end lies past the closing quote, so two bytes come off for the quotes: "ab" at offset 0 ends
  // at 4 and leaves a length of 2. A body without a backslash is handed out as a view into text_,
  // with no copy.
  const std::string_view body = std::string_view(text_).substr(at + 1, end - at - 2);
  if (body.find('\\') == std::string_view::npos) return body;
  auto it = std::lower_bound(decoded_.begin(), decoded_.end(), at,
                             [](const auto& d, std::uint32_t offset) { return d.first < offset; });
  if (it == decoded_.end() || it->first != at) it = decoded_.insert(it, {at, unescape(body)});
  return it->second;
}

Position Document::position_at(std::uint32_t end) const { return PositionTracker(text_).at(end); }

Kind Element::kind() const {
  switch (doc_->text_[offset_]) {
    case 'n': return Kind::null;
    case 't':
    case 'f': return Kind::boolean;
    case '"': return Kind::string;
    case '[': return Kind::array;
    case '{': return Kind::object;
    // What is left starts with a digit or a minus sign. It has to be converted, since its size
    // decides between integer and floating.
    default: return read_number(doc_->text_, offset_).kind;
  }
}

Position Element::position() const { return doc_->position_at(doc_->skip_value(offset_)); }

bool Element::as_bool() const {
  assert(is_bool());
  return doc_->text_[offset_] == 't';
}

std::string_view Element::as_string() const {
  assert(is_string());
  return doc_->string_at(offset_);
}

// Integers of more than 53 bits may be rounded here; as_i64 and as_u64 keep them exact.
double Element::as_double() const {
  assert(is_number());
  const Number n = read_number(doc_->text_, offset_);
  switch (n.kind) {
    case Kind::signed_integer: return static_cast<double>(n.value.i);
    case Kind::unsigned_integer: return static_cast<double>(n.value.u);
    default: return n.value.d;
  }
}

std::optional<std::int64_t> Element::as_i64() const {
  if (!is_number()) return std::nullopt;
  const Number n = read_number(doc_->text_, offset_);
  if (n.kind == Kind::signed_integer) return n.value.i;
  // Numbers without a minus sign are read as unsigned, so ordinary positive values arrive through
  // this branch.
  if (n.kind == Kind::unsigned_integer && n.value.u <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(n.value.u);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> Element::as_u64() const {
  if (!is_number()) return std::nullopt;
  const Number n = read_number(doc_->text_, offset_);
  if (n.kind == Kind::unsigned_integer) return n.value.u;
  // Among numbers written with a minus sign, -0 alone gets through.
  if (n.kind == Kind::signed_integer && n.value.i >= 0) return static_cast<std::uint64_t>(n.value.i);
  return std::nullopt;
}

std::optional<std::uint64_t> Element::as_whole_u64() const {
  if (!is_number()) return std::nullopt;
  // Plain integers are done here. exact_whole gets those with a fraction or an exponent, negative
  // integers, and integers too large for 64 bits, and refuses the last two.
  if (auto integer = as_u64()) return integer;
  return exact_whole(number_token(doc_->text_, offset_).first);
}

std::size_t Element::size() const {
  const char c = doc_->text_[offset_];
  if (c != '[' && c != '{') return 0;
  // An empty container needs no cursor.
  const char close = c == '[' ? ']' : '}';
  if (doc_->text_[doc_->skip_blank(offset_ + 1)] == close) return 0;
  return doc_->cursor(offset_).count;
}

Element Element::at(std::size_t i) const {
  assert(i < size());
  const std::uint32_t at = doc_->child(offset_, i);
  // In an object child() gives the offset of the key, so one more hop leads to the value.
  return Element(doc_, is_object() ? doc_->member_value(at) : at);
}

std::string_view Element::key(std::size_t i) const {
  assert(is_object() && i < size());
  return doc_->string_at(doc_->child(offset_, i));
}

Position Element::key_position(std::size_t i) const {
  assert(is_object() && i < size());
  return doc_->position_at(doc_->skip_value(doc_->child(offset_, i)));
}

std::optional<Element> Element::find(std::string_view k) const {
  if (!is_object()) return std::nullopt;
  // Forward, so that the cursor moves once; the last match wins.
  std::optional<Element> found;
  for (std::size_t i = 0; i < size(); ++i) {
    if (key(i) == k) found = at(i);
  }
  return found;
}

// Searches depth first: the value of a member is searched before the next key is looked at, so
// {"a":{"b":1,"b":2},"a":3} reports b. The recursion goes no deeper than the max_depth the text
// was parsed with.
std::optional<std::string_view> Element::first_repeated_key() const {
  if (is_array()) {
    for (std::size_t i = 0; i < size(); ++i) {
      if (auto repeated = at(i).first_repeated_key()) return repeated;
    }
  }
  if (!is_object()) return std::nullopt;
  std::unordered_set<std::string_view> keys;
  for (std::size_t i = 0; i < size(); ++i) {
    if (!keys.insert(key(i)).second) return key(i);
    if (auto repeated = at(i).first_repeated_key()) return repeated;
  }
  return std::nullopt;
}

std::string Element::describe() const {
  switch (kind()) {
    case Kind::null: return "null";
    case Kind::boolean: return as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::signed_integer: return "integer `" + std::to_string(*as_i64()) + "`";
    case Kind::unsigned_integer: return "integer `" + std::to_string(*as_u64()) + "`";
    // Integers too large for 64 bits come out here as well: 18446744073709551616 is described as
    // 1.8446744073709552e19.
    case Kind::floating: return "floating point `" + format_double(as_double()) + "`";
    case Kind::string: {
      std::string out = "string ";
      append_quoted(out, as_string());
      return out;
    }
    case Kind::array: return "sequence";
    case Kind::object: return "map";
  }
  return "value";
}

// Recurses once per level, bounded by the max_depth given to the parse. Strings and keys are
// copied, so the result does not depend on the Document.
nlohmann::ordered_json Element::to_value() const {
  switch (kind()) {
    case Kind::null: return nullptr;
    case Kind::boolean: return as_bool();
    case Kind::signed_integer: return *as_i64();
    case Kind::unsigned_integer: return *as_u64();
    case Kind::floating: return as_double();
    case Kind::string: return std::string(as_string());
    case Kind::array: {
      auto out = nlohmann::ordered_json::array();
      for (std::size_t i = 0; i < size(); ++i) out.push_back(at(i).to_value());
      return out;
    }
    case Kind::object: {
      auto out = nlohmann::ordered_json::object();
      for (std::size_t i = 0; i < size(); ++i) out[std::string(key(i))] = at(i).to_value();
      return out;
    }
  }
  return nullptr;
}

Parsed<Document> parse(std::string_view text, ReadLimits limits) { return parse_owned(std::string(text), limits); }

Parsed<Document> parse_owned(std::string text, ReadLimits limits) {
  // nlohmann skips a byte order mark; JSON texts here never carry one.
  if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) {
    return Error{"expected value", Position{1, 1}};
  }
  // Offsets are 32-bit; frames and files are far smaller.
  if (text.size() >= UINT32_MAX) return Error{"text too long", Position{}};
  // nlohmann's parse, far slower, is needed only to word a fault.
  if (!quick_check(text, limits.max_depth)) {
    Checker checker(text, limits);
    const char* base = text.data();
    CountingIterator first(base, base, &checker.taken_);
    CountingIterator last(base + text.size(), base, &checker.taken_);
    const bool ok =
        nlohmann::json::sax_parse(first, last, &checker, nlohmann::json::input_format_t::json, true, false);
    // A refusal for which no callback stored an error still has to fail, hence the general
    // message.
    if (!ok || checker.error_) {
      if (checker.error_) return std::move(*checker.error_);
      return Error{"unreadable JSON", Position{}};
    }
  }
  Document doc;
  // checker and the iterators point into text, so the move has to wait until they are gone.
  doc.text_ = std::move(text);
  // A checked text holds a value, so this offset lies inside it. Elements keep the address of
  // their Document, so take root() from the Document where it will stay.
  doc.root_ = doc.skip_blank(0);
  return doc;
}

std::string name_list(const std::string_view* names, std::size_t count) {
  auto quoted = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  if (count == 0) return "no names";
  if (count == 1) return quoted(names[0]);
  if (count == 2) return quoted(names[0]) + " or " + quoted(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ", ";
    out += quoted(names[i]);
  }
  return out;
}

}  // namespace marn::json
