/*
 * Turns a record into compact JSON text by walking the table that its fields() returns.
 * writeRecord hands the record to the put overloads, which recurse through nested records and
 * vectors down to plain values and fill the json::Value passed as out. The first fault ends the
 * walk and reaches the caller in place of the text.
 */
#pragma once
// A record's own JSON form: its members under their lowerCamelCase names, in table order,
// absent optional members left out. Nothing sends or stores it; it serves inspection.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/kit/protocol/json_number.h"
#include "app/kit/protocol/record_fields.h"

namespace marn::kit::protocol {
namespace detail {

inline Fault put(const std::string& value, json::Value& out) {
  out = value;
  return std::nullopt;
}
inline Fault put(bool value, json::Value& out) {
  out = value;
  return std::nullopt;
}
inline Fault put(std::int64_t value, json::Value& out) {
  out = value;
  return std::nullopt;
}
inline Fault put(double value, json::Value& out) { return writableNumber(value, out); }
// Declared ahead of the bodies because records and vectors can hold one another, and
// argument-dependent lookup would not find these overloads for a vector of standard types.
template <typename T>
Fault put(const std::vector<T>& items, json::Value& out);
template <Record R>
Fault put(const R& record, json::Value& out);

template <typename T>
Fault put(const std::vector<T>& items, json::Value& out) {
  out = json::Value::array();
  for (const auto& item : items) {
    json::Value v;
    if (auto fault = put(item, v)) return fault;
    out.push_back(std::move(v));
  }
  return std::nullopt;
}

template <Record R>
Fault put(const R& record, json::Value& out) {
  out = json::Value::object();
  // Stays empty while no member has failed; the lambda stores a fault here because its own return
  // value tells the fold just whether to stop.
  Fault result;
  auto member = [&](const auto& f) {
    const auto& value = record.*(f.member);
    json::Value v;
    if constexpr (kIsOptional<std::remove_cvref_t<decltype(value)>>) {
      // Returning false lets the fold go on, so an absent member adds no key, not even a null.
      if (!value) return false;
      result = put(*value, v);
    } else {
      result = put(value, v);
    }
    if (!result) out[std::string(f.name)] = std::move(v);
    return result.has_value();
  };
  // The || fold runs in table order and stops at the first true, so members after a fault are not
  // visited.
  std::apply([&](const auto&... f) { (... || member(f)); }, R::fields());
  return result;
}

}  // namespace detail

template <Record R>
Expected<std::string, JSONError> writeRecord(const R& record) {
  json::Value out;
  // On a fault the partly filled value is dropped, so no incomplete text is returned.
  if (auto fault = detail::put(record, out)) return std::move(*fault);
  return json::write_compact(out);
}

}  // namespace marn::kit::protocol
