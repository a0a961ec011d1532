#pragma once
// The application's JSON value: what every request's parameters, response's result and
// event's data are while they travel through the application, and the key rule that maps
// the daemon's snake_case member names onto the records' lowerCamelCase members.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "daemon/base/expected.h"
#include "daemon/base/json_read.h"
#include "daemon/base/json_write.h"

namespace marn::kit::protocol {

// Faults of reading and writing JSON text and of decoding records; passed on unchanged.
using JSONError = json::Error;
// A fault or nothing: what the steps of reading and writing records answer.
using Fault = std::optional<JSONError>;

// One step of a coding path: a record member's name or an array position.
using CodingKey = std::variant<std::string, std::size_t>;
using CodingPath = std::vector<CodingKey>;

// The member name that the key rule gives. It has no integer form.
struct ProtocolKey {
  std::string stringValue{};

  std::optional<int> intValue() const { return std::nullopt; }
  static std::optional<ProtocolKey> fromInt(int) { return std::nullopt; }
  bool operator==(const ProtocolKey&) const = default;
};

class JSONValue {
public:
  using Array = std::vector<JSONValue>;
  using Object = std::map<std::string, JSONValue, std::less<>>;

  // The literal forms: null, truth value, whole number, text.
  JSONValue() = default;
  JSONValue(std::nullptr_t) {}
  JSONValue(bool value) : v_(value) {}
  template <std::integral I>
  requires(!std::same_as<I, bool>) JSONValue(I value) : v_(static_cast<double>(value)) {}
  // No literal for floating-point numbers (JSONValue::number) and none from other pointers:
  // both would otherwise turn silently into a truth value.
  template <std::floating_point F>
  JSONValue(F) = delete;
  template <typename T>
  JSONValue(const T*) = delete;
  JSONValue(const char* text) : v_(std::string(text)) {}
  JSONValue(std::string text) : v_(std::move(text)) {}
  JSONValue(Array items) : v_(std::move(items)) {}
  JSONValue(Object members) : v_(std::move(members)) {}
  static JSONValue number(double value);

  bool isNull() const { return std::holds_alternative<std::nullptr_t>(v_); }

  // Accessors answer with an absent result, never with a failure.
  const std::string* string() const { return std::get_if<std::string>(&v_); }
  const Object* object() const { return std::get_if<Object>(&v_); }
  std::optional<bool> boolValue() const;
  // A number from -2^63 inclusive to 2^63 exclusive, truncated toward zero; absent for any
  // other value, including numbers out of that range and NaN.
  std::optional<std::int64_t> intValue() const;
  // An object's member (a null member is present and gives null); absent otherwise.
  const JSONValue* operator[](std::string_view key) const;

  // Numbers compare as IEEE values (0 == -0, NaN equals nothing). Texts and keys compare
  // byte for byte, not under canonical equivalence: a precomposed letter and the same letter
  // followed by a combining accent are different texts here.
  friend bool operator==(const JSONValue&, const JSONValue&) = default;

  // Reads one JSON text (the base library's strict reader: valid UTF-8, nesting limited).
  // A repeated key keeps its last value.
  static Expected<JSONValue, JSONError> parse(std::string_view text);
  // The tree of a value inside a checked text.
  static JSONValue from(const json::Element& element);

  // Compact JSON. A number without a fractional part and below 9e15 in magnitude is written
  // as a whole number, any other finite number in floating-point form; a number that is not
  // finite fails, as does a text that is not valid UTF-8.
  Expected<std::string, JSONError> write() const;

  // A record (or list, text, number, truth value) read from this value: the value is written
  // as text and read back under the key rule. Defined in record_fields.h.
  template <typename T>
  Expected<T, JSONError> decode() const;

  // The key rule: path ends with the member's JSON name, above it the record member names
  // and array positions from the top value down.
  static ProtocolKey protocolKey(const CodingPath& path);

  // "core_version" -> "coreVersion": split at "_", drop empty pieces, upper-case the first
  // character of every piece but the first. No piece left: the text comes back unchanged.
  static std::string camelCase(std::string_view text);

  // What decode() reads from: this value written and read back.
  Expected<json::Document, JSONError> reread() const;

private:
  friend struct WritableVisitor;
  Fault toWritable(json::Value& out) const;

  std::variant<bool, double, std::string, Array, Object, std::nullptr_t> v_{nullptr};
};

}  // namespace marn::kit::protocol
