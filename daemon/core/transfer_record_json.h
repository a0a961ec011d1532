#pragma once
// JSON codecs of the transfer record and its value enumerations. Include only where records
// are read or written: it pulls in the JSON library.
#include "daemon/base/json_fields.h"
#include "daemon/core/transfer_record.h"

namespace marn::json {

template <> struct Codec<TransferState> : EnumCodec<TransferState, kTransferStateNames> {};
template <> struct Codec<Direction> : EnumCodec<Direction, kDirectionNames> {};
template <> struct Codec<TransferKind> : EnumCodec<TransferKind, kTransferKindNames> {};
template <> struct Codec<Origin> : EnumCodec<Origin, kOriginNames> {};
template <> struct Codec<Side> : EnumCodec<Side, kSideNames> {};
template <> struct Codec<PathKind> : EnumCodec<PathKind, kPathKindNames> {};
template <> struct Codec<AskReason> : EnumCodec<AskReason, kAskReasonNames> {};

// Written only: the application's form with all 37 members, absent ones as null.
template <>
struct Codec<TransferInfo> {
  static std::string expecting() { return "struct TransferInfo"; }
  static Fault write(const TransferInfo& v, const WriteContext& ctx, Value& out);
};

}  // namespace marn::json

namespace marn {
json::Value to_json(const TransferInfo& info);
}  // namespace marn
