/*
 * Writes a text with its transfer record, and the preview of a text still to be sent, as JSON.
 * Each type has its own field table, and its codec passes that table to RecordCodec.
 */
#include "daemon/core/records/text_content.h"

#include "daemon/core/records/record_json.h"
#include "daemon/core/records/transfer_json.h"

namespace marn::records {
namespace {

using json::field;
using json::field_as;
using namespace form;
using C = TextContent;

// The counts are written as stored, not taken again after Text has replaced invalid bytes in the
// text. The transfer is nested whole, by the codec for TransferInfo.
const auto kTextContentTable = json::table<C>(
    {}, field("transfer", &C::transfer), field_as<Text>("text", &C::text), field("characters", &C::characters),
    field("lines", &C::lines), field_as<Text>("content", &C::content),
    field_as<json::Optional<Text>>("sender_hint", &C::sender_hint), field_as<json::List<Text>>("urls", &C::urls),
    field("auto_accepted", &C::auto_accepted));

// The preview carries figures and links but not the text itself. too_large is written as the
// caller set it; nothing here compares bytes with limit_bytes.
const auto kTextPreviewTable = json::table<TextPreview>(
    {}, field("bytes", &TextPreview::bytes), field("characters", &TextPreview::characters),
    field("lines", &TextPreview::lines), field_as<Text>("content", &TextPreview::content),
    field_as<json::List<Text>>("urls", &TextPreview::urls), field("limit_bytes", &TextPreview::limit_bytes),
    field("too_large", &TextPreview::too_large),
    field("removed_control_characters", &TextPreview::removed_control_characters));

}  // namespace

}  // namespace marn::records

namespace marn::json {

Outcome Codec<records::TextContent>::write(const records::TextContent& v, const WriteContext& ctx, Value& out) {
  return RecordCodec<records::kTextContentTable>::write(v, ctx, out);
}

Outcome Codec<records::TextPreview>::write(const records::TextPreview& v, const WriteContext& ctx, Value& out) {
  return RecordCodec<records::kTextPreviewTable>::write(v, ctx, out);
}

}  // namespace marn::json
