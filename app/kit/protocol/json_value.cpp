/*
 * Reading parses text into a checked document and copies it into a tree with fromElement. Writing
 * goes the other way: toWritable visits the value, the visitor calls toWritable again for each
 * child, and text is made only when no fault came back. reread() joins the two ways, so a value
 * made in the application decodes from the same kind of element as received text. The key rule
 * stands apart from both: protocolKey looks at the whole path and leaves ordinary names to
 * camelCase.
 */
#include "app/kit/protocol/json_value.h"

#include <cmath>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <nlohmann/json.hpp>

#include "app/kit/protocol/json_number.h"
#include "daemon/base/json_write.h"
#include "daemon/base/utf8.h"

namespace marn::kit::protocol {
namespace {

JSONValue fromElement(const json::Element& e) {
  switch (e.kind()) {
    case json::Kind::null: return nullptr;
    case json::Kind::boolean: return e.as_bool();
    // Integers are kept as doubles too, so those beyond 2^53 may be rounded: 9007199254740993
    // becomes 9007199254740992. A record read straight from the document does not pass through
    // here and keeps the exact integer.
    case json::Kind::signed_integer:
    case json::Kind::unsigned_integer:
    case json::Kind::floating: return JSONValue::number(e.as_double());
    case json::Kind::string: return std::string(e.as_string());
    case json::Kind::array: {
      JSONValue::Array items;
      items.reserve(e.size());
      for (std::size_t i = 0; i < e.size(); ++i) items.push_back(fromElement(e.at(i)));
      return items;
    }
    case json::Kind::object: {
      JSONValue::Object members;
      // Assigning, not plain inserting, is what makes the last of several equal keys win.
      for (std::size_t i = 0; i < e.size(); ++i) members.insert_or_assign(std::string(e.key(i)), fromElement(e.at(i)));
      return members;
    }
  }
  return nullptr;
}

}  // namespace

// Builds the base library's writable value; numbers follow the application's own rule.
struct WritableVisitor {
  Fault operator()(bool b) const {
    out = b;
    return std::nullopt;
  }
  Fault operator()(double d) const { return writableNumber(d, out); }
  Fault operator()(const std::string& s) const {
    out = s;
    return std::nullopt;
  }
  Fault operator()(const JSONValue::Array& items) const;
  Fault operator()(const JSONValue::Object& members) const;
  Fault operator()(std::nullptr_t) const {
    out = nullptr;
    return std::nullopt;
  }
  json::Value& out;
};

Fault WritableVisitor::operator()(const JSONValue::Array& items) const {
  out = json::Value::array();
  for (const auto& item : items) {
    json::Value v;
    // The first fault ends the whole walk and leaves out partly filled, so a caller must not use
    // out after a fault.
    if (auto fault = item.toWritable(v)) return fault;
    out.push_back(std::move(v));
  }
  return std::nullopt;
}

Fault WritableVisitor::operator()(const JSONValue::Object& members) const {
  out = json::Value::object();
  for (const auto& [key, member] : members) {
    json::Value v;
    if (auto fault = member.toWritable(v)) return fault;
    out[key] = std::move(v);
  }
  return std::nullopt;
}

namespace {

// Upper-cases the first user-perceived character of a piece (full case mapping, so "ß"
// becomes "SS") and keeps the rest of its bytes.
std::string upperFirst(std::string_view piece) {
  // The piece must not be empty; camelCase skips empty pieces before it calls this.
  const auto b0 = static_cast<unsigned char>(piece[0]);
  // The second byte is tested as well because an ASCII letter followed by a combining accent is
  // one character and has to take the long way.
  if (b0 < 0x80 && (piece.size() == 1 || static_cast<unsigned char>(piece[1]) < 0x80)) {
    std::string out(piece);
    if (b0 >= 'a' && b0 <= 'z') out[0] = static_cast<char>(b0 - 'a' + 'A');
    return out;
  }
  // Converting invalid UTF-8 would put replacement characters in, and the byte count taken from
  // the converted text below would no longer fit the piece.
  if (!utf8::is_valid(piece)) return std::string(piece);
  const icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(piece.data(), static_cast<std::int32_t>(piece.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> chars(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return std::string(piece);
  chars->setText(text);
  // The boundary is counted in UTF-16 units, not in bytes of the piece.
  const std::int32_t end = chars->following(0);
  if (end == icu::BreakIterator::DONE) return std::string(piece);
  // Turned back into UTF-8 only to learn how many bytes of the piece the first character takes.
  // For "ßen" that is 2, so "SS" is followed by "en".
  std::string first;
  text.tempSubString(0, end).toUTF8String(first);
  std::string out;
  icu::UnicodeString(text, 0, end).toUpper(icu::Locale::getRoot()).toUTF8String(out);
  out.append(piece.substr(first.size()));
  return out;
}

}  // namespace

Fault writableNumber(double value, json::Value& out) {
  if (!std::isfinite(value)) {
    return json::Error{"the number " + std::string(std::isnan(value) ? "NaN" : "infinity") + " has no JSON form",
                       std::nullopt};
  }
  // 9e15 rather than 2^53: the bound the daemon's readers were written against.
  if (value == std::trunc(value) && std::fabs(value) < 9e15) {
    // The bound keeps this cast within range. 3.0 is written as 3, and -0.0 also comes here and
    // loses its sign.
    out = static_cast<std::int64_t>(value);
  } else {
    out = value;
  }
  return std::nullopt;
}

Fault JSONValue::toWritable(json::Value& out) const { return std::visit(WritableVisitor{out}, v_); }

JSONValue JSONValue::number(double value) {
  JSONValue v;
  v.v_ = value;
  return v;
}

std::optional<bool> JSONValue::boolValue() const {
  if (const bool* b = std::get_if<bool>(&v_)) return *b;
  return std::nullopt;
}

std::optional<std::int64_t> JSONValue::intValue() const {
  const double* d = std::get_if<double>(&v_);
  // The range test must come before the cast, which is undefined for a double that does not fit.
  if (d == nullptr || !truncatesToInt64(*d)) return std::nullopt;
  return static_cast<std::int64_t>(*d);
}

// The pointer leads into this value, so it must not outlive the value or a change to that member.
const JSONValue* JSONValue::operator[](std::string_view key) const {
  const Object* members = std::get_if<Object>(&v_);
  if (members == nullptr) return nullptr;
  const auto it = members->find(key);
  return it == members->end() ? nullptr : &it->second;
}

JSONValue JSONValue::from(const json::Element& element) { return fromElement(element); }

Expected<JSONValue, JSONError> JSONValue::parse(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return std::move(doc).error();
  return fromElement(doc->root());
}

Expected<std::string, JSONError> JSONValue::write() const {
  json::Value out;
  if (auto fault = toWritable(out)) return std::move(*fault);
  return json::write_compact(out);
}

Expected<json::Document, JSONError> JSONValue::reread() const {
  auto text = write();
  if (!text) return std::move(text).error();
  return json::parse(*text);
}

// A last step that is an array position, or an empty path, gives an empty name. "kind" becomes
// "payload" unless a step of the path is named "addresses": addresses, 0, "kind" stays "kind".
ProtocolKey JSONValue::protocolKey(const CodingPath& path) {
  const std::string* last = path.empty() ? nullptr : std::get_if<std::string>(&path.back());
  if (last == nullptr) return {};
  if (*last == "kind") {
    bool underAddresses = false;
    for (const auto& key : path) {
      const std::string* name = std::get_if<std::string>(&key);
      if (name != nullptr && *name == "addresses") underAddresses = true;
    }
    if (!underAddresses) return {"payload"};
  }
  return {camelCase(*last)};
}

std::string JSONValue::camelCase(std::string_view text) {
  std::string out;
  bool first = true;
  std::size_t start = 0;
  // Start may equal the size, which gives an empty last piece that is skipped. For "core_version"
  // the pieces begin at 0 and 5, and start then becomes 13, past the size of 12.
  while (start <= text.size()) {
    std::size_t end = text.find('_', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(start, end - start);
    if (!piece.empty()) {
      out += first ? std::string(piece) : upperFirst(piece);
      // Cleared only by a piece with text, so a leading "_" does not cause an upper-case start:
      // "_id" gives "id".
      first = false;
    }
    start = end + 1;
  }
  return first ? std::string(text) : out;
}

}  // namespace marn::kit::protocol
