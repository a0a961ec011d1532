#pragma once
// Internal to the message files: the member codecs of every message kind and
// the small codecs they share. Pulls in the JSON library; include it from .cpp files only.
#include <optional>
#include <string>
#include <type_traits>

#include "daemon/base/json_fields.h"
#include "daemon/core/wire/message.h"

namespace marn::wire::codec {

// An optional value read and written by the codec C of its inner type: null reads as no
// value. Used where the inner type's own Codec belongs to another file.
template <typename C>
struct Maybe {
  static std::string expecting() { return C::expecting(); }
  template <typename T>
  static json::Outcome read(const json::Element& e, const json::ReadContext& ctx, std::optional<T>& out) {
    if (e.is_null()) {
      out.reset();
      return {};
    }
    T value{};
    if (auto f = C::read(e, ctx, value); !f) return f;
    out = std::move(value);
    return {};
  }
  template <typename T>
  static json::Outcome write(const std::optional<T>& v, const json::WriteContext& ctx, json::Value& out) {
    if (!v) {
      out = nullptr;
      return {};
    }
    return C::write(*v, ctx, out);
  }
};

// Each kind's members, read from the message value (tag skipped) and appended to an object
// that already holds "t". Defined next to the kinds' tables in session.cpp,
// pairing.cpp and transfer.cpp.
json::Outcome read_members(const json::Element& e, Msg::Hello& out);
json::Outcome write_members(const Msg::Hello& in, json::Value& out);
json::Outcome read_members(const json::Element& e, Msg::HelloAck& out);
json::Outcome write_members(const Msg::HelloAck& in, json::Value& out);
json::Outcome read_members(const json::Element& e, Msg::Error& out);
json::Outcome write_members(const Msg::Error& in, json::Value& out);
json::Outcome read_members(const json::Element& e, Msg::PairRequest& out);
json::Outcome write_members(const Msg::PairRequest& in, json::Value& out);
json::Outcome read_members(const json::Element& e, Msg::PairResponse& out);
json::Outcome write_members(const Msg::PairResponse& in, json::Value& out);
json::Outcome read_members(const json::Element& e, Msg::PairReveal& out);
json::Outcome write_members(const Msg::PairReveal& in, json::Value& out);
json::Outcome read_members(const json::Element& e, Msg::Decision& out);
json::Outcome write_members(const Msg::Decision& in, json::Value& out);
json::Outcome read_members(const json::Element& e, Msg::Confirm& out);
json::Outcome write_members(const Msg::Confirm& in, json::Value& out);
json::Outcome read_members(const json::Element& e, Msg::PairCancel& out);
json::Outcome write_members(const Msg::PairCancel& in, json::Value& out);
json::Outcome read_members(const json::Element& e, Msg::PairGuest& out);
json::Outcome write_members(const Msg::PairGuest& in, json::Value& out);
json::Outcome read_members(const json::Element& e, Msg::GuestLink& out);
json::Outcome write_members(const Msg::GuestLink& in, json::Value& out);
json::Outcome read_members(const json::Element& e, Msg::GuestEnd& out);
json::Outcome write_members(const Msg::GuestEnd& in, json::Value& out);
json::Outcome read_members(const json::Element& e, Msg::Offer& out);
json::Outcome write_members(const Msg::Offer& in, json::Value& out);
json::Outcome read_members(const json::Element& e, Msg::OfferEntries& out);
json::Outcome write_members(const Msg::OfferEntries& in, json::Value& out);
json::Outcome read_members(const json::Element& e, Msg::OfferEnd& out);
json::Outcome write_members(const Msg::OfferEnd& in, json::Value& out);
json::Outcome read_members(const json::Element& e, Msg::OfferAnswer& out);
json::Outcome write_members(const Msg::OfferAnswer& in, json::Value& out);
json::Outcome read_members(const json::Element& e, Msg::ResumeAt& out);
json::Outcome write_members(const Msg::ResumeAt& in, json::Value& out);
json::Outcome read_members(const json::Element& e, Msg::Forget& out);
json::Outcome write_members(const Msg::Forget& in, json::Value& out);
json::Outcome read_members(const json::Element& e, Msg::TransferEnd& out);
json::Outcome write_members(const Msg::TransferEnd& in, json::Value& out);
json::Outcome read_members(const json::Element& e, Msg::TransferResult& out);
json::Outcome write_members(const Msg::TransferResult& in, json::Value& out);

// Reads a kind's members by its table: the object form skips "t", the array form its first
// element.
template <const auto& Tbl>
json::Outcome read_kind(const json::Element& e, typename std::decay_t<decltype(Tbl)>::record_type& out) {
  return json::read_members<Tbl>(e, json::kMessageMembers, out, json::MemberLayout{"t", 1});
}

template <const auto& Tbl>
json::Outcome write_kind(const typename std::decay_t<decltype(Tbl)>::record_type& in, json::Value& out) {
  return json::write_members<Tbl>(in, json::kPeerMessage, out);
}

}  // namespace marn::wire::codec
