// The history methods: listing with filters, removing, clearing and sending again.
#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "daemon/base/json_fields.h"
#include "daemon/core/history/entry_json.h"
#include "daemon/core/history/history.h"
#include "daemon/core/intake/mediatype.h"
#include "daemon/core/records/transfer.h"
#include "daemon/cored/methods.h"
#include "daemon/cored/params.h"

namespace marn::control::methods {
namespace {

// The two stages of a filter value: null counts as absent; a value that is not text is
// refused with `wording`, a text that names no value with the unknown-value message.
Result<std::optional<json::Element>> filter_text(const json::Element& params, std::string_view key,
                                                 std::string_view wording) {
  // An empty optional means no filter on this key, and callers leave the query's field empty for
  // it.
  auto value = member(params, key);
  if (!value || value->is_null()) return std::optional<json::Element>{};
  if (!value->is_string()) return invalid(quoted(key) + " must be " + std::string(wording));
  return value;
}

// Turns a filter text into an enum value by its position in names. The array must therefore list
// the names in the order of the enumerators, counted from 0: the name at index 1 becomes the
// enumerator of value 1. A name added out of order would filter by the wrong value without any
// error.
template <typename E, std::size_t N>
Result<std::optional<E>> filter_enum(const json::Element& params, std::string_view key, std::string_view wording,
                                     const std::array<std::string_view, N>& names) {
  auto text = filter_text(params, key, wording);
  if (!text) return std::move(text).error();
  auto index = enum_value(*text, key, names.data(), names.size());
  if (!index) return std::move(index).error();
  if (!*index) return std::optional<E>{};
  return std::optional<E>{static_cast<E>(**index)};
}

// Absent and null give an empty optional, which differs from 0: "limit": 0 reaches the query as a
// real zero, while "limit": null sets no limit.
Result<std::optional<std::uint64_t>> whole_or_absent(const json::Element& params, std::string_view key) {
  auto value = member(params, key);
  if (!value || value->is_null()) return std::optional<std::uint64_t>{};
  if (auto number = whole_number(*value)) return std::optional<std::uint64_t>{*number};
  return invalid(quoted(key) + " must be a whole number");
}

// The ten filter parameters in their reading order; the first failure is the answer.
Result<history::HistoryQuery> read_history_query(const json::Element& params) {
  history::HistoryQuery query;
  // The search text is the one filter that is not refused for its type: a number or null here
  // leaves it unset, and the listing goes on as if it had not been sent.
  if (auto text = member(params, "query"); text && text->is_string()) query.query = std::string(text->as_string());

  auto direction =
      filter_enum<records::Direction>(params, "direction", "\"send\" or \"receive\"", records::kDirectionNames);
  if (!direction) return std::move(direction).error();
  query.direction = *direction;

  // Type first, then content: "device_id": 5 is answered by the wording given here, while text
  // that is no valid id gets the error of device_value.
  auto device = filter_text(params, "device_id", "a device id");
  if (!device) return std::move(device).error();
  auto id = device_value(*device);
  if (!id) return std::move(id).error();
  query.device_id = *id;

  auto status = filter_enum<history::HistoryStatus>(params, "status", "\"completed\", \"failed\" or \"cancelled\"",
                                                    history::kHistoryStatusNames);
  if (!status) return std::move(status).error();
  query.status = *status;

  auto category = filter_enum<intake::Category>(params, "category", "a category", intake::kCategoryNames);
  if (!category) return std::move(category).error();
  query.category = *category;

  auto guest = flag_setting(params, "guest");
  if (!guest) return std::move(guest).error();
  query.guest = *guest;

  // Each key is paired with a pointer to its field, so the four are read in this order by one
  // body. The pointers aim into the local query and are not used after the loop. The values are
  // not compared, so a "since" later than "until" is passed on as it is.
  for (auto [key, slot] : {std::pair{"since", &query.since}, std::pair{"until", &query.until},
                           std::pair{"limit", &query.limit}, std::pair{"offset", &query.offset}}) {
    auto number = whole_or_absent(params, key);
    if (!number) return std::move(number).error();
    *slot = *number;
  }
  return query;
}

}  // namespace

// A bad filter ends the call before history is read, so a listing is never made with only part of
// the filters.
Result<json::Value> list_history(const node::Node& node, const json::Element& params) {
  auto query = read_history_query(params);
  if (!query) return std::move(query).error();
  return history::to_json(history::history(node).list(*query));
}

// What a successful removal returns is dropped; only its failure reaches the caller.
boost::asio::awaitable<Result<json::Value>> remove_history_entry(node::Node node, const json::Element& params) {
  auto entry_id = str_param(params, "entry_id");
  if (!entry_id) co_return std::move(entry_id).error();
  if (auto removed = co_await history::history(node).remove(*entry_id); !removed)
    co_return std::move(removed).error();
  co_return empty_result();
}

boost::asio::awaitable<Result<json::Value>> clear_history(node::Node node, const json::Element&) {
  // Awaited first: GCC cannot await inside a braced initializer.
  const auto removed = co_await history::history(node).clear();
  co_return json::Value{{"removed", removed}};
}

// The answer has the form of a new send, so the caller can follow the new transfers by their ids.
// With an empty id list, "transfer_id" is null.
Result<json::Value> retry_history_entry(const node::Node& node, const json::Element& params) {
  auto entry_id = str_param(params, "entry_id");
  if (!entry_id) return std::move(entry_id).error();
  auto sent = history::history(node).retry(*entry_id);
  if (!sent) return std::move(sent).error();
  return send_result(sent->job_id, sent->transfer_ids);
}

}  // namespace marn::control::methods
