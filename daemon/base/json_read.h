#pragma once
// The strict JSON reader: one value per text, nesting limited, nothing but white space after
// it, valid UTF-8 only. Parsing checks the whole text but builds nothing: values are found
// in the checked text when a reader asks for them, so a member nobody reads costs no memory
// (a peer may send a megabyte of tiny values), while a tagged union can still look at its
// tag first and record readers can still say where a fault lies.
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "daemon/base/expected.h"

namespace marn::json {

// Line counted from 1; column = bytes from the start of the line up to and including the
// byte concerned (0 only at the very start of a line, e.g. for an empty text).
struct Position {
  std::uint32_t line = 1;
  std::uint32_t column = 0;
  bool operator==(const Position&) const = default;
};

// A reader fault: the message without position, and the position where the text asks for one.
struct Error {
  std::string message;
  std::optional<Position> position;

  // message, followed by " at line L column C" when there is a position.
  std::string text() const;
  bool operator==(const Error&) const = default;
};

// A value or an Error.
template <typename T>
using Parsed = Expected<T, Error>;

// Success or an Error: what the codecs and the record readers and writers return.
using Outcome = Expected<void, Error>;

inline constexpr unsigned kDefaultMaxDepth = 127;

struct ReadLimits {
  // Levels of arrays and objects, the outermost counted; one more fails with
  // "recursion limit exceeded".
  unsigned max_depth = kDefaultMaxDepth;
};

enum class Kind : std::uint8_t { null, boolean, signed_integer, unsigned_integer, floating, string, array, object };

class Document;

// A view of one value inside a Document; valid while the Document lives.
class Element {
public:
  Kind kind() const;
  bool is_null() const { return kind() == Kind::null; }
  bool is_bool() const { return kind() == Kind::boolean; }
  bool is_string() const { return kind() == Kind::string; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_object() const { return kind() == Kind::object; }
  // An integer as written: no fraction, no exponent, within the 64-bit ranges.
  bool is_integer() const { return kind() == Kind::signed_integer || kind() == Kind::unsigned_integer; }
  bool is_number() const { return is_integer() || kind() == Kind::floating; }

  // Where the value ends (its last byte).
  Position position() const;

  // Each accessor asserts the kind.
  bool as_bool() const;
  std::string_view as_string() const;
  double as_double() const;  // any number
  // Integers: empty when the value is no integer or does not fit.
  std::optional<std::int64_t> as_i64() const;
  std::optional<std::uint64_t> as_u64() const;
  // Any number whose value is exactly a whole number from 0 to 2^64 - 1, also when written
  // with a fraction or an exponent (60.0, 9e15, 9000000000000000.0): the value of the text
  // as written, not of its nearest double. For readers that take numbers from writers that
  // hold every number as a double; peer messages keep to the integer form.
  std::optional<std::uint64_t> as_whole_u64() const;

  // Arrays and objects: number of items or members (repeated keys each counted).
  std::size_t size() const;
  // Item i of an array, or the value of member i of an object.
  Element at(std::size_t i) const;
  // Objects: key of member i and the position of its last quote.
  std::string_view key(std::size_t i) const;
  Position key_position(std::size_t i) const;
  // Objects: the value of the last member with this key (later members win), else nothing.
  // For objects only; any other kind gives nothing.
  std::optional<Element> find(std::string_view key) const;
  // The first key that an object repeats, in this value or any value inside it, else nothing.
  std::optional<std::string_view> first_repeated_key() const;

  // How a fault text names the value: null, boolean `true`, integer `5`,
  // floating point `1.5`, string "x", sequence, map.
  std::string describe() const;

  // The value as an nlohmann value for building output (for example an echoed request id).
  // Repeated keys: the last one wins, at the place of the first.
  nlohmann::ordered_json to_value() const;

private:
  friend class Document;
  Element(const Document* doc, std::uint32_t offset) : doc_(doc), offset_(offset) {}
  const Document* doc_;
  std::uint32_t offset_;  // of the value's first byte in the checked text
};

// One checked JSON text. Movable; Elements point into it. A container that a reader visits
// gets a cursor (its size and the last child asked for, so that reading in order costs one
// pass), a string with escapes a decoded copy; both stay until the Document goes, and
// nothing else is kept.
class Document {
public:
  Element root() const { return Element(this, root_); }

private:
  friend class Element;
  friend Expected<Document, Error> parse_owned(std::string text, ReadLimits limits);

  struct Cursor {
    std::uint32_t container;  // offset of the '[' or '{'
    std::uint32_t count;      // items, or members
    std::uint32_t index;      // the child the cursor is at
    std::uint32_t at;         // its offset (a member's key)
  };
  Cursor& cursor(std::uint32_t container) const;
  // The offset of item i, or of member i's key.
  std::uint32_t child(std::uint32_t container, std::size_t i) const;
  std::uint32_t member_value(std::uint32_t key_at) const;
  std::uint32_t next_child(std::uint32_t at, bool object) const;
  std::uint32_t skip_value(std::uint32_t at) const;
  std::uint32_t skip_blank(std::uint32_t at) const;
  std::string_view string_at(std::uint32_t at) const;
  // Counts lines from the start: positions are for faults.
  Position position_at(std::uint32_t end) const;

  std::string text_;
  std::uint32_t root_ = 0;
  // Sorted by offset; readers mostly go forward, so entries are mostly appended.
  mutable std::vector<Cursor> cursors_;
  mutable std::vector<std::pair<std::uint32_t, std::string>> decoded_;
};

// Parses exactly one JSON value from text; white space (space, tab, CR, LF) may stand
// around it. Faults: syntax (the reader's description), "recursion limit exceeded",
// "trailing characters"; each with its position.
Parsed<Document> parse(std::string_view text, ReadLimits limits = {});
// The same for a text the caller gives up: the Document keeps it instead of a copy (a large
// file is then held once).
Parsed<Document> parse_owned(std::string text, ReadLimits limits = {});

// "one of `a`, `b`, `c`" / "`a` or `b`" / "`a`": the list form of expected names.
std::string name_list(const std::string_view* names, std::size_t count);

}  // namespace marn::json
