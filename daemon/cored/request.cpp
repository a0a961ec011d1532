/*
 * Takes one request line from text to a Handled that tells the control loop what to do next. The
 * line is parsed, its id is kept for the answer and its outer shape is checked; the method then
 * goes to dispatch, except for reset_identity, which is only validated here. Refusals made before
 * dispatch leave the outcome at reply, so the loop answers and reads on.
 */
#include "daemon/cored/request.h"

#include <nlohmann/json.hpp>

#include "daemon/base/json_read.h"
#include "daemon/cored/dispatch.h"
#include "daemon/cored/lines.h"
#include "daemon/cored/params.h"

namespace marn::control {
namespace {

Handled reply(json::Value id, std::string_view message) {
  Handled handled;
  handled.response = error_response(id, "invalid_request", message);
  handled.id = std::move(id);
  return handled;
}

const json::Document& empty_params() {
  static const json::Document empty = *json::parse("{}");
  return empty;
}

}  // namespace

boost::asio::awaitable<Handled> handle_line(node::Node node, std::string_view line) {
  auto doc = json::parse(line, json::ReadLimits{.max_depth = kRequestDepth});
  if (!doc) co_return reply(nullptr, "the line is not JSON");
  const json::Element root = doc->root();
  auto id_member = member(root, "id");
  json::Value id = id_member ? id_member->to_value() : json::Value();
  // A member given twice would be read as its last copy, which its writer may not have meant
  // ("method" twice). The answer carries the id unless the id is what was repeated.
  if (auto repeated = root.is_object() ? root.first_repeated_key() : std::nullopt) {
    // Counted separately because the repeated key found may be another one: with "t" and "id" both
    // given twice the message can name "t", and the id must still be left out.
    std::size_t ids = 0;
    for (std::size_t i = 0; i < root.size(); ++i) ids += root.key(i) == "id" ? 1 : 0;
    co_return reply(ids > 1 ? json::Value() : id, "the line repeats the member " + quoted(*repeated));
  }

  auto t = member(root, "t");
  // A root that is not an object is refused here as well, since member() finds nothing in it.
  if (!t || !t->is_string() || t->as_string() != "req") co_return reply(id, "expected an object with \"t\":\"req\"");
  auto method = member(root, "method");
  if (!method || !method->is_string()) co_return reply(id, "no method");
  auto given = member(root, "params");
  const json::Element params = given ? *given : empty_params().root();

  if (method->as_string() == "reset_identity") {
    auto confirm = member(params, "confirm");
    if (!confirm || !confirm->is_string() || confirm->as_string() != "reset_identity") {
      co_return reply(id, "\"confirm\" must be \"reset_identity\": this request replaces the device identity");
    }
    Handled handled;
    if (auto keep = member(params, "keep_devices")) {
      if (!keep->is_bool()) co_return reply(id, "\"keep_devices\" must be true or false");
      handled.keep_devices = keep->as_bool();
    }
    // The response stays empty: serve() replaces the key after this returns and answers if that
    // fails; otherwise finish_reset() answers.
    handled.outcome = Handled::Outcome::reset_identity;
    handled.id = std::move(id);
    co_return handled;
  }

  Handled handled;
  auto result = co_await dispatch(node, method->as_string(), params);
  handled.response = result ? ok_response(id, std::move(*result)) : failed_response(id, result.error());
  handled.outcome = method->as_string() == "shutdown" ? Handled::Outcome::reply_then_stop : Handled::Outcome::reply;
  handled.id = std::move(id);
  co_return handled;
}

}  // namespace marn::control
