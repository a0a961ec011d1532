#pragma once
// Records of the control protocol as field tables, and the one reader that decodes them.
//
//   struct Peer {
//     std::string name; std::optional<std::int64_t> port;
//     static constexpr auto fields() { return std::tuple{field("name", &Peer::name), field("port", &Peer::port)}; }
//   };
//
// A table names each member as the key rule gives it (lowerCamelCase). A std::optional
// member is optional: missing or null leaves it absent. Any other member is required:
// missing or null fails the record. Types read: text, truth value, 64-bit whole number
// (a whole value in floating-point form such as 5.0 counts), double, lists and records.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/kit/protocol/json_value.h"

namespace marn::kit::protocol {

template <typename R, typename M>
struct Field {
  std::string_view name{};
  M R::*member;
};

template <typename R, typename M>
constexpr Field<R, M> field(std::string_view name, M R::*member) {
  return {name, member};
}

template <typename R>
concept Record = requires {
  R::fields();
};

namespace detail {

template <typename T>
inline constexpr bool kIsOptional = false;
template <typename T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

// "destinations[0].state"; empty for the top value.
std::string pathText(const CodingPath& path);
JSONError fault(const CodingPath& path, std::string problem);
JSONError wrongType(const CodingPath& path, const json::Element& found, std::string_view expected);

Fault read(const json::Element& e, CodingPath& path, std::string& out);
Fault read(const json::Element& e, CodingPath& path, bool& out);
Fault read(const json::Element& e, CodingPath& path, std::int64_t& out);
Fault read(const json::Element& e, CodingPath& path, double& out);
template <typename T>
Fault read(const json::Element& e, CodingPath& path, std::vector<T>& out);
template <Record R>
Fault read(const json::Element& e, CodingPath& path, R& out);

template <typename T>
Fault read(const json::Element& e, CodingPath& path, std::vector<T>& out) {
  if (!e.is_array()) return wrongType(path, e, "a list");
  out.clear();
  out.reserve(e.size());
  for (std::size_t i = 0; i < e.size(); ++i) {
    path.emplace_back(i);
    Fault f = read(e.at(i), path, out.emplace_back());
    path.pop_back();
    if (f) return f;
  }
  return std::nullopt;
}

template <typename R, typename M>
Fault readField(const Field<R, M>& f, const std::optional<json::Element>& found, CodingPath& path, R& out) {
  M& member = out.*(f.member);
  path.emplace_back(std::string(f.name));
  Fault result;
  if constexpr (kIsOptional<M>) {
    if (!found || found->is_null()) {
      member.reset();
    } else {
      // From a value-initialised record rather than emplace(): clang decides that a nested record
      // with member initialisers is not default-constructible while its enclosing record is
      // still being defined, and keeps that answer.
      result = read(*found, path, member.emplace(typename M::value_type{}));
    }
  } else if (!found) {
    result = fault(path, "required member is missing");
  } else if (found->is_null()) {
    result = fault(path, "required member is null");
  } else {
    result = read(*found, path, member);
  }
  path.pop_back();
  return result;
}

template <Record R>
Fault read(const json::Element& e, CodingPath& path, R& out) {
  if (!e.is_object()) return wrongType(path, e, "an object");
  static constexpr auto kFields = R::fields();
  constexpr std::size_t kCount = std::tuple_size_v<std::remove_const_t<decltype(kFields)>>;
  static constexpr auto kNames =
      std::apply([](const auto&... f) { return std::array<std::string_view, kCount>{f.name...}; }, kFields);

  // Each JSON member goes to the record member that the key rule names; a later JSON
  // member that maps to the same name wins. Members that map to nothing are ignored.
  std::array<std::optional<json::Element>, kCount> found{};
  for (std::size_t i = 0; i < e.size(); ++i) {
    const std::string_view raw = e.key(i);
    // The rule by its cheap cases first: a long queue listing has tens of thousands of keys.
    std::string renamed;
    std::string_view key = raw;
    if (raw == "kind") {
      path.emplace_back(std::string(raw));
      renamed = JSONValue::protocolKey(path).stringValue;
      path.pop_back();
      key = renamed;
    } else if (raw.find('_') != std::string_view::npos) {
      renamed = JSONValue::camelCase(raw);
      key = renamed;
    }
    std::optional<json::Element> value;
    for (std::size_t slot = 0; slot < kCount; ++slot) {
      if (kNames[slot] != key) continue;
      if (!value) value = e.at(i);
      found[slot] = value;
    }
  }
  Fault result;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (... || (result = readField(std::get<I>(kFields), found[I], path, out)).has_value());
  }
  (std::make_index_sequence<kCount>{});
  return result;
}

}  // namespace detail

template <typename T>
Expected<T, JSONError> JSONValue::decode() const {
  auto doc = reread();
  if (!doc) return std::move(doc).error();
  T out{};
  CodingPath path;
  if (auto fault = detail::read(doc->root(), path, out)) return std::move(*fault);
  return out;
}

}  // namespace marn::kit::protocol
