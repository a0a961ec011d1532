#include "daemon/base/json_read.h"

#include <cstring>
#include <iterator>

#include <nlohmann/json.hpp>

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
  std::size_t* taken_ = nullptr;
};

// Line and column of the byte before offset, moving forward through the text.
class PositionTracker {
public:
  explicit PositionTracker(std::string_view text) : text_(text) {}

  Position at(std::size_t offset) {
    offset = std::min(offset, text_.size());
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
  if (what.find("number overflow") != std::string::npos) return "number out of range";
  std::string msg = what;
  const auto pe = msg.find("parse error");
  if (pe != std::string::npos) {
    const auto colon = msg.find(": ", pe);
    if (colon != std::string::npos) msg = msg.substr(colon + 2);
  }
  const auto lr = msg.find("; last read: '");
  if (lr != std::string::npos) {
    const auto ex = msg.rfind("; expected ");
    msg = ex != std::string::npos && ex > lr ? msg.substr(0, lr) + msg.substr(ex) : msg.substr(0, lr);
  }
  return msg;
}

class Builder {
public:
  using Node = Document::Node;

  Builder(std::string_view text, ReadLimits limits, Document& doc)
      : text_(text), limits_(limits), doc_(doc), tracker_(text) {}

  std::size_t taken_ = 0;
  std::optional<Error> error_;

  // nlohmann SAX interface.
  bool null() { return scalar(Kind::null, false); }
  bool boolean(bool v) {
    Node& n = add(Kind::boolean, taken_);
    n.boolean = v;
    return done(n);
  }
  bool number_integer(std::int64_t v) {
    Node& n = add(Kind::signed_integer, number_end());
    n.number.i = v;
    return done(n);
  }
  bool number_unsigned(std::uint64_t v) {
    Node& n = add(Kind::unsigned_integer, number_end());
    n.number.u = v;
    return done(n);
  }
  bool number_float(double v, const std::string&) {
    Node& n = add(Kind::floating, number_end());
    n.number.d = v;
    return done(n);
  }
  bool string(std::string& v) {
    Node& n = add(Kind::string, taken_);
    n.text = std::move(v);
    return done(n);
  }
  bool binary(nlohmann::json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Kind::object); }
  bool start_array(std::size_t) { return open(Kind::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& k) {
    key_ = std::move(k);
    key_end_ = tracker_.at(taken_);
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception& ex) {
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
    std::size_t end = taken_;
    if (end > 0 && (text_[end - 1] < '0' || text_[end - 1] > '9')) --end;
    return end;
  }

  bool scalar(Kind kind, bool) { return done(add(kind, taken_)); }

  Node& add(Kind kind, std::size_t end_offset) {
    const auto index = static_cast<std::uint32_t>(doc_.nodes_.size());
    Node& n = doc_.nodes_.emplace_back();
    n.kind = kind;
    n.end = tracker_.at(end_offset);
    end_offset_ = end_offset;
    if (!open_.empty() && doc_.nodes_[open_.back().node].kind == Kind::object) {
      n.key = std::move(key_);
      n.key_end = key_end_;
    }
    pending_.push_back(index);
    return n;
  }

  bool done(const Node&) {
    if (open_.empty()) {
      root_done_ = true;
      root_end_ = end_offset_;
    }
    return true;
  }

  bool open(Kind kind) {
    add(kind, taken_);
    const auto index = static_cast<std::uint32_t>(doc_.nodes_.size() - 1);
    open_.push_back({index, pending_.size()});
    if (open_.size() > limits_.max_depth) {
      error_ = Error{"recursion limit exceeded", tracker_.at(taken_)};
      return false;
    }
    return true;
  }

  bool close() {
    const Open top = open_.back();
    open_.pop_back();
    Node& n = doc_.nodes_[top.node];
    n.end = tracker_.at(taken_);
    n.first = static_cast<std::uint32_t>(doc_.links_.size());
    n.count = static_cast<std::uint32_t>(pending_.size() - top.mark);
    doc_.links_.insert(doc_.links_.end(), pending_.begin() + static_cast<std::ptrdiff_t>(top.mark), pending_.end());
    pending_.resize(top.mark);
    end_offset_ = taken_;
    return done(n);
  }

  struct Open {
    std::uint32_t node;
    std::size_t mark;
  };

  std::string_view text_;
  ReadLimits limits_;
  Document& doc_;
  PositionTracker tracker_;
  std::vector<Open> open_;
  std::vector<std::uint32_t> pending_;
  std::string key_;
  Position key_end_;
  bool root_done_ = false;
  std::size_t root_end_ = 0;
  std::size_t end_offset_ = 0;
};

const Document::Node& node(const Document* doc, std::uint32_t index) { return doc->nodes_[index]; }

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

Kind Element::kind() const { return node(doc_, index_).kind; }
Position Element::position() const { return node(doc_, index_).end; }

bool Element::as_bool() const {
  assert(is_bool());
  return node(doc_, index_).boolean;
}

std::string_view Element::as_string() const {
  assert(is_string());
  return node(doc_, index_).text;
}

double Element::as_double() const {
  const auto& n = node(doc_, index_);
  switch (n.kind) {
    case Kind::signed_integer: return static_cast<double>(n.number.i);
    case Kind::unsigned_integer: return static_cast<double>(n.number.u);
    case Kind::floating: return n.number.d;
    default: assert(false); return 0;
  }
}

std::optional<std::int64_t> Element::as_i64() const {
  const auto& n = node(doc_, index_);
  if (n.kind == Kind::signed_integer) return n.number.i;
  if (n.kind == Kind::unsigned_integer && n.number.u <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(n.number.u);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> Element::as_u64() const {
  const auto& n = node(doc_, index_);
  if (n.kind == Kind::unsigned_integer) return n.number.u;
  if (n.kind == Kind::signed_integer && n.number.i >= 0) return static_cast<std::uint64_t>(n.number.i);
  return std::nullopt;
}

std::size_t Element::size() const {
  const auto& n = node(doc_, index_);
  return n.kind == Kind::array || n.kind == Kind::object ? n.count : 0;
}

Element Element::at(std::size_t i) const {
  const auto& n = node(doc_, index_);
  assert(i < size());
  return Element(doc_, doc_->links_[n.first + i]);
}

std::string_view Element::key(std::size_t i) const { return node(doc_, at(i).index_).key; }
Position Element::key_position(std::size_t i) const { return node(doc_, at(i).index_).key_end; }

std::optional<Element> Element::find(std::string_view k) const {
  if (!is_object()) return std::nullopt;
  for (std::size_t i = size(); i-- > 0;) {
    if (key(i) == k) return at(i);
  }
  return std::nullopt;
}

std::string Element::describe() const {
  const auto& n = node(doc_, index_);
  switch (n.kind) {
    case Kind::null: return "null";
    case Kind::boolean: return n.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::signed_integer: return "integer `" + std::to_string(n.number.i) + "`";
    case Kind::unsigned_integer: return "integer `" + std::to_string(n.number.u) + "`";
    case Kind::floating: return "floating point `" + format_double(n.number.d) + "`";
    case Kind::string: {
      std::string out = "string ";
      append_quoted(out, n.text);
      return out;
    }
    case Kind::array: return "sequence";
    case Kind::object: return "map";
  }
  return "value";
}

nlohmann::ordered_json Element::to_value() const {
  const auto& n = node(doc_, index_);
  switch (n.kind) {
    case Kind::null: return nullptr;
    case Kind::boolean: return n.boolean;
    case Kind::signed_integer: return n.number.i;
    case Kind::unsigned_integer: return n.number.u;
    case Kind::floating: return n.number.d;
    case Kind::string: return n.text;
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

Parsed<Document> parse(std::string_view text, ReadLimits limits) {
  Document doc;
  // nlohmann skips a byte order mark; JSON texts here never carry one.
  if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) {
    return Error{"expected value", Position{1, 1}};
  }
  Builder builder(text, limits, doc);
  const char* base = text.data();
  CountingIterator first(base, base, &builder.taken_);
  CountingIterator last(base + text.size(), base, &builder.taken_);
  const bool ok = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true, false);
  if (!ok || builder.error_) {
    if (builder.error_) return std::move(*builder.error_);
    return Error{"unreadable JSON", Position{}};
  }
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
