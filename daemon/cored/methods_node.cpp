// Status, settings and quitting.
#include <nlohmann/json.hpp>

#include "daemon/base/json_fields.h"

#include "daemon/common/version.h"
#include "daemon/core/history/history.h"
#include "daemon/core/net/shutdown.h"
#include "daemon/core/pairing/pairing.h"
#include "daemon/core/peer/tls.h"
#include "daemon/core/transfer/transfer_list.h"
#include "daemon/cored/methods.h"
#include "daemon/cored/params.h"
#include "daemon/cored/settings_params.h"

namespace marn::control {

// An object without members, not null, so the methods with nothing to tell still answer with an
// object. done and several methods in the other files rely on it.
json::Value empty_result() { return json::Value::object(); }

json::Value send_result(const std::optional<std::string>& job_id, const std::vector<std::string>& transfer_ids) {
  // "transfer_id" repeats the first of the ids: for "a" and "b" it is "a" beside the full list,
  // and for an empty list it is null, since front() must not be called on an empty vector.
  json::Value first = transfer_ids.empty() ? json::Value(nullptr) : json::Value(transfer_ids.front());
  json::Value job = job_id ? json::Value(*job_id) : json::Value(nullptr);
  return json::Value{{"transfer_id", std::move(first)}, {"transfer_ids", transfer_ids}, {"job_id", std::move(job)}};
}

// Joins operations that return only success or an error to methods that must return JSON: the
// error passes through unchanged, success becomes the empty object.
Result<json::Value> done(Result<void> status) {
  if (!status) return std::move(status).error();
  return empty_result();
}

namespace methods {
namespace {

// A whole number under `key`; any other value does not count.
std::optional<std::uint64_t> counted(const json::Element& params, std::string_view key) {
  auto value = member(params, key);
  return value ? whole_number(*value) : std::nullopt;
}

json::Value string_list(const std::vector<std::string>& items) {
  json::Value list = json::Value::array();
  for (const std::string& item : items) list.push_back(item);
  return list;
}

}  // namespace

Result<json::Value> hello(const node::Node& node, const json::Element& params) {
  auto min = counted(params, "protocol_min");
  auto max = counted(params, "protocol_max");
  // A bound that is absent or not a whole number refuses nobody. If kProtocolVersion is N, a
  // minimum of N passes and N + 1 is refused; a maximum of 0 is refused whatever the minimum is.
  if ((min && *min > kProtocolVersion) || (max && *max == 0)) {
    return MarnError::make(ErrorCode::version_unsupported,
                           "this core speaks control protocol " + std::to_string(kProtocolVersion));
  }
  return json::Value{{"core_version", kCoreVersion},
                     {"protocol", kProtocolVersion},
                     {"status", json::to_value(pairing::pairing(node).node_status()).value()}};
}

// Nothing is stopped here: the method takes no use of the node and only gives the empty answer.
Result<json::Value> shutdown(const node::Node&, const json::Element&) { return empty_result(); }

Result<json::Value> get_status(const node::Node& node, const json::Element&) {
  return json::to_value(pairing::pairing(node).node_status()).value();
}

Result<json::Value> get_activity(const node::Node& node, const json::Element&) {
  return json::to_value(transfer::transfer_list(node).activity()).value();
}

Result<json::Value> get_settings(const node::Node& node, const json::Element&) { return node.settings().serialize(); }

// The node is taken by value so that the coroutine holds its own handle across the wait. The
// parameters are a reference and are read only before the co_await; keep it so, or their lifetime
// must be looked at again.
boost::asio::awaitable<Result<json::Value>> update_settings(node::Node node, const json::Element& params) {
  // The size of the history is taken here, before the wait, and goes into the reading of the
  // change. Unreadable edits end the call before any setting is touched.
  auto edits = read_settings_change(params, history::history(node).size());
  if (!edits) co_return std::move(edits).error();
  auto changed = co_await ops::update_settings(node, std::move(*edits));
  if (!changed) co_return std::move(changed).error();
  // The answer is made from the settings the update returned. A second read of the node's settings
  // could already show a later change.
  co_return changed->serialize();
}

// The suites and groups come from the summary of the TLS code, but the other three texts are fixed
// here and have to be changed by hand if the cryptography changes.
Result<json::Value> get_crypto_info(const node::Node&, const json::Element&) {
  const peer::CryptoSummary summary = peer::crypto_summary();
  return json::Value{{"cipher_suites", string_list(summary.cipher_suites)},
                     {"hash", "BLAKE3"},
                     {"identity_keys", "Ed25519"},
                     {"key_exchange_groups", string_list(summary.key_exchange_groups)},
                     {"tls", "TLS 1.3 only, inside QUIC version 1"}};
}

boost::asio::awaitable<Result<json::Value>> prepare_quit(node::Node node, const json::Element&) {
  // The inner co_await ends first, and only its finished result is turned into JSON.
  co_return json::to_value(co_await net::prepare_quit(node)).value();
}

}  // namespace methods
}  // namespace marn::control
