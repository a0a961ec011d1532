#include "daemon/core/wire/message.h"

#include <utility>

#include "daemon/core/wire/codec.h"

namespace marn::wire {
namespace {

template <std::size_t I>
json::Outcome read_alternative(const json::Element& e, Msg::Body& out) {
  std::variant_alternative_t<I, Msg::Body> kind{};
  if (auto f = codec::read_members(e, kind); !f) return f;
  out.emplace<I>(std::move(kind));
  return {};
}

using Reader = json::Outcome (*)(const json::Element&, Msg::Body&);

template <std::size_t... I>
constexpr std::array<Reader, sizeof...(I)> make_readers(std::index_sequence<I...>) {
  return {&read_alternative<I>...};
}

constexpr auto kReaders = make_readers(std::make_index_sequence<kMsgKindCount>{});

MarnError unreadable(const json::Error& error) {
  return MarnError::protocol(std::string(kUnreadableMessage) + error.text());
}

}  // namespace

std::string_view Msg::kind_name() const { return kMsgKindNames[body.index()]; }

Result<std::string> encode_msg(const Msg& msg) {
  json::Value value = json::Value::object();
  value["t"] = std::string(msg.kind_name());
  auto fault = std::visit([&](const auto& kind) { return codec::write_members(kind, value); }, msg.body);
  if (!fault) return MarnError::make(ErrorCode::internal, fault.error().text());
  auto text = json::write_compact(value);
  if (!text) return MarnError::make(ErrorCode::internal, text.error().text());
  return std::move(*text);
}

Result<Msg> decode_msg(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc) return unreadable(doc.error());
  const json::Element root = doc->root();
  auto index = json::read_tag(root, "t", kMsgKindNames.data(), kMsgKindNames.size(),
                              "internally tagged enum Msg");
  if (!index) return unreadable(index.error());
  Msg::Body out;
  if (auto fault = kReaders[*index](root, out); !fault) return unreadable(fault.error());
  return Msg(std::move(out));
}

}  // namespace marn::wire
