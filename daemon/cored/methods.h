/*
 * Declares the functions behind the control methods, in the two shapes the dispatch table accepts,
 * with a few helpers for common answers. A plain method borrows the node and returns its result at
 * once. An asynchronous one takes the node by value, so its coroutine frame keeps its own copy
 * across each wait, while params stays a reference that the caller must keep alive. Both report
 * failure through the Result, which dispatch hands on as it is. A new method needs a declaration
 * here, a definition of the same shape and a table entry.
 */
#pragma once
// The control methods, one function each, grouped by the file that holds them.
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/base/json_read.h"
#include "daemon/base/json_write.h"
#include "daemon/common/result.h"
#include "daemon/core/node/node.h"

namespace marn::control {

using Method = Result<json::Value> (*)(const node::Node& node, const json::Element& params);
// A method that writes to disk: it awaits the blocking pool for the write, and the event loop
// serves its other tasks meanwhile. `params` outlives the wait.
using AsyncMethod = boost::asio::awaitable<Result<json::Value>> (*)(node::Node node, const json::Element& params);

// The answer of a method with nothing to report: {}.
json::Value empty_result();
// What a send answers: {"job_id", "transfer_ids", "transfer_id": the first of them or null}.
json::Value send_result(const std::optional<std::string>& job_id, const std::vector<std::string>& transfer_ids);
// {} on success, else the node's failure unchanged.
Result<json::Value> done(Result<void> status);

namespace methods {

// status, settings and quitting
Result<json::Value> hello(const node::Node&, const json::Element&);
Result<json::Value> shutdown(const node::Node&, const json::Element&);
Result<json::Value> get_status(const node::Node&, const json::Element&);
Result<json::Value> get_activity(const node::Node&, const json::Element&);
Result<json::Value> get_settings(const node::Node&, const json::Element&);
// The return type and the by-value node go together: a mix of the two shapes matches neither
// alternative of the table's variant and does not compile there.
boost::asio::awaitable<Result<json::Value>> update_settings(node::Node, const json::Element&);
Result<json::Value> get_crypto_info(const node::Node&, const json::Element&);
boost::asio::awaitable<Result<json::Value>> prepare_quit(node::Node, const json::Element&);

// trusted devices
Result<json::Value> list_devices(const node::Node&, const json::Element&);
// "name" may be null as well as text. It is read before "device_id", so when both are bad the
// answer speaks of the name.
boost::asio::awaitable<Result<json::Value>> rename_device(node::Node, const json::Element&);
// Needs only "device_id" and answers {} once the operation has finished.
boost::asio::awaitable<Result<json::Value>> revoke_device(node::Node, const json::Element&);
// Takes a boolean "require_approval", so it cannot tell "ask" from "default" by itself;
// set_device_receive_policy names all three choices.
boost::asio::awaitable<Result<json::Value>> set_device_require_approval(node::Node, const json::Element&);
// "policy" is one of "default", "ask" and "auto", the same words that "receive_policy" uses in a
// device record.
boost::asio::awaitable<Result<json::Value>> set_device_receive_policy(node::Node, const json::Element&);
// "directory" is text or null; a value of another type is refused before the device is looked at.
boost::asio::awaitable<Result<json::Value>> set_device_receive_dir(node::Node, const json::Element&);
// Reads the same parameters as add_device_addresses and differs only in the operation it runs.
// Absent or null "addresses" are refused in both.
boost::asio::awaitable<Result<json::Value>> set_device_addresses(node::Node, const json::Element&);
boost::asio::awaitable<Result<json::Value>> add_device_addresses(node::Node, const json::Element&);
// Takes a single "address" as text, not a list, and refuses one that does not parse.
boost::asio::awaitable<Result<json::Value>> remove_device_address(node::Node, const json::Element&);
// Here "addresses" may be left out, unlike in the methods that change a device's addresses. Plain,
// so it answers without a wait, with the text under "details".
Result<json::Value> create_connection_details(const node::Node&, const json::Element&);
// Takes the "details" text that create_connection_details gives out under the same key, and
// answers with the id of the device concerned rather than {}.
boost::asio::awaitable<Result<json::Value>> apply_connection_details(node::Node, const json::Element&);

// pairing and guest sessions
Result<json::Value> open_pairing(const node::Node&, const json::Element&);
Result<json::Value> close_pairing(const node::Node&, const json::Element&);
Result<json::Value> create_invitation(const node::Node&, const json::Element&);
Result<json::Value> pair_with_invitation(const node::Node&, const json::Element&);
Result<json::Value> pair_with_nearby(const node::Node&, const json::Element&);
Result<json::Value> pair_with_address(const node::Node&, const json::Element&);
Result<json::Value> approve_pairing(const node::Node&, const json::Element&);
Result<json::Value> confirm_pairing(const node::Node&, const json::Element&);
Result<json::Value> cancel_pairing(const node::Node&, const json::Element&);
Result<json::Value> create_pairing_code(const node::Node&, const json::Element&);
Result<json::Value> get_pairing_code(const node::Node&, const json::Element&);
Result<json::Value> cancel_pairing_code(const node::Node&, const json::Element&);
Result<json::Value> pair_with_code(const node::Node&, const json::Element&);
Result<json::Value> repair_device(const node::Node&, const json::Element&);
Result<json::Value> create_guest_invitation(const node::Node&, const json::Element&);
Result<json::Value> join_guest(const node::Node&, const json::Element&);
Result<json::Value> guest_send(const node::Node&, const json::Element&);
Result<json::Value> list_guests(const node::Node&, const json::Element&);
Result<json::Value> end_guest_session(const node::Node&, const json::Element&);
Result<json::Value> resume_guest_session(const node::Node&, const json::Element&);

// transfers, queue and texts
boost::asio::awaitable<Result<json::Value>> send(node::Node, const json::Element&);
boost::asio::awaitable<Result<json::Value>> send_text(node::Node, const json::Element&);
Result<json::Value> get_text(const node::Node&, const json::Element&);
Result<json::Value> save_text(const node::Node&, const json::Element&);
Result<json::Value> preview_text(const node::Node&, const json::Element&);
Result<json::Value> respond_offer(const node::Node&, const json::Element&);
Result<json::Value> pause_transfer(const node::Node&, const json::Element&);
Result<json::Value> resume_transfer(const node::Node&, const json::Element&);
Result<json::Value> retry_transfer(const node::Node&, const json::Element&);
Result<json::Value> cancel_transfer(const node::Node&, const json::Element&);
Result<json::Value> remove_transfer(const node::Node&, const json::Element&);
Result<json::Value> list_transfers(const node::Node&, const json::Element&);
Result<json::Value> clear_finished_transfers(const node::Node&, const json::Element&);
Result<json::Value> list_queue(const node::Node&, const json::Element&);

// history (methods_history.cpp)
Result<json::Value> list_history(const node::Node&, const json::Element&);
// Answers {} on success, with no count, unlike clear_history.
boost::asio::awaitable<Result<json::Value>> remove_history_entry(node::Node, const json::Element&);
// Looks at no parameters, so filters sent with it have no effect. The answer holds the number
// under "removed".
boost::asio::awaitable<Result<json::Value>> clear_history(node::Node, const json::Element&);
// Plain, although send is asynchronous: the history call it makes returns its result directly. It
// answers in the form of send_result.
Result<json::Value> retry_history_entry(const node::Node&, const json::Element&);

// diagnostics and network
Result<json::Value> get_diagnostics(const node::Node&, const json::Element&);
Result<json::Value> get_port_mapping(const node::Node&, const json::Element&);
Result<json::Value> network_changed(const node::Node&, const json::Element&);
Result<json::Value> list_nearby(const node::Node&, const json::Element&);
Result<json::Value> list_connections(const node::Node&, const json::Element&);
Result<json::Value> connect_now(const node::Node&, const json::Element&);
Result<json::Value> cancel_connect(const node::Node&, const json::Element&);
Result<json::Value> check_device(const node::Node&, const json::Element&);

}  // namespace methods
}  // namespace marn::control
