#pragma once
// Tagged unions of the client's JSON (service messages, final messages, note bodies): a tag
// member names the alternative, the alternative's members stand beside it. Strict: a member
// of the alternative given twice, a missing one, a wrong width or an unknown tag fails; other
// members are skipped. Include only from .cpp files: it pulls in the field-table engine.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "daemon/base/json_fields.h"

namespace marn::rendezvous::tagged {

// The field table of one alternative; specialised in the file that reads and writes it.
template <typename T>
const auto kMembers = 0;

// The objects' own form only: the positional array form is not read.
constexpr json::TableOptions members_of(std::string_view expecting) {
  return {.expecting = expecting, .accept_array = false};
}

// Adds the tag and the alternative's members to the object `out`.
template <typename Body, std::size_t N>
void write(const Body& body, std::string_view tag_key, const std::array<std::string_view, N>& tags,
           json::Value& out) {
  out[std::string(tag_key)] = std::string(tags[body.index()]);
  std::visit(
      [&](const auto& kind) {
        // Numbers, booleans and base64 texts cannot fail to write.
        (void)json::write_members<kMembers<std::decay_t<decltype(kind)>>>(kind, json::kPeerMessage, out);
      },
      body);
}

// Compact JSON of an object holding only the tag and the members.
template <typename Body, std::size_t N>
std::string write_text(const Body& body, std::string_view tag_key, const std::array<std::string_view, N>& tags) {
  json::Value value = json::Value::object();
  write(body, tag_key, tags, value);
  std::string out;
  out.reserve(128);
  out = *json::write_compact(value);
  return out;
}

namespace detail {
template <typename Body, std::size_t I>
json::Outcome read_variant(const json::Element& e, std::string_view tag_key, Body& out) {
  std::variant_alternative_t<I, Body> kind{};
  if (auto f = json::read_members<kMembers<decltype(kind)>>(e, json::kMessageMembers, kind,
                                                              json::MemberLayout{tag_key, 0});
      !f) {
    return f;
  }
  out.template emplace<I>(std::move(kind));
  return {};
}

template <typename Body, std::size_t... I>
json::Outcome read_body(std::size_t index, const json::Element& e, std::string_view tag_key, Body& out,
                        std::index_sequence<I...>) {
  json::Outcome result;
  ((index == I ? (void)(result = read_variant<Body, I>(e, tag_key, out)) : (void)0), ...);
  return result;
}
}  // namespace detail

// Reads the alternative that the tag names from an object.
template <typename Body, std::size_t N>
json::Outcome read(const json::Element& root, std::string_view tag_key, const std::array<std::string_view, N>& tags,
                   std::string_view union_name, Body& out) {
  if (!root.is_object())
    return json::detail::fault(json::kMessageMembers, root, json::detail::invalid_type(root, union_name));
  auto index = json::read_tag(root, tag_key, tags.data(), tags.size(), union_name);
  if (!index) return std::move(index).error();
  return detail::read_body(*index, root, tag_key, out, std::make_index_sequence<N>{});
}

// One whole JSON text holding one object (white space may follow).
template <typename Body, std::size_t N>
Expected<Body, std::string> read_text(std::string_view text, std::string_view tag_key,
                                      const std::array<std::string_view, N>& tags, std::string_view union_name) {
  auto doc = json::parse(text);
  if (!doc) return doc.error().text();
  Body body;
  if (auto f = read(doc->root(), tag_key, tags, union_name, body); !f) return f.error().text();
  return body;
}

}  // namespace marn::rendezvous::tagged
