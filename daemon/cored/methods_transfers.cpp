// Transfers and the send queue. Each method reads its parameters and reaches the node: the
// transfer list, direct sending, the queue; clipboard content always goes to the queue.
#include <algorithm>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "daemon/core/ops/transfers.h"
#include "daemon/core/queue/queue.h"
#include "daemon/core/records/queue.h"
#include "daemon/core/records/transfer_json.h"
#include "daemon/core/sending/sending.h"
#include "daemon/core/store/settings.h"
#include "daemon/core/text/texts.h"
#include "daemon/core/transfer/transfer_list.h"
#include "daemon/cored/methods.h"
#include "daemon/cored/params.h"

namespace marn::control::methods {
namespace {

// "transfer_id", then one operation of the transfer list.
template <class Op>
Result<json::Value> on_transfer(const json::Element& params, Op op) {
  // Reads the id once for the five methods below. The operation runs before this function returns,
  // so their lambdas may hold the node by reference. The id must not be kept by an operation
  // beyond the call.
  auto id = str_param(params, "transfer_id");
  if (!id) return std::move(id).error();
  return done(op(*id));
}

}  // namespace

boost::asio::awaitable<Result<json::Value>> send(node::Node node, const json::Element& params) {
  auto paths = member(params, "paths");
  // Checked here because paths_param can return an empty optional, which is read as an empty list
  // further down. Without this line a request with no "paths" would go on as one that sends
  // nothing.
  if (!paths || !paths->is_array()) co_return invalid("missing list \"paths\"");
  auto list = paths_param(params);
  if (!list) co_return std::move(list).error();
  std::optional<AddrPort> to;
  // A null address is the same as none and leaves the target empty. One that is given has to
  // parse, since falling back silently would send by another route than the one asked for.
  if (auto given = member(params, "address"); given && !given->is_null()) {
    if (!given->is_string()) co_return invalid("\"address\" must be text");
    auto parsed = address(given->as_string());
    if (!parsed) co_return std::move(parsed).error();
    to = *parsed;
  }
  auto devices = devices_param(params);
  if (!devices) co_return std::move(devices).error();
  // Queueing is the rule: an absent or null "queue" leaves this true, and only an explicit false
  // sends directly.
  bool queue = true;
  if (auto given = member(params, "queue"); given && !given->is_null()) {
    if (!given->is_bool()) co_return invalid("\"queue\" must be true or false");
    queue = given->as_bool();
  }
  auto clipboard = origin_param(params);
  if (!clipboard) co_return std::move(clipboard).error();
  std::vector<std::string> given;
  for (const std::filesystem::path& path : list->value_or(std::vector<std::filesystem::path>{})) {
    given.push_back(path.native());
  }
  // This stands before the direct branch, so clipboard content for two devices is taken even with
  // "queue" false and does not meet the limit to one device.
  if (*clipboard) {
    // Clipboard content always goes through the queue, whatever "queue" says.
    auto sent = co_await text::texts(node).enqueue_clipboard(std::move(*devices), std::move(given));
    if (!sent) co_return std::move(sent).error();
    co_return send_result(sent->job_id, sent->transfer_ids);
  }
  if (!queue) {
    // Direct sending takes a single target, so none is refused as well as two. The check also
    // makes front() valid in the next step.
    if (devices->size() != 1) co_return invalid("\"queue\": false takes exactly one device");
    auto id = sending::sending(node).send(devices->front(), std::move(given), to);
    if (!id) co_return std::move(id).error();
    // There is no job for a direct send. For the id "t1" the answer has "transfer_id" "t1",
    // "transfer_ids" with that one entry, and a null "job_id".
    co_return send_result(std::nullopt, {std::move(*id)});
  }
  // Named: a temporary with a destructor made inside a co_await expression is destroyed twice by GCC 12.
  queue::JobMeta meta;
  // Left empty, as the request names no job. The id in the answer is the one that comes back from
  // the queue.
  std::optional<std::string> job_id;
  auto queued = co_await queue::queue(node).enqueue_job_async(std::move(*devices), std::move(given), to,
                                                              std::move(meta), std::move(job_id));
  if (!queued) co_return std::move(queued).error();
  co_return send_result(std::move(queued->job_id), std::move(queued->transfer_ids));
}

Result<json::Value> respond_offer(const node::Node& node, const json::Element& params) {
  auto destination = text_or_null(params, "destination", "\"destination\" must be text");
  if (!destination) return std::move(destination).error();
  // Stays empty when the request names no rule, so the transfer list can tell that from a rule
  // chosen on purpose.
  std::optional<store::CollisionRule> collision_rule;
  if (auto value = member(params, "collision_rule"); value && !value->is_null()) {
    const auto& names = store::kCollisionRuleNames;
    // A value that is not text is given the end of the list, the same as an unknown name, so one
    // check below refuses both.
    const auto* named = value->is_string() ? std::find(names.begin(), names.end(), value->as_string()) : names.end();
    if (named == names.end()) return invalid("\"collision_rule\" must be \"rename\", \"skip\" or \"overwrite\"");
    // The position in the list of names is taken as the value of the enum: the third name has the
    // offset 2 and becomes the rule with the value 2. Names and enum must keep the same order, and
    // the text of the refusal lists the names by hand.
    collision_rule = static_cast<store::CollisionRule>(named - names.begin());
  }
  auto id = str_param(params, "transfer_id");
  if (!id) return std::move(id).error();
  auto accept = bool_param(params, "accept");
  if (!accept) return std::move(accept).error();
  // Reached only when all four parameters are good, so a bad one leaves the offer unanswered and
  // it can be answered again. The destination and the rule are passed on along with a refusal too.
  return done(transfer::transfer_list(node).respond_offer_with(*id, *accept, std::move(*destination), collision_rule));
}

Result<json::Value> pause_transfer(const node::Node& node, const json::Element& params) {
  // Pausing, resuming and retrying are asked of the queue, while cancelling and removing go
  // through ops. All five report through done, so success is an empty object.
  return on_transfer(params, [&](std::string_view id) { return queue::queue(node).pause_transfer(id); });
}
Result<json::Value> resume_transfer(const node::Node& node, const json::Element& params) {
  return on_transfer(params, [&](std::string_view id) { return queue::queue(node).resume_transfer(id); });
}
Result<json::Value> retry_transfer(const node::Node& node, const json::Element& params) {
  return on_transfer(params, [&](std::string_view id) { return queue::queue(node).retry_transfer(id); });
}
Result<json::Value> cancel_transfer(const node::Node& node, const json::Element& params) {
  return on_transfer(params, [&](std::string_view id) { return ops::cancel_transfer(node, id); });
}
Result<json::Value> remove_transfer(const node::Node& node, const json::Element& params) {
  return on_transfer(params, [&](std::string_view id) { return ops::remove_transfer(node, id); });
}

Result<json::Value> list_transfers(const node::Node& node, const json::Element&) {
  json::Value list = json::Value::array();
  // The list is made from a snapshot, and a transfer that changes during the loop is shown as it
  // was when the snapshot was taken.
  for (const records::TransferInfo& info : transfer::transfer_list(node).snapshot())
    list.push_back(json::to_value(info).value());
  return json::Value{{"transfers", std::move(list)}};
}

Result<json::Value> clear_finished_transfers(const node::Node& node, const json::Element&) {
  // The value under "removed" is what the clearing returned, so the client need not compare two
  // listings.
  return json::Value{{"removed", ops::clear_finished_transfers(node)}};
}
Result<json::Value> list_queue(const node::Node& node, const json::Element&) {
  json::Value jobs = json::Value::array();
  // Jobs keep the order in which the queue lists them. An empty queue gives an empty list, not
  // null.
  for (const records::QueueJob& job : queue::queue(node).listing()) jobs.push_back(json::to_value(job).value());
  return json::Value{{"jobs", std::move(jobs)}};
}

}  // namespace marn::control::methods
