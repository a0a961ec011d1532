// Every call of the daemon-backed service: the request line the daemon reads (method and
// exact parameters), the answer it gives, and what the caller gets.
#include <functional>

#include <gtest/gtest.h>

#include "tests/kit/client/service_fixture.h"

namespace marn::kit::client {
namespace {

using Call = std::function<boost::asio::awaitable<std::string>(MarnService&)>;
using Strings = std::vector<std::string>;

// One call and everything seen of it on both sides: the request as the daemon logged it, the
// scripted answer and the rendered result.
struct Golden {
  const char* name;
  // Started only when the table is run, not when it is built, and given the service by reference.
  Call call;
  // The request line after its "id" member.
  std::string line;
  // The answer after "t" and "id"; empty: {"ok":true,"result":{}}.
  std::string answer;
  // The result as text. A string value stands bare and a record is shown as JSON with camelCase
  // names. A refusal reads "error code: message", an answer that does not decode reads "reader
  // error", and a call without a value reads "done".
  std::string outcome;
};

// Brings calls of different result types down to one string type, so that they fit into one table.
template <typename T>
boost::asio::awaitable<std::string> rendered(boost::asio::awaitable<ServiceResult<T>> call) {
  // An awaitable can only be moved, and awaiting it uses it up. Taking it by value keeps it in
  // this coroutine's frame until it has finished.
  ServiceResult<T> result = co_await std::move(call);
  co_return render(result);
}

// For calls that return no value. As this is no template, a plain lambda converts to the parameter
// by itself, unlike with the next helper.
Call done(std::function<MarnService::Done(MarnService&)> f) {
  // f is captured by value, so the Call owns it. This lambda is no coroutine: it runs f at once
  // and hands the awaitable on, so no capture is read after a suspension here.
  return [f](MarnService& s) { return rendered(f(s)); };
}
// T has to be written out at each use, because it cannot be deduced from a lambda through
// std::function.
template <typename T>
Call of(std::function<MarnService::Call<T>(MarnService&)> f) {
  return [f](MarnService& s) { return rendered(f(s)); };
}

// Carries a member "extra" that is missing from the expected record, so unknown members are
// ignored and not refused.
constexpr const char* kStatusResult =
    R"({"ok":true,"result":{"core_version":"1","device_id":"d","fingerprint":"f","short_id":"s","device_name":"n",)"
    R"("os":"linux","key_store":"file","listen_port":1,"listen_addresses":[],"lan_visible":true,)"
    R"("discovery_active":false,"extra":1}})";
// Has only the older set of members, without port_mapping_enabled or ask_before_receiving.
// Settings still read without them.
constexpr const char* kSettingsResult =
    R"({"ok":true,"result":{"device_name":"n","listen_port":1,"lan_visible":true,"collision_rule":"rename",)"
    R"("approval_window_secs":60}})";
// What the caller gets from the answer above: the same values under camelCase names. Optional
// members the daemon did not send are left out and not shown as null.
constexpr const char* kSettingsRecord =
    R"({"deviceName":"n","listenPort":1,"lanVisible":true,"collisionRule":"rename","approvalWindowSecs":60})";
// The outcome when the daemon lacks a feature. It replaces the daemon's own invalid_request error,
// and the rows show where: for list_history even the message "bad limit" leads here, while
// send_text needs a message about an unknown method.
constexpr const char* kNotSupported = "error not_supported: this core does not have the feature yet";

// Each row must cause exactly one request, because the test takes the row's number as the request
// id. A row whose call sends nothing or sends twice would fail and would spoil the ids of those
// after it. Rows can be added anywhere, as no id is written down here.
std::vector<Golden> goldenTable() {
  protocol::SettingsChange clearLimit;
  // A cleared limit is not the same as an unset one: cleared goes out as "receive_limit_bps":null,
  // while an unset member is not sent at all. The row "update changing nothing" shows the second,
  // with no params member in its line.
  clearLimit.receiveLimitBps = protocol::Clearable<std::int64_t>::cleared();
  protocol::HistoryQuery emptyTexts;
  // An empty query text is left out of the request, but an empty direction is sent as "". The row
  // expects {"direction":"","limit":500}, where 500 is the limit of a query that sets none.
  emptyTexts.query = "";
  emptyTexts.direction = "";
  protocol::HistoryQuery since;
  since.limit = 10;
  // The request carries whole seconds with the fraction cut off, not rounded: 100.9 goes out as
  // 100.
  since.since = 100.9;
  // The expected lines are compared as text, so member order counts: it is alphabetical both in
  // the line and inside params. When there are no parameters the params member is missing
  // altogether. How a missing value is sent depends on the call: renameDevice and setReceiveDir
  // send null, which clears, while respondOffer leaves the destination out. An empty answer column
  // stands for an ok with an empty result, which suits calls without a value but gives a reader
  // error where one is required.
  return {
      // Status, settings and device edits.
      {"status", of<protocol::Status>([](MarnService& s) { return s.status(); }), R"("method":"get_status","t":"req"})",
       kStatusResult,
       R"({"coreVersion":"1","deviceId":"d","fingerprint":"f","shortId":"s","deviceName":"n","os":"linux",)"
       R"("keyStore":"file","listenPort":1,"listenAddresses":[],"lanVisible":true,"discoveryActive":false})"},
      {"status lacking a member", of<protocol::Status>([](MarnService& s) { return s.status(); }),
       R"("method":"get_status","t":"req"})", R"({"ok":true,"result":{"core_version":"1"}})", "reader error"},
      {"activity", of<protocol::Activity>([](MarnService& s) { return s.activity(); }),
       R"("method":"get_activity","t":"req"})",
       R"({"ok":true,"result":{"state":"idle","sending":0,"receiving":0,"offers_waiting":0,"pairings_waiting":0,)"
       R"("queued":2,"needs_attention":0}})",
       R"({"state":"idle","sending":0,"receiving":0,"offersWaiting":0,"pairingsWaiting":0,"queued":2,"needsAttention":0})"},
      {"settings", of<protocol::Settings>([](MarnService& s) { return s.settings(); }),
       R"("method":"get_settings","t":"req"})", kSettingsResult, kSettingsRecord},
      {"update clearing the receive limit",
       of<protocol::Settings>([clearLimit](MarnService& s) { return s.updateSettings(clearLimit); }),
       R"("method":"update_settings","params":{"receive_limit_bps":null},"t":"req"})", kSettingsResult,
       kSettingsRecord},
      {"update changing nothing", of<protocol::Settings>([](MarnService& s) { return s.updateSettings({}); }),
       R"("method":"update_settings","t":"req"})", kSettingsResult, kSettingsRecord},
      {"devices", of<std::vector<protocol::TrustedDevice>>([](MarnService& s) { return s.devices(); }),
       R"("method":"list_devices","t":"req"})", R"({"ok":true,"result":{"devices":[]}})", "[]"},
      {"devices with one bad entry",
       of<std::vector<protocol::TrustedDevice>>([](MarnService& s) { return s.devices(); }),
       R"("method":"list_devices","t":"req"})", R"({"ok":true,"result":{"devices":[{"device_id":"x"}]}})",
       "reader error"},
      {"nearby", of<std::vector<protocol::NearbyDevice>>([](MarnService& s) { return s.nearby(); }),
       R"("method":"list_nearby","t":"req"})",
       R"({"ok":true,"result":{"devices":[{"short_id":"s","name":"n","addresses":["a"]}]}})",
       R"([{"shortId":"s","name":"n","addresses":["a"]}])"},
      {"rename without a name", done([](MarnService& s) { return s.renameDevice("d", std::nullopt); }),
       R"("method":"rename_device","params":{"device_id":"d","name":null},"t":"req"})", "", "done"},
      {"rename", done([](MarnService& s) { return s.renameDevice("d", " Study "); }),
       R"("method":"rename_device","params":{"device_id":"d","name":" Study "},"t":"req"})", "", "done"},
      {"revoke refused", done([](MarnService& s) { return s.revokeDevice("d"); }),
       R"("method":"revoke_device","params":{"device_id":"d"},"t":"req"})",
       R"({"ok":false,"error":{"code":"not_trusted","message":"the device is not paired"}})",
       "error not_trusted: the device is not paired"},
      {"require approval off", done([](MarnService& s) { return s.setRequireApproval("d", false); }),
       R"("method":"set_device_require_approval","params":{"device_id":"d","require_approval":false},"t":"req"})", "",
       "done"},
      {"set no addresses", done([](MarnService& s) { return s.setAddresses("d", {}); }),
       R"("method":"set_device_addresses","params":{"addresses":[],"device_id":"d"},"t":"req"})", "", "done"},
      // Device receiving, addresses, checks, identity and diagnostics.
      {"receive policy", done([](MarnService& s) { return s.setReceivePolicy("d", "ask"); }),
       R"("method":"set_device_receive_policy","params":{"device_id":"d","policy":"ask"},"t":"req"})", "", "done"},
      {"receive folder cleared", done([](MarnService& s) { return s.setReceiveDir("d", std::nullopt); }),
       R"("method":"set_device_receive_dir","params":{"device_id":"d","directory":null},"t":"req"})", "", "done"},
      {"add no addresses", done([](MarnService& s) { return s.addAddresses("d", {}); }),
       R"("method":"add_device_addresses","params":{"addresses":[],"device_id":"d"},"t":"req"})", "", "done"},
      {"remove address refused", done([](MarnService& s) { return s.removeAddress("d", "1.2.3.4:5"); }),
       R"("method":"remove_device_address","params":{"address":"1.2.3.4:5","device_id":"d"},"t":"req"})",
       R"({"ok":false,"error":{"code":"invalid_request","message":"the device does not have this address"}})",
       "error invalid_request: the device does not have this address"},
      {"connection details, empty list",
       of<std::string>([](MarnService& s) { return s.createConnectionDetails(Strings{}); }),
       R"("method":"create_connection_details","t":"req"})", R"({"ok":true,"result":{"details":"marnc1.x"}})",
       "marnc1.x"},
      {"connection details answered with {}",
       of<std::string>([](MarnService& s) { return s.createConnectionDetails(std::nullopt); }),
       R"("method":"create_connection_details","t":"req"})", "", "reader error"},
      {"connection details with an address",
       of<std::string>([](MarnService& s) { return s.createConnectionDetails(Strings{"a:1"}); }),
       R"("method":"create_connection_details","params":{"addresses":["a:1"]},"t":"req"})",
       R"({"ok":true,"result":{"details":"marnc1.y"}})", "marnc1.y"},
      {"apply connection details",
       of<std::string>([](MarnService& s) { return s.applyConnectionDetails(" marnc1.x "); }),
       R"("method":"apply_connection_details","params":{"details":" marnc1.x "},"t":"req"})",
       R"({"ok":true,"result":{"device_id":"d"}})", "d"},
      {"check", done([](MarnService& s) { return s.checkDevice("d"); }),
       R"("method":"check_device","params":{"device_id":"d"},"t":"req"})", "", "done"},
      {"repair: open",
       of<protocol::RepairStarted>([](MarnService& s) { return s.repairDevice("d", {protocol::RepairWay::Open{}}); }),
       R"("method":"repair_device","params":{"device_id":"d","mode":"open"},"t":"req"})",
       R"({"ok":true,"result":{"pairing_id":"p","invitation":null}})", R"({"pairingId":"p"})"},
      {"repair: invitation without addresses", of<protocol::RepairStarted>([](MarnService& s) {
         // An empty address list is left out here, so only the mode and the seconds go out. The
         // empty result still reads, because both members of RepairStarted may be missing, and it
         // renders as {}.
         return s.repairDevice("d", {protocol::RepairWay::CreateInvitation{600, Strings{}}});
       }),
       R"("method":"repair_device","params":{"device_id":"d","mode":"create_invitation","seconds":600},"t":"req"})", "",
       "{}"},
      {"repair: no addresses", of<protocol::RepairStarted>([](MarnService& s) {
         // In this way of repairing the list is the request itself, so even an empty one is sent
         // as "addresses":[], and no mode goes with it.
         return s.repairDevice("d", {protocol::RepairWay::Addresses{}});
       }),
       R"("method":"repair_device","params":{"addresses":[],"device_id":"d"},"t":"req"})", "", "{}"},
      {"diagnostics", of<std::int64_t>([](MarnService& s) -> MarnService::Call<std::int64_t> {
         // A coroutine lambda of its own, since only the port is compared and not the whole
         // diagnostics record. It captures nothing, so nothing in it depends on how long the
         // closure lives. With false, the request has no params.
         auto d = co_await s.diagnostics(false);
         // Passes the error on under the other result type, so that a refusal would still be
         // rendered with its code and message.
         if (!d.ok()) co_return ServiceResult<std::int64_t>(d.error());
         co_return d.value().listening.port;
       }),
       R"("method":"get_diagnostics","t":"req"})", R"({"ok":true,"result":{"listening":{"port":7},"reasons":[]}})",
       "7"},
      {"diagnostics asking the reflector", of<std::int64_t>([](MarnService& s) -> MarnService::Call<std::int64_t> {
         // With true the request gains "ask_reflector":true. The scripted answer is the same as in
         // the row before, so only the request line differs between the two.
         auto d = co_await s.diagnostics(true);
         if (!d.ok()) co_return ServiceResult<std::int64_t>(d.error());
         co_return d.value().listening.port;
       }),
       R"("method":"get_diagnostics","params":{"ask_reflector":true},"t":"req"})",
       R"({"ok":true,"result":{"listening":{"port":7},"reasons":[]}})", "7"},
      {"port mapping", of<protocol::PortMappingStatus>([](MarnService& s) { return s.portMapping(); }),
       R"("method":"get_port_mapping","t":"req"})", R"({"ok":true,"result":{"state":"off"}})", R"({"state":"off"})"},
      // History, quit, texts and guest sessions.
      {"history with empty texts",
       of<protocol::HistoryPage>([emptyTexts](MarnService& s) { return s.history(emptyTexts); }),
       R"("method":"list_history","params":{"direction":"","limit":500},"t":"req"})",
       R"({"ok":true,"result":{"entries":[]}})", R"({"entries":[]})"},
      {"history since a fraction", of<protocol::HistoryPage>([since](MarnService& s) { return s.history(since); }),
       R"("method":"list_history","params":{"limit":10,"since":100},"t":"req"})",
       R"({"ok":true,"result":{"entries":[],"total":4}})", R"({"entries":[],"total":4})"},
      {"history of a daemon without it",
       of<protocol::HistoryPage>([since](MarnService& s) { return s.history(since); }),
       R"("method":"list_history","params":{"limit":10,"since":100},"t":"req"})",
       R"({"ok":false,"error":{"code":"invalid_request","message":"bad limit"}})", kNotSupported},
      {"remove history entry", done([](MarnService& s) { return s.removeHistoryEntry("e"); }),
       R"("method":"remove_history_entry","params":{"entry_id":"e"},"t":"req"})", "", "done"},
      {"clear history", done([](MarnService& s) { return s.clearHistory(); }), R"("method":"clear_history","t":"req"})",
       R"({"ok":true,"result":{"removed":3}})", "done"},
      {"retry history entry", of<protocol::SendResult>([](MarnService& s) { return s.retryHistoryEntry("e"); }),
       R"("method":"retry_history_entry","params":{"entry_id":"e"},"t":"req"})",
       R"({"ok":true,"result":{"transfer_id":"t","job_id":null}})", R"({"transferId":"t"})"},
      {"prepare quit refused",
       [](MarnService& s) -> boost::asio::awaitable<std::string> {
         // Gives nothing to render, so the row returns a fixed text of its own. The daemon answers
         // with an internal error here, and reaching the next line shows that the error was
         // swallowed.
         co_await s.prepareQuit();
         co_return "done";
       },
       R"("method":"prepare_quit","t":"req"})", R"({"ok":false,"error":{"code":"internal","message":"x"}})", "done"},
      {"text that is a link",
       of<protocol::SendResult>([](MarnService& s) { return s.sendText({"d"}, "https://example.com/a"); }),
       R"("method":"send_text","params":{"device_id":"d","hint":"link","text":"https://example.com/a"},"t":"req"})",
       R"({"ok":true,"result":{"transfer_id":"t"}})", R"({"transferId":"t"})"},
      {"text to nobody from the clipboard",
       of<protocol::SendResult>([](MarnService& s) { return s.sendText({}, "see https://example.com", "clipboard"); }),
       R"("method":"send_text","params":{"device_ids":[],"hint":"text","origin":"clipboard","text":"see https://example.com"},"t":"req"})",
       R"({"ok":true,"result":{"transfer_id":"t"}})", R"({"transferId":"t"})"},
      {"text to a daemon without texts", of<protocol::SendResult>([](MarnService& s) {
         // The answer has the general code invalid_request, and its message about an unknown
         // method is what turns it into not_supported. Two devices go out as "device_ids", where a
         // single one would go as "device_id".
         return s.sendText({"a", "b"}, "hi");
       }),
       R"("method":"send_text","params":{"device_ids":["a","b"],"hint":"text","text":"hi"},"t":"req"})",
       R"({"ok":false,"error":{"code":"invalid_request","message":"unknown method send_text"}})", kNotSupported},
      {"text refused", of<protocol::SendResult>([](MarnService& s) {
         // The same call with the same error code as the row before, but the message is about the
         // text. It must reach the caller unchanged, or a text that is too long would look like a
         // missing feature.
         return s.sendText({"a", "b"}, "hi");
       }),
       R"("method":"send_text","params":{"device_ids":["a","b"],"hint":"text","text":"hi"},"t":"req"})",
       R"({"ok":false,"error":{"code":"invalid_request","message":"the text is too long"}})",
       "error invalid_request: the text is too long"},
      {"guest invitation",
       of<protocol::GuestInvitation>([](MarnService& s) { return s.createGuestInvitation("code"); }),
       R"("method":"create_guest_invitation","params":{"via":"code"},"t":"req"})",
       R"({"ok":true,"result":{"pairing_id":"p","invitation":null,"seconds":600}})",
       R"({"pairingId":"p","seconds":600})"},
      {"guest invitation of a daemon without guests",
       of<protocol::GuestInvitation>([](MarnService& s) { return s.createGuestInvitation("text"); }),
       R"("method":"create_guest_invitation","params":{"via":"text"},"t":"req"})",
       R"({"ok":false,"error":{"code":"invalid_request","message":"unknown method"}})", kNotSupported},
      {"join with an invitation over lines",
       of<std::string>([](MarnService& s) { return s.joinGuest(" marnguest1.ab\n cd\u2003"); }),
       R"("method":"join_guest","params":{"invitation":"marnguest1.abcd"},"t":"req"})",
       R"({"ok":true,"result":{"pairing_id":"p"}})", "p"},
      {"join with a code", of<std::string>([](MarnService& s) { return s.joinGuest("12 ABCD"); }),
       R"("method":"join_guest","params":{"code":"12 ABCD"},"t":"req"})", R"({"ok":true,"result":{"pairing_id":"p"}})",
       "p"},
      {"guest send of no paths",
       of<std::string>([](MarnService& s) { return s.guestSend("s", Strings{}, std::nullopt, false); }),
       R"("method":"guest_send","params":{"end_when_done":false,"paths":[],"session_id":"s"},"t":"req"})",
       R"({"ok":true,"result":{"transfer_id":"t"}})", "t"},
      {"guest send of a text",
       of<std::string>([](MarnService& s) { return s.guestSend("s", std::nullopt, "hi", true); }),
       R"("method":"guest_send","params":{"end_when_done":true,"hint":"text","session_id":"s","text":"hi"},"t":"req"})",
       R"({"ok":true,"result":{"transfer_id":"t"}})", "t"},
      {"end guest session", done([](MarnService& s) { return s.endGuestSession("s"); }),
       R"("method":"end_guest_session","params":{"session_id":"s"},"t":"req"})", "", "done"},
      {"resume guest session", done([](MarnService& s) { return s.resumeGuestSession("s"); }),
       R"("method":"resume_guest_session","params":{"session_id":"s"},"t":"req"})", "", "done"},
      // Pairing and connections.
      {"close pairing", done([](MarnService& s) { return s.closePairing(); }), R"("method":"close_pairing","t":"req"})",
       "", "done"},
      {"open pairing", of<std::int64_t>([](MarnService& s) { return s.openPairing(std::nullopt); }),
       R"("method":"open_pairing","t":"req"})", R"({"ok":true,"result":{"seconds":300}})", "300"},
      {"open pairing answered with a fraction", of<std::int64_t>([](MarnService& s) { return s.openPairing(120); }),
       R"("method":"open_pairing","params":{"seconds":120},"t":"req"})", R"({"ok":true,"result":{"seconds":300.5}})",
       "reader error"},
      {"cancel pairing", done([](MarnService& s) { return s.cancelPairing("p"); }),
       R"("method":"cancel_pairing","params":{"pairing_id":"p"},"t":"req"})", "", "done"},
      {"invitation",
       of<protocol::InvitationResult>([](MarnService& s) { return s.createInvitation(std::nullopt, Strings{}); }),
       R"("method":"create_invitation","t":"req"})", R"({"ok":true,"result":{"invitation":"marn1.x","seconds":600}})",
       R"({"invitation":"marn1.x","seconds":600})"},
      {"invitation with an address",
       of<protocol::InvitationResult>([](MarnService& s) { return s.createInvitation(600, Strings{"a:1"}); }),
       R"("method":"create_invitation","params":{"addresses":["a:1"],"seconds":600},"t":"req"})",
       R"({"ok":true,"result":{"invitation":"marn1.x","seconds":600}})", R"({"invitation":"marn1.x","seconds":600})"},
      {"pair with invitation", of<std::string>([](MarnService& s) { return s.pairWithInvitation("marn1.x"); }),
       R"("method":"pair_with_invitation","params":{"invitation":"marn1.x"},"t":"req"})",
       R"({"ok":true,"result":{"pairing_id":"p1"}})", "p1"},
      {"pair with nearby", of<std::string>([](MarnService& s) { return s.pairWithNearby("s"); }),
       R"("method":"pair_with_nearby","params":{"short_id":"s"},"t":"req"})",
       R"({"ok":true,"result":{"pairing_id":"p2"}})", "p2"},
      {"pair with no address", of<std::string>([](MarnService& s) { return s.pairWithAddress({}); }),
       R"("method":"pair_with_address","params":{"addresses":[]},"t":"req"})",
       R"({"ok":true,"result":{"pairing_id":"p3"}})", "p3"},
      {"decline pairing", done([](MarnService& s) { return s.approvePairing("p", false); }),
       R"("method":"approve_pairing","params":{"approve":false,"pairing_id":"p"},"t":"req"})", "", "done"},
      {"codes differ", done([](MarnService& s) { return s.confirmPairing("p", false); }),
       R"("method":"confirm_pairing","params":{"matches":false,"pairing_id":"p"},"t":"req"})", "", "done"},
      {"pairing code", of<std::string>([](MarnService& s) { return s.createPairingCode(); }),
       R"("method":"create_pairing_code","t":"req"})", R"({"ok":true,"result":{"pairing_id":"p4"}})", "p4"},
      {"cancel pairing code", done([](MarnService& s) { return s.cancelPairingCode(); }),
       R"("method":"cancel_pairing_code","t":"req"})", "", "done"},
      {"mistyped code", of<std::string>([](MarnService& s) { return s.pairWithCode("12-abc"); }),
       R"("method":"pair_with_code","params":{"code":"12-abc"},"t":"req"})",
       R"({"ok":false,"error":{"code":"invalid_code","message":"the code is mistyped"}})",
       "error invalid_code: the code is mistyped"},
      {"connect now", done([](MarnService& s) { return s.connectNow("d"); }),
       R"("method":"connect_now","params":{"device_id":"d"},"t":"req"})", "", "done"},
      {"cancel connect", done([](MarnService& s) { return s.cancelConnect("d"); }),
       R"("method":"cancel_connect","params":{"device_id":"d"},"t":"req"})", "", "done"},
      {"connections", of<std::vector<protocol::DeviceConnection>>([](MarnService& s) { return s.connections(); }),
       R"("method":"list_connections","t":"req"})", R"({"ok":true,"result":{"connections":[{"device_id":"d"}]}})",
       R"([{"deviceId":"d"}])"},
      // Transfers, queue and network.
      {"send to one", of<protocol::SendResult>([](MarnService& s) { return s.send({"d"}, {"/a"}); }),
       R"("method":"send","params":{"device_id":"d","paths":["/a"]},"t":"req"})",
       R"({"ok":true,"result":{"transfer_id":"t","transfer_ids":["t"],"job_id":"j"}})",
       R"({"transferId":"t","transferIds":["t"],"jobId":"j"})"},
      {"send to two from the clipboard", of<protocol::SendResult>([](MarnService& s) {
         // No paths are sent as "paths":[] and not left out, and the origin appears only when one
         // is given. One device goes out as "device_id"; two, or none as in the next row, go out
         // as a "device_ids" list.
         return s.send({"a", "b"}, {}, "clipboard");
       }),
       R"("method":"send","params":{"device_ids":["a","b"],"origin":"clipboard","paths":[]},"t":"req"})",
       R"({"ok":true,"result":{"transfer_id":"t"}})", R"({"transferId":"t"})"},
      {"send to nobody", of<protocol::SendResult>([](MarnService& s) { return s.send({}, {"/a"}); }),
       R"("method":"send","params":{"device_ids":[],"paths":["/a"]},"t":"req"})",
       R"({"ok":false,"error":{"code":"invalid_request","message":"no device"}})", "error invalid_request: no device"},
      {"decline with a rule", done([](MarnService& s) { return s.respondOffer("t", false, "/dl", "rename"); }),
       R"("method":"respond_offer","params":{"accept":false,"destination":"/dl","transfer_id":"t"},"t":"req"})", "",
       "done"},
      {"accept with a rule", done([](MarnService& s) { return s.respondOffer("t", true, "/dl", "rename"); }),
       R"("method":"respond_offer","params":{"accept":true,"collision_rule":"rename","destination":"/dl","transfer_id":"t"},"t":"req"})",
       "", "done"},
      {"accept as it comes", done([](MarnService& s) { return s.respondOffer("t", true, std::nullopt); }),
       R"("method":"respond_offer","params":{"accept":true,"transfer_id":"t"},"t":"req"})", "", "done"},
      {"cancel transfer", done([](MarnService& s) { return s.cancelTransfer("t"); }),
       R"("method":"cancel_transfer","params":{"transfer_id":"t"},"t":"req"})", "", "done"},
      {"pause transfer", done([](MarnService& s) { return s.pauseTransfer("t"); }),
       R"("method":"pause_transfer","params":{"transfer_id":"t"},"t":"req"})", "", "done"},
      {"resume transfer", done([](MarnService& s) { return s.resumeTransfer("t"); }),
       R"("method":"resume_transfer","params":{"transfer_id":"t"},"t":"req"})", "", "done"},
      {"retry transfer", done([](MarnService& s) { return s.retryTransfer("t"); }),
       R"("method":"retry_transfer","params":{"transfer_id":"t"},"t":"req"})", "", "done"},
      {"remove unknown transfer", done([](MarnService& s) { return s.removeTransfer("t"); }),
       R"("method":"remove_transfer","params":{"transfer_id":"t"},"t":"req"})",
       R"({"ok":false,"error":{"code":"not_found","message":"no such transfer"}})",
       "error not_found: no such transfer"},
      {"transfers", of<std::vector<protocol::TransferInfo>>([](MarnService& s) { return s.transfers(); }),
       R"("method":"list_transfers","t":"req"})", R"({"ok":true,"result":{"transfers":[]}})", "[]"},
      {"queue", of<std::vector<protocol::QueueJob>>([](MarnService& s) { return s.queue(); }),
       R"("method":"list_queue","t":"req"})", R"({"ok":true,"result":{"jobs":[]}})", "[]"},
      {"clear finished", of<std::int64_t>([](MarnService& s) { return s.clearFinishedTransfers(); }),
       R"("method":"clear_finished_transfers","t":"req"})", R"({"ok":true,"result":{"removed":0}})", "0"},
      {"network changed", done([](MarnService& s) { return s.networkChanged("wake"); }),
       R"("method":"network_changed","params":{"reason":"wake"},"t":"req"})", "", "done"},
  };
}

// Runs the whole table against one daemon process, so the request ids run on from row to row and
// each row sees a service that has been used before.
TEST(ServiceCallsTest, GoldenTable) {
  // Declared first and so destroyed last: the service still has its data folder while it is being
  // torn down.
  marn::test::Sandbox box;
  DaemonMarnService service(fakeConfiguration(box.path(), "ready"));
  MainLoop main;
  ASSERT_TRUE(main.run(service.start()));
  // The calls need a running daemon. Waiting itself writes no request line, so the first row gets
  // id 1.
  ASSERT_TRUE(main.run(service.client().waitUntilReady()));

  // Follows the id the client gives to its next request. It is raised at the top of the loop, so
  // row 1 uses 1.
  std::int64_t id = 0;
  // The range-for keeps the returned table alive until the loop ends, so g and the calls in it
  // stay valid while they run.
  for (const Golden& g : goldenTable()) {
    ++id;
    // Must happen before the call: the fake looks for the answer file when it reads the request,
    // and without one it falls back to its own reply.
    if (!g.answer.empty()) writeAnswer(box.path(), id, g.answer);
    // Runs the loop until the call has given its text. An empty optional means that it did not
    // finish.
    const std::optional<std::string> outcome = main.run(g.call(service));
    // Fatal, and so ends the whole table: after a call that did not finish, the ids of the later
    // rows could no longer be relied on.
    ASSERT_TRUE(outcome) << g.name;
    EXPECT_EQ(*outcome, g.outcome) << g.name;
    // The fake logs each request before it answers, so the line is in the file by the time the
    // call has returned.
    const auto lines = requestLines(box.path());
    // One line per row so far, no more and no fewer. This catches a call that sends a second
    // request, and it makes sure that back() has a line to return.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(id)) << g.name;
    // Puts the id back in front of the rest. For the first row the full line is
    // {"id":1,"method":"get_status","t":"req"}.
    EXPECT_EQ(lines.back(), "{\"id\":" + std::to_string(id) + "," + g.line) << g.name;
  }
  ASSERT_TRUE(main.run(service.stop()));
}

// The two halves share one client, and the log tells them apart. After an accepted reset, the
// daemon's exit with status 0 is expected and leaves no complaint. After a refused one, the same
// exit has to be reported as unexpected.
TEST(ServiceCallsTest, ResetIdentityRelaunchesWithoutCountingAndForgetsTheMarkOnFailure) {
  marn::test::Sandbox box;
  DaemonMarnService service(fakeConfiguration(box.path(), "ready"));
  MainLoop main;
  ASSERT_TRUE(main.run(service.start()));
  ASSERT_TRUE(main.run(service.client().waitUntilReady()));
  // The exit_after member is not part of the answer. The fake takes it out, sends the rest and
  // then ends with status 0, as a daemon does that has to come up again with its new identity.
  writeAnswer(box.path(), 1, R"({"ok":true,"result":{"device_id":"n","fingerprint":"f"},"exit_after":0})");
  auto report = main.run(service.resetIdentity(false));
  ASSERT_TRUE(report);
  EXPECT_EQ(render(*report), R"({"deviceId":"n","fingerprint":"f"})");
  // The service adds the "confirm" member itself, as the caller passes only whether to keep the
  // devices.
  EXPECT_EQ(requestLines(box.path()).back(),
            R"({"id":1,"method":"reset_identity","params":{"confirm":"reset_identity","keep_devices":false},"t":"req"})");
  // Two reports are the first launch and the relaunch. The call returns on the answer, before the
  // process has been replaced, so this has to be waited for.
  ASSERT_TRUE(waitFor([&] { return launchReports(box.path()).size() == 2; }));
  // A launch report is written before the ready line, so two reports alone do not mean that the
  // new process takes requests yet.
  ASSERT_TRUE(main.run(service.client().waitUntilReady()));
  // Matches the start of the line only, so an exit with any status would be caught.
  for (const std::string& line : service.client().recentLog()) {
    EXPECT_FALSE(line.starts_with("app: the core exited unexpectedly")) << line;
  }

  // Refused: the mark is taken back, so the next exit with status 0 counts as a failure.
  writeAnswer(box.path(), 2, R"({"ok":false,"error":{"code":"invalid_request","message":"not confirmed"}})");
  // This is request 2 although a new process reads it, because the client goes on counting over
  // the relaunch. The answer is a refusal without exit_after, so the daemon keeps running.
  auto refused = main.run(service.resetIdentity(true));
  ASSERT_TRUE(refused);
  EXPECT_EQ(render(*refused), "error invalid_request: not confirmed");
  // An ordinary answer followed by an exit with status 0, the same ending as after the accepted
  // reset above. Only the mark could make the client treat it differently.
  writeAnswer(box.path(), 3, R"({"ok":true,"exit_after":0})");
  // The method does not matter, since the scripted answer decides what happens. The result is left
  // unchecked, as only the exit that follows is of interest.
  main.run(service.client().request("anything"));
  // The process ends after its answer has gone out, so the entry may come later than the reply and
  // is polled for.
  ASSERT_TRUE(waitFor([&] {
    const auto log = service.client().recentLog();
    // Compares the whole line and wants it once, so the earlier, expected exit must not have left
    // a second one.
    return std::count(log.begin(), log.end(), "app: the core exited unexpectedly (status 0)") == 1;
  }));
  ASSERT_TRUE(main.run(service.stop()));
}

// Quitting must go on whatever the daemon does. The two cases are no daemon at all and one that
// stays silent. The refusal with an error is covered by a row of the table above.
TEST(ServiceCallsTest, PrepareQuitNeverFails) {
  marn::test::Sandbox box;
  DaemonConfiguration config = fakeConfiguration(box.path(), "ready");
  // Short, because the silent case below has to wait it out in full.
  config.requestTimeout = 0.2;
  DaemonMarnService service(config);
  MainLoop main;
  // Not running: at once.
  EXPECT_TRUE(main.run(service.prepareQuit()));
  // The same service is started after a prepareQuit() without a daemon, which therefore must not
  // have put it into a final state.
  ASSERT_TRUE(main.run(service.start()));
  // Needed for the second case to be a different one: before the daemon is ready, the call could
  // return at once without sending request 1.
  ASSERT_TRUE(main.run(service.client().waitUntilReady()));
  // Not answering: after the request time limit.
  writeAnswer(box.path(), 1, R"({"no_answer":true})");
  // The fake reads the request and skips the reply, so only the limit of 0.2 can end the wait. The
  // call still completes without an error.
  EXPECT_TRUE(main.run(service.prepareQuit()));
  // A request that ran into its time limit must not keep the service from stopping.
  ASSERT_TRUE(main.run(service.stop()));
}

}  // namespace
}  // namespace marn::kit::client
