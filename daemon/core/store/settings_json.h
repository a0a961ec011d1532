#pragma once
// The JSON forms of the settings' enumerations and of the record. Include only from files
// that read or write records: it pulls in the JSON library.
#include "daemon/base/json_fields.h"
#include "daemon/core/store/settings.h"

namespace marn::json {

template <>
struct Codec<store::CollisionRule> : EnumCodec<store::CollisionRule, store::kCollisionRuleNames> {};
template <>
struct Codec<store::CheckInterval> : EnumCodec<store::CheckInterval, store::kCheckIntervalNames> {};
template <>
struct Codec<store::QueueRetention> : EnumCodec<store::QueueRetention, store::kQueueRetentionNames> {};
template <>
struct Codec<store::HistoryRetention> : EnumCodec<store::HistoryRetention, store::kHistoryRetentionNames> {};

template <>
struct Codec<store::Settings> {
  static std::string expecting() { return "struct Settings"; }
  // Members not present keep their value in `out`; unknown members are skipped.
  static Outcome read(const Element& e, const ReadContext& ctx, store::Settings& out);
  static Outcome write(const store::Settings& v, const WriteContext& ctx, Value& out);
};

}  // namespace marn::json
