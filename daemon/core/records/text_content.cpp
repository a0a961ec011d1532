#include "daemon/core/records/text_content.h"

#include "daemon/core/records/record_json.h"
#include "daemon/core/records/transfer_json.h"

namespace marn::records {
namespace {

using namespace form;
using C = TextContent;

const auto kTextContentTable = json::table<C>(
    {.expecting = "struct TextContent", .short_length = "struct TextContent"},
    member("transfer", &C::transfer),
    member<Text>("text", &C::text),
    member("characters", &C::characters),
    member("lines", &C::lines),
    member<Text>("content", &C::content),
    member<Optional<Text>>("sender_hint", &C::sender_hint),
    member<List<Text>>("urls", &C::urls),
    member("auto_accepted", &C::auto_accepted));

}  // namespace

json::Value to_json(const TextContent& text) {
  json::Value out;
  (void)write_record<kTextContentTable>(text, {}, out);
  return out;
}

}  // namespace marn::records
