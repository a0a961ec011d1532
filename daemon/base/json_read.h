#pragma once
// The strict JSON reader: one value per text, nesting limited, nothing but white space after
// it, valid UTF-8 only. It keeps the whole tree with the position of every value so that a
// tagged union can look at its tag first and record readers can say where a fault lies.
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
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

// A fault or nothing; what the record readers and writers return.
using Fault = std::optional<Error>;

// A value or an Error.
template <typename T>
using Parsed = Expected<T, Error>;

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

  // How a fault text names the value: null, boolean `true`, integer `5`,
  // floating point `1.5`, string "x", sequence, map.
  std::string describe() const;

  // The value as an nlohmann value for building output (for example an echoed request id).
  // Repeated keys: the last one wins, at the place of the first.
  nlohmann::ordered_json to_value() const;

private:
  friend class Document;
  Element(const Document* doc, std::uint32_t index) : doc_(doc), index_(index) {}
  const Document* doc_;
  std::uint32_t index_;
};

// The parsed tree of one JSON text. Movable; Elements point into it.
class Document {
public:
  Element root() const { return Element(this, 0); }

  // Internal storage, exposed for the builder in json_read.cpp.
  struct Node {
    Kind kind = Kind::null;
    bool boolean = false;
    std::uint32_t first = 0;  // containers: start of the children in links
    std::uint32_t count = 0;  // containers: number of children
    union {
      std::int64_t i;
      std::uint64_t u;
      double d;
    } number{};
    Position end;
    Position key_end;  // members: where the key ends
    std::string key;   // members: the key
    std::string text;  // strings
  };
  std::vector<Node> nodes_;
  std::vector<std::uint32_t> links_;
};

// Parses exactly one JSON value from text; white space (space, tab, CR, LF) may stand
// around it. Faults: syntax (the reader's description), "recursion limit exceeded",
// "trailing characters"; each with its position.
Parsed<Document> parse(std::string_view text, ReadLimits limits = {});

// "one of `a`, `b`, `c`" / "`a` or `b`" / "`a`": the list form of expected names.
std::string name_list(const std::string_view* names, std::size_t count);

}  // namespace marn::json
