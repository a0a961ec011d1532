#pragma once
// What a request that starts a pairing answers when the pairing has more than an id to show:
// "repair_device".
#include <cstdint>
#include <optional>
#include <string>

#include "daemon/base/json_codec.h"

namespace marn::records {

// Each member is written as null when the way that started the pairing left it empty.
struct RepairStarted {
  std::optional<std::string> pairing_id;
  std::optional<std::string> invitation;
  std::optional<std::uint32_t> seconds;

  bool operator==(const RepairStarted&) const = default;
};

}  // namespace marn::records

namespace marn::json {

template <>
struct Codec<records::RepairStarted> {
  static Outcome write(const records::RepairStarted& v, const WriteContext& ctx, Value& out);
};

}  // namespace marn::json
