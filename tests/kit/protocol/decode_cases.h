#pragma once
// Reading tables for records: a base object that decodes, and variations of it (a member
// removed, set to null or to another value) that either still decode or fail the record.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/kit/protocol/record_fields.h"

namespace marn::kit::protocol::cases {

// Decodes a JSON text as R; a text that is not JSON fails the test.
template <typename R>
Expected<R, JSONError> decodeText(std::string_view text) {
  auto value = JSONValue::parse(text);
  EXPECT_TRUE(value.ok()) << text;
  if (!value) return std::move(value).error();
  return value->decode<R>();
}

// Decodes a text that must decode.
template <typename R>
R decoded(std::string_view text) {
  auto r = decodeText<R>(text);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text()) << "\n" << text;
  return r.ok() ? std::move(r).value() : R{};
}

struct Variation {
  std::string at;                       // JSON pointer of the member, e.g. "/status/core_version"
  std::optional<nlohmann::json> value;  // nothing: remove the member
  bool decodes;
};

inline const std::optional<nlohmann::json> kRemoved;

inline std::string describe(const Variation& v) {
  return v.at + (v.value ? " = " + v.value->dump() : " removed") + (v.decodes ? " decodes" : " fails");
}

inline std::string vary(const nlohmann::json& base, const Variation& v) {
  nlohmann::json changed = base;
  const nlohmann::json::json_pointer at(v.at);
  if (v.value) {
    changed[at] = *v.value;
  } else {
    changed[at.parent_pointer()].erase(at.back());
  }
  return changed.dump();
}

template <typename R>
void expectVariations(std::string_view base, const std::vector<Variation>& variations) {
  const auto doc = nlohmann::json::parse(base);
  ASSERT_TRUE(decodeText<R>(doc.dump()).ok()) << "the base object must decode";
  for (const auto& v : variations) {
    const auto r = decodeText<R>(vary(doc, v));
    EXPECT_EQ(r.ok(), v.decodes) << describe(v) << (r.ok() ? "" : ": " + r.error().text());
  }
}

}  // namespace marn::kit::protocol::cases
