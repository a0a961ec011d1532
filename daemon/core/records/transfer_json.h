#pragma once
// JSON codecs of the transfer record and its value enumerations. Include only where records
// are read or written: it pulls in the JSON library.
#include <functional>
#include <string_view>

#include "daemon/base/json_fields.h"
#include "daemon/core/records/transfer.h"

namespace marn::json {

template <>
struct Codec<records::TransferState> : EnumCodec<records::TransferState, records::kTransferStateNames> {};
template <>
struct Codec<records::Direction> : EnumCodec<records::Direction, records::kDirectionNames> {};
template <>
struct Codec<records::TransferKind> : EnumCodec<records::TransferKind, records::kTransferKindNames> {};
template <>
struct Codec<records::Origin> : EnumCodec<records::Origin, records::kOriginNames> {};
template <>
struct Codec<records::Side> : EnumCodec<records::Side, records::kSideNames> {};
template <>
struct Codec<records::PathKind> : EnumCodec<records::PathKind, records::kPathKindNames> {};
template <>
struct Codec<records::AskReason> : EnumCodec<records::AskReason, records::kAskReasonNames> {};

// Written only: the application's form with all 37 members, absent ones as null.
template <>
struct Codec<records::TransferInfo> {
  static Outcome write(const records::TransferInfo& v, const WriteContext& ctx, Value& out);
};

}  // namespace marn::json

namespace marn::records {

inline constexpr std::size_t kTransferMembers = 37;

// The written form's members one by one, for a writer that keeps the text of the members
// that did not change: `take` gets, in table order, the index, the name and the value (null
// for one left out) of each member of `now` that differs from `before`, or of every member
// without `before`.
json::Outcome write_changed_members(const TransferInfo* before, const TransferInfo& now,
                                    const std::function<void(std::size_t, std::string_view, json::Value*)>& take);

}  // namespace marn::records
