#pragma once
// The JSON forms of the settings' enumerations and of the record. Include only from files
// that read or write records: it pulls in the JSON library.
#include "daemon/base/json_fields.h"
#include "daemon/core/settings.h"

namespace marn::json {

template <>
struct Codec<CollisionRule> : EnumCodec<CollisionRule, kCollisionRuleNames> {};
template <>
struct Codec<CheckInterval> : EnumCodec<CheckInterval, kCheckIntervalNames> {};
template <>
struct Codec<QueueRetention> : EnumCodec<QueueRetention, kQueueRetentionNames> {};
template <>
struct Codec<HistoryRetention> : EnumCodec<HistoryRetention, kHistoryRetentionNames> {};

template <>
struct Codec<Settings> {
  static std::string expecting() { return "struct Settings"; }
  // Members not present keep their value in `out`; unknown members are skipped.
  static Fault read(const Element& e, const ReadContext& ctx, Settings& out);
  static Fault write(const Settings& v, const WriteContext& ctx, Value& out);
};

}  // namespace marn::json
