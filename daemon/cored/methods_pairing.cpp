// Pairing and guest sessions. Each method reads its parameters, then starts the work in the
// node and answers at once; the course of a pairing or a session follows as events.
#include <nlohmann/json.hpp>

#include "daemon/base/json_fields.h"
#include "daemon/core/guest/guests.h"
#include "daemon/core/guest_link/guest_link.h"
#include "daemon/core/pairing/pairing.h"
#include "daemon/core/pairing/code.h"
#include "daemon/core/pairing/repair.h"
#include "daemon/core/pairing/sessions.h"
#include "daemon/core/pairing/window.h"
#include "daemon/cored/methods.h"
#include "daemon/cored/params.h"

namespace marn::control::methods {
namespace {

// A way given as an optional text: null or absent is no way, another kind refused.
Result<bool> text_way(const json::Element& params, std::string_view key) {
  // Tells only whether a way is given, so the caller fetches the text itself afterwards. An empty
  // text still counts as given; what it is worth is left to the pairing code.
  auto value = member(params, key);
  if (!value || value->is_null()) return false;
  if (!value->is_string()) return invalid(quoted(key) + " must be text");
  return true;
}

// Shared by the methods that start a pairing or a guest session: the error passes through, the id
// goes out under "pairing_id". Later events are matched to the call by that id.
Result<json::Value> pairing_id_result(Result<std::string> started) {
  if (!started) return std::move(started).error();
  return json::Value{{"pairing_id", std::move(*started)}};
}

// The local user's yes or no to a running pairing: its id, then the answer named `flag`.
template <Result<void> (pairing::Pairing::*Answer)(std::string_view, bool)>
Result<json::Value> local_answer(const node::Node& node, const json::Element& params, std::string_view flag) {
  // The id is read before the answer, so when both are missing the error is the one for
  // "pairing_id". Nothing reaches the pairing until both are good.
  auto id = str_param(params, "pairing_id");
  if (!id) return std::move(id).error();
  auto yes = bool_param(params, flag);
  if (!yes) return std::move(yes).error();
  // The brackets around the member pointer are needed: a call binds tighter than .*, so without
  // them this would not compile. Which operation runs is fixed by the template argument.
  return done((pairing::pairing(node).*Answer)(*id, *yes));
}

// The one way of "repair_device".
Result<pairing::RepairVia> repair_way(const json::Element& params) {
  // All ways are collected before they are counted. Returning at the first one found would let a
  // second way in the same request pass unnoticed.
  std::vector<pairing::RepairVia> ways;
  for (std::string_view key : {"invitation", "addresses", "short_id", "code", "mode"}) {
    if (key == "addresses") {
      // Addresses are a list and not a text, so they cannot go through text_way. The result has
      // two layers: an error if they are malformed, then an empty optional if they are absent,
      // which adds no way.
      auto addresses = addresses_param(params, key);
      if (!addresses) return std::move(addresses).error();
      if (*addresses) ways.push_back({pairing::RepairVia::Addresses{std::move(**addresses)}});
      continue;
    }
    auto way = text_way(params, key);
    if (!way) return std::move(way).error();
    if (!*way) continue;
    // The value is known to be text here, since text_way returned true for this key. The view
    // points into the parameters, so each way below makes its own string from it.
    const std::string_view text = member(params, key)->as_string();
    if (key == "invitation") {
      ways.push_back({pairing::RepairVia::Invitation{std::string(text)}});
    } else if (key == "short_id") {
      ways.push_back({pairing::RepairVia::ShortId{std::string(text)}});
    } else if (key == "code") {
      // From here on the key can only be "mode", the last one in the list, and the branches
      // compare its text. A new text key needs its own branch above, or its value would be taken
      // for a mode.
      ways.push_back({pairing::RepairVia::Code{std::string(text)}});
    } else if (text == "open") {
      // The seconds are read only for the two modes that open something for a time. With
      // "create_code" or any other way they are not looked at, so a bad value there is no error.
      auto seconds = seconds_param(params);
      if (!seconds) return std::move(seconds).error();
      ways.push_back({pairing::RepairVia::OpenWindow{*seconds}});
    } else if (text == "create_invitation") {
      auto seconds = seconds_param(params);
      if (!seconds) return std::move(seconds).error();
      // These have a name of their own because "addresses" is already a way: under that name they
      // would be counted beside "mode" and the request refused for giving two. Absent ones are
      // passed on as an empty optional.
      auto addresses = addresses_param(params, "invitation_addresses");
      if (!addresses) return std::move(addresses).error();
      ways.push_back({pairing::RepairVia::CreateInvitation{*seconds, std::move(*addresses)}});
    } else if (text == "create_code") {
      ways.push_back({pairing::RepairVia::CreateCode{}});
    } else {
      return invalid("\"mode\" must be \"open\", \"create_invitation\" or \"create_code\"");
    }
  }
  // With "code" and "mode" both given the count is 2, with nothing or only nulls it is 0, and both
  // are refused. After this check front() is sure to exist.
  if (ways.size() != 1)
    return invalid("give exactly one of \"invitation\", \"addresses\", \"short_id\", \"code\" or \"mode\"");
  return std::move(ways.front());
}

}  // namespace

Result<json::Value> open_pairing(const node::Node& node, const json::Element& params) {
  auto seconds = seconds_param(params);
  if (!seconds) return std::move(seconds).error();
  // The seconds in the answer are those the window returned, not an echo of the request.
  return json::Value{{"seconds", pairing::pairing(node).open_pairing_window(*seconds, false, std::nullopt)}};
}

Result<json::Value> close_pairing(const node::Node& node, const json::Element&) {
  pairing::pairing(node).close_pairing();
  return empty_result();
}

Result<json::Value> create_invitation(const node::Node& node, const json::Element& params) {
  auto seconds = seconds_param(params);
  if (!seconds) return std::move(seconds).error();
  auto addresses = addresses_param(params, "addresses");
  if (!addresses) return std::move(addresses).error();
  // The addresses may be absent here, unlike in pair_with_address, and the optional is passed on
  // as it is.
  auto text = pairing::pairing(node).create_invitation_for(*seconds, *addresses, std::nullopt);
  if (!text) return std::move(text).error();
  json::Value left;  // null once the window has closed again
  // Asked only after the invitation is made, so this is the time left on the window by the node's
  // own status and can differ from the seconds asked for.
  if (auto secs = pairing::pairing(node).node_status().pairing_open_secs) left = *secs;
  return json::Value{{"invitation", std::move(*text)}, {"seconds", std::move(left)}};
}

Result<json::Value> pair_with_invitation(const node::Node& node, const json::Element& params) {
  auto text = str_param(params, "invitation");
  if (!text) return std::move(text).error();
  return pairing_id_result(pairing::pairing(node).pair_with_invitation(*text));
}

Result<json::Value> pair_with_nearby(const node::Node& node, const json::Element& params) {
  auto short_id = str_param(params, "short_id");
  if (!short_id) return std::move(short_id).error();
  return pairing_id_result(pairing::pairing(node).pair_with_nearby(*short_id));
}

Result<json::Value> pair_with_address(const node::Node& node, const json::Element& params) {
  auto addresses = addresses_param(params, "addresses");
  if (!addresses) return std::move(addresses).error();
  // addresses_param takes an absent list as no error, which suits the callers where it is
  // optional. Here it is the one thing to pair with, so its absence is refused before the optional
  // is opened below.
  if (!*addresses) return invalid("missing \"addresses\"");
  return pairing_id_result(pairing::pairing(node).pair_with_address(std::move(**addresses)));
}

Result<json::Value> approve_pairing(const node::Node& node, const json::Element& params) {
  // This and confirm_pairing differ only in the member called and the name of the flag. A false
  // flag is a valid answer and is passed on as a no, while a missing one is an error.
  return local_answer<&pairing::Pairing::approve_pairing>(node, params, "approve");
}

Result<json::Value> confirm_pairing(const node::Node& node, const json::Element& params) {
  return local_answer<&pairing::Pairing::confirm_pairing>(node, params, "matches");
}

Result<json::Value> cancel_pairing(const node::Node& node, const json::Element& params) {
  auto id = str_param(params, "pairing_id");
  if (!id) return std::move(id).error();
  return done(pairing::pairing(node).cancel_pairing(*id));
}

Result<json::Value> create_pairing_code(const node::Node& node, const json::Element&) {
  return pairing_id_result(pairing::pairing(node).create_pairing_code());
}

Result<json::Value> get_pairing_code(const node::Node& node, const json::Element&) {
  // Read once into a local, so that all members of the answer describe the same moment even if the
  // code runs out meanwhile.
  const std::optional<pairing::PairingCodeInfo> info = pairing::pairing(node).pairing_code();
  // Without a code the answer has "active" alone. A client has to look at it before it reads the
  // other members.
  if (!info) return json::Value{{"active", false}};
  // Keeps the keys of an active code in place: a value that is not there becomes null and is not
  // left out.
  auto or_null = [](const auto& value) { return value ? json::Value(*value) : json::Value(); };
  return json::Value{{"active", true},
                     {"pairing_id", info->pairing_id},
                     {"code", or_null(info->code)},
                     {"link", or_null(info->link)},
                     {"seconds_left", or_null(info->seconds_left)}};
}

Result<json::Value> cancel_pairing_code(const node::Node& node, const json::Element&) {
  return done(pairing::pairing(node).cancel_pairing_code());
}

Result<json::Value> pair_with_code(const node::Node& node, const json::Element& params) {
  auto code = str_param(params, "code");
  if (!code) return std::move(code).error();
  return pairing_id_result(pairing::pairing(node).pair_with_code(*code));
}

Result<json::Value> repair_device(const node::Node& node, const json::Element& params) {
  auto id = device_param(params);
  if (!id) return std::move(id).error();
  // Read after the device id and before the node is asked, so a request with no way or with two
  // starts nothing.
  auto way = repair_way(params);
  if (!way) return std::move(way).error();
  auto started = pairing::pairing(node).repair_device(*id, std::move(*way));
  if (!started) return std::move(started).error();
  // Unlike the other starting methods this returns the whole record of the repair, not just an id,
  // as what was started depends on the way.
  return json::to_value(*started).value();
}

Result<json::Value> create_guest_invitation(const node::Node& node, const json::Element& params) {
  auto via = member(params, "via");
  // A "via" that is missing or is not text becomes an empty view. It matches none of the names
  // below and so ends in the same refusal as an unknown word.
  const std::string_view way = via && via->is_string() ? via->as_string() : std::string_view();
  // A Result must hold something from the start, so it begins as an error. Each branch below
  // overwrites it or returns, so this error does not reach the caller; a new branch must do the
  // same.
  Result<guest_link::GuestInvitation> made = MarnError::make(ErrorCode::internal, "no way to invite");
  if (way == "text") {
    auto seconds = seconds_param(params);
    if (!seconds) return std::move(seconds).error();
    auto addresses = addresses_param(params, "addresses");
    if (!addresses) return std::move(addresses).error();
    made = guest_link::guest_link(node).create_invitation(guest_link::ByText{*seconds, std::move(*addresses)});
  } else if (way == "nearby") {
    auto seconds = seconds_param(params);
    if (!seconds) return std::move(seconds).error();
    made = guest_link::guest_link(node).create_invitation(guest_link::Nearby{*seconds});
  } else if (way == "code") {
    // An invitation by code takes no seconds and no addresses, so neither is read and a bad value
    // in them is not reported.
    made = guest_link::guest_link(node).create_invitation(guest_link::ByCode{});
  } else {
    return invalid("\"via\" must be \"code\", \"text\" or \"nearby\"");
  }
  if (!made) return std::move(made).error();
  auto or_null = [](const auto& value) { return value ? json::Value(*value) : json::Value(); };
  // Which members are filled depends on the way chosen. The keys are the same for all three ways,
  // with null for what the way did not produce.
  return json::Value{{"pairing_id", or_null(made->pairing_id)},
                     {"invitation", or_null(made->invitation)},
                     {"seconds", or_null(made->seconds)}};
}

Result<json::Value> join_guest(const node::Node& node, const json::Element& params) {
  std::vector<std::string> given;
  for (std::string_view key : {"code", "invitation", "short_id"}) {
    auto value = member(params, key);
    // The name of the key is kept, not its value, so that it can be counted and then compared
    // below. A value that is not text is not counted, where repair_way would refuse it.
    if (value && value->is_string()) given.emplace_back(key);
  }
  auto addresses = addresses_param(params, "addresses");
  if (!addresses) return std::move(addresses).error();
  // The addresses add one to the count of texts: "code" with "addresses" makes 1 + 1 = 2 and is
  // refused, as is 0. Past this line there is either a list of addresses or exactly one key in
  // given.
  if (given.size() + (addresses->has_value() ? 1 : 0) != 1)
    return invalid("give exactly one of \"code\", \"invitation\", \"short_id\" or \"addresses\"");
  guest_link::GuestLink& link = guest_link::guest_link(node);
  if (*addresses) return pairing_id_result(link.join(guest_link::JoinByAddresses{std::move(**addresses)}));
  // Addresses have already returned, so given holds one key and front() is valid. The key was
  // stored only for a text value, so as_string fits.
  std::string text(member(params, given.front())->as_string());
  if (given.front() == "invitation") return pairing_id_result(link.join(guest_link::JoinByInvitation{text}));
  if (given.front() == "short_id") return pairing_id_result(link.join(guest_link::JoinByShortId{text}));
  return pairing_id_result(link.join(guest_link::JoinByCode{std::move(text)}));
}

Result<json::Value> guest_send(const node::Node& node, const json::Element& params) {
  auto end = flag_setting(params, "end_when_done");
  if (!end) return std::move(end).error();
  auto paths = member(params, "paths");
  auto text = member(params, "text");
  // Made once because two places return it: a "paths" that is not a list, and a wrong combination
  // of the two.
  const MarnError either = invalid("give either \"paths\" or \"text\"");
  guest_link::GuestContent content;
  // Presence decides here, not the value: a "text" of null beside "paths" still counts as given
  // and leads to the refusal at the end.
  if (paths && !text) {
    if (!paths->is_array()) return either;
    auto list = paths_param(params);
    if (!list) return std::move(list).error();
    guest_link::SendPaths send;
    // The list comes as an optional; an absent one is read as empty and leaves send.paths without
    // entries. Each path is passed on in its native form, with no change of encoding.
    for (const auto& path : list->value_or(std::vector<std::filesystem::path>{})) send.paths.push_back(path.native());
    content = std::move(send);
  } else if (!paths && text && text->is_string()) {
    guest_link::SendText send{.text = std::string(text->as_string())};
    // The hint is a help and not a condition: one that is not text is left out without an error,
    // and any text is passed on as it stands.
    if (auto hint = member(params, "hint"); hint && hint->is_string()) send.hint = std::string(hint->as_string());
    auto clipboard = origin_param(params);
    if (!clipboard) return std::move(clipboard).error();
    send.clipboard = *clipboard;
    content = std::move(send);
  } else {
    return either;
  }
  // Read last, so an error in the content is reported before a missing session. Nothing is sent
  // until both are good.
  auto session = str_param(params, "session_id");
  if (!session) return std::move(session).error();
  // An absent "end_when_done" counts as false, so the session is told to end after the transfer
  // only when the request says so.
  auto started = guest_link::guest_link(node).send(*session, std::move(content), end->value_or(false));
  if (!started) return std::move(started).error();
  return json::Value{{"transfer_id", std::move(*started)}};
}

Result<json::Value> list_guests(const node::Node& node, const json::Element&) {
  json::Value sessions = json::Value::array();
  // Each session is turned into JSON on its own; with no session the answer holds an empty list.
  for (const records::GuestInfo& info : guest::guests(node).list()) sessions.push_back(json::to_value(info).value());
  return json::Value{{"sessions", std::move(sessions)}};
}

Result<json::Value> end_guest_session(const node::Node& node, const json::Element& params) {
  auto session = str_param(params, "session_id");
  if (!session) return std::move(session).error();
  // The session is named by its id only. Whether it exists is for end_session to say, and its
  // error goes through done to the caller.
  return done(guest_link::guest_link(node).end_session(*session));
}

Result<json::Value> resume_guest_session(const node::Node& node, const json::Element& params) {
  auto session = str_param(params, "session_id");
  if (!session) return std::move(session).error();
  return done(guest_link::guest_link(node).resume_session(*session));
}

}  // namespace marn::control::methods
