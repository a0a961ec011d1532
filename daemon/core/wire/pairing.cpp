// Members of the pairing and guest-session kinds.
#include "daemon/core/wire/codec.h"

namespace marn::wire::codec {
namespace {

using json::field;
using json::field_as;
using json::Presence;
using EntryPathCodec = Maybe<json::EnumCodec<identity::EntryPath, identity::kEntryPathNames>>;

// The member is a std::optional, so the enum codec is wrapped in Maybe, and Presence::optional
// lets the key be missing as well. The commitment is read as plain text, so its form has to be
// checked by whoever uses it.
const auto kPairRequest = json::table<Msg::PairRequest>(
    {.expecting = "struct variant Msg::PairRequest"}, field("commitment", &Msg::PairRequest::commitment),
    field_as<EntryPathCodec>("entry", &Msg::PairRequest::entry, Presence::optional));
// Shares the member name "nonce" with the reveal, but a table is bound to one record type through
// its member pointers, so each kind needs its own.
const auto kPairResponse = json::table<Msg::PairResponse>({.expecting = "struct variant Msg::PairResponse"},
                                                          field("nonce", &Msg::PairResponse::nonce));
const auto kPairReveal = json::table<Msg::PairReveal>({.expecting = "struct variant Msg::PairReveal"},
                                                      field("nonce", &Msg::PairReveal::nonce));
// Refusing is an ordinary value here: false decodes as successfully as true, and the caller has to
// look at it.
const auto kDecision = json::table<Msg::Decision>({.expecting = "struct variant Msg::Decision"},
                                                  field("approved", &Msg::Decision::approved));
const auto kConfirm = json::table<Msg::Confirm>({.expecting = "struct variant Msg::Confirm"},
                                                field("matches", &Msg::Confirm::matches));
// A kind without members still needs a table, since read_kind and write_kind take one as their
// template argument.
const auto kPairCancel = json::table<Msg::PairCancel>({.expecting = "struct variant Msg::PairCancel"});
const auto kPairGuest = json::table<Msg::PairGuest>({.expecting = "struct variant Msg::PairGuest"});
// Session and proof are both plain strings, so swapping the two member pointers would still
// compile and would silently exchange the values.
const auto kGuestLink = json::table<Msg::GuestLink>({.expecting = "struct variant Msg::GuestLink"},
                                                    field("session", &Msg::GuestLink::session),
                                                    field("proof", &Msg::GuestLink::proof));
const auto kGuestEnd = json::table<Msg::GuestEnd>({.expecting = "struct variant Msg::GuestEnd"});

}  // namespace

// The record type selects the overload, and the overload names the table. Each pair must name the
// same table in both directions, or a message written here could not be read back. The functions
// stand outside the unnamed namespace so that other source files can call them, while the tables
// stay private to this one.
json::Outcome read_members(const json::Element& e, Msg::PairRequest& out) { return read_kind<kPairRequest>(e, out); }
// Writes into the caller's value instead of returning a new one; the Outcome carries only success
// or the fault.
json::Outcome write_members(const Msg::PairRequest& in, json::Value& out) { return write_kind<kPairRequest>(in, out); }
json::Outcome read_members(const json::Element& e, Msg::PairResponse& out) { return read_kind<kPairResponse>(e, out); }
json::Outcome write_members(const Msg::PairResponse& in, json::Value& out) { return write_kind<kPairResponse>(in, out); }
json::Outcome read_members(const json::Element& e, Msg::PairReveal& out) { return read_kind<kPairReveal>(e, out); }
json::Outcome write_members(const Msg::PairReveal& in, json::Value& out) { return write_kind<kPairReveal>(in, out); }
json::Outcome read_members(const json::Element& e, Msg::Decision& out) { return read_kind<kDecision>(e, out); }
json::Outcome write_members(const Msg::Decision& in, json::Value& out) { return write_kind<kDecision>(in, out); }
json::Outcome read_members(const json::Element& e, Msg::Confirm& out) { return read_kind<kConfirm>(e, out); }
json::Outcome write_members(const Msg::Confirm& in, json::Value& out) { return write_kind<kConfirm>(in, out); }
// Goes through the same path as the other kinds although there is nothing to store, so callers
// need no special case for empty messages.
json::Outcome read_members(const json::Element& e, Msg::PairCancel& out) { return read_kind<kPairCancel>(e, out); }
json::Outcome write_members(const Msg::PairCancel& in, json::Value& out) { return write_kind<kPairCancel>(in, out); }
json::Outcome read_members(const json::Element& e, Msg::PairGuest& out) { return read_kind<kPairGuest>(e, out); }
json::Outcome write_members(const Msg::PairGuest& in, json::Value& out) { return write_kind<kPairGuest>(in, out); }
json::Outcome read_members(const json::Element& e, Msg::GuestLink& out) { return read_kind<kGuestLink>(e, out); }
json::Outcome write_members(const Msg::GuestLink& in, json::Value& out) { return write_kind<kGuestLink>(in, out); }
// Guest end and pair cancel have equally empty tables; only the tag tells such messages apart.
json::Outcome read_members(const json::Element& e, Msg::GuestEnd& out) { return read_kind<kGuestEnd>(e, out); }
json::Outcome write_members(const Msg::GuestEnd& in, json::Value& out) { return write_kind<kGuestEnd>(in, out); }

}  // namespace marn::wire::codec
