/*
 * Turns the method name of a control request into a function call. A constant table pairs each
 * name with its function, kept in a variant because some methods answer at once while others are
 * coroutines that wait. The lookup walks the table in order, then either calls the function
 * directly or awaits it, and passes its result or error back unchanged. A name without an entry
 * gives an error value. The table never changes at run time, so concurrent calls share nothing
 * here but the node they are given.
 */
#include "daemon/cored/dispatch.h"

#include <array>
#include <variant>

#include <nlohmann/json.hpp>

#include "daemon/cored/methods.h"
#include "daemon/cored/params.h"

namespace marn::control {
namespace {

// The function's type picks the alternative: one that returns a Result directly is stored as
// Method, one that returns an awaitable as AsyncMethod. An entry therefore never states its kind.
struct Entry {
  std::string_view name;
  std::variant<Method, AsyncMethod> method;
};

using namespace methods;

// Names must stay unique, since the lookup stops at the first match and a second entry of the same
// name could not be reached.
constexpr std::array kMethods = {
    // status, settings and quitting
    Entry{"hello", hello},
    Entry{"shutdown", shutdown},
    Entry{"get_status", get_status},
    Entry{"get_activity", get_activity},
    Entry{"get_settings", get_settings},
    Entry{"update_settings", update_settings},
    Entry{"get_crypto_info", get_crypto_info},
    Entry{"prepare_quit", prepare_quit},
    // trusted devices
    Entry{"list_devices", list_devices},
    Entry{"rename_device", rename_device},
    Entry{"revoke_device", revoke_device},
    Entry{"set_device_require_approval", set_device_require_approval},
    Entry{"set_device_receive_policy", set_device_receive_policy},
    Entry{"set_device_receive_dir", set_device_receive_dir},
    Entry{"set_device_addresses", set_device_addresses},
    Entry{"add_device_addresses", add_device_addresses},
    Entry{"remove_device_address", remove_device_address},
    Entry{"create_connection_details", create_connection_details},
    Entry{"apply_connection_details", apply_connection_details},
    // pairing and guest sessions
    Entry{"open_pairing", open_pairing},
    Entry{"close_pairing", close_pairing},
    Entry{"create_invitation", create_invitation},
    Entry{"pair_with_invitation", pair_with_invitation},
    Entry{"pair_with_nearby", pair_with_nearby},
    Entry{"pair_with_address", pair_with_address},
    Entry{"approve_pairing", approve_pairing},
    Entry{"confirm_pairing", confirm_pairing},
    Entry{"cancel_pairing", cancel_pairing},
    Entry{"create_pairing_code", create_pairing_code},
    Entry{"get_pairing_code", get_pairing_code},
    Entry{"cancel_pairing_code", cancel_pairing_code},
    Entry{"pair_with_code", pair_with_code},
    Entry{"repair_device", repair_device},
    Entry{"create_guest_invitation", create_guest_invitation},
    Entry{"join_guest", join_guest},
    Entry{"guest_send", guest_send},
    Entry{"list_guests", list_guests},
    Entry{"end_guest_session", end_guest_session},
    Entry{"resume_guest_session", resume_guest_session},
    // transfers, queue and texts
    Entry{"send", send},
    Entry{"send_text", send_text},
    Entry{"get_text", get_text},
    Entry{"save_text", save_text},
    Entry{"preview_text", preview_text},
    Entry{"respond_offer", respond_offer},
    Entry{"pause_transfer", pause_transfer},
    Entry{"resume_transfer", resume_transfer},
    Entry{"retry_transfer", retry_transfer},
    Entry{"cancel_transfer", cancel_transfer},
    Entry{"remove_transfer", remove_transfer},
    Entry{"list_transfers", list_transfers},
    Entry{"clear_finished_transfers", clear_finished_transfers},
    Entry{"list_queue", list_queue},
    // history, diagnostics and network
    Entry{"list_history", list_history},
    Entry{"remove_history_entry", remove_history_entry},
    Entry{"clear_history", clear_history},
    Entry{"retry_history_entry", retry_history_entry},
    Entry{"get_diagnostics", get_diagnostics},
    Entry{"get_port_mapping", get_port_mapping},
    Entry{"network_changed", network_changed},
    Entry{"list_nearby", list_nearby},
    Entry{"list_connections", list_connections},
    Entry{"connect_now", connect_now},
    Entry{"cancel_connect", cancel_connect},
    Entry{"check_device", check_device},
};
// The array takes its length from the list above, so adding or dropping an entry fails to compile
// until this number is changed with it.
static_assert(kMethods.size() == 65);

}  // namespace

// The coroutine frame holds only references and a view, so the caller's node, method name and
// params must live until the result is there.
boost::asio::awaitable<Result<json::Value>> dispatch(const node::Node& node, std::string_view method,
                                                     const json::Element& params) {
  // Names differ in length more often than not: compare lengths first.
  for (const Entry& entry : kMethods) {
    if (entry.name.size() != method.size() || entry.name != method) continue;
    // A plain method runs to its end without suspending. An asynchronous one gets its own copy of
    // the node and suspends this coroutine until it has an answer.
    if (const Method* plain = std::get_if<Method>(&entry.method)) co_return (*plain)(node, params);
    co_return co_await std::get<AsyncMethod>(entry.method)(node, params);
  }
  co_return invalid("unknown method " + quoted(method));
}

}  // namespace marn::control
