// One short line per event, for the preview program and for tests that compare courses of
// events: "transfer_updated s2 transferring 512", "pairing_finished p1 ok", "devices 3".
#include "app/kit/simulated/event_line.h"

namespace marn::kit::simulated {

namespace {

// Turns a client event into one short line of text. eventLine passes the variant inside the event
// to std::visit, which calls the Line overload for the alternative it holds. An overload starts
// with a fixed word for the kind and, where the event has telling fields, adds them separated by
// spaces. Optional text that is absent is written as "-", so its place in the line is still
// filled. Nothing is kept between calls, so equal events give equal lines.
std::string orNone(const std::optional<std::string>& text) { return text.value_or("-"); }

struct Line {
  std::string operator()(const client::MarnEvent::Service& e) const {
    // Ready is taken first and through a pointer because its two flags are needed. They are
    // independent: with both set the line is "service ready created reset".
    if (const auto* r = std::get_if<client::ServiceState::Ready>(&e.state.value)) {
      return std::string("service ready") + (r->identityCreated ? " created" : "") + (r->identityReset ? " reset" : "");
    }
    if (e.state.is<client::ServiceState::Starting>()) return "service starting";
    if (e.state.is<client::ServiceState::Stopped>()) return "service stopped";
    // Covers a state other than the three named above, so it still gives a line.
    return "service other";
  }
  std::string operator()(const client::MarnEvent::StatusChanged&) const { return "status"; }
  std::string operator()(const client::MarnEvent::ActivityChanged& e) const { return "activity " + e.activity.state; }
  std::string operator()(const client::MarnEvent::NearbyChanged& e) const {
    // Only the count is written, so two different lists of three devices give the same "nearby 3".
    return "nearby " + std::to_string(e.devices.size());
  }
  std::string operator()(const client::MarnEvent::DevicesChanged& e) const {
    return "devices " + std::to_string(e.devices.size());
  }
  std::string operator()(const client::MarnEvent::PairingUpdated& e) const {
    return "pairing_updated " + e.update.pairingId + " " + e.update.state;
  }
  std::string operator()(const client::MarnEvent::PairingPeerSeen& e) const {
    return "pairing_peer " + e.peer.pairingId;
  }
  std::string operator()(const client::MarnEvent::DeviceChecked& e) const {
    // A failed check without a reachability reads "device_checked failed -".
    return "device_checked " + std::string(e.check.ok ? "ok " : "failed ") + orNone(e.check.reachability);
  }
  std::string operator()(const client::MarnEvent::DiagnosticsUpdated&) const { return "diagnostics"; }
  std::string operator()(const client::MarnEvent::PortMappingChanged& e) const {
    return "port_mapping " + e.status.state;
  }
  std::string operator()(const client::MarnEvent::GuestUpdated& e) const {
    return "guest_updated " + e.session.sessionId + " " + e.session.state;
  }
  std::string operator()(const client::MarnEvent::GuestSessionEnded& e) const {
    return "guest_ended " + e.ended.sessionId + " " + e.ended.reason;
  }
  std::string operator()(const client::MarnEvent::TextReceived& e) const {
    return "text_received " + e.text.transfer.transferId + " " + orNone(e.text.content);
  }
  std::string operator()(const client::MarnEvent::PairingRequested& e) const {
    return "pairing_request " + e.request.pairingId;
  }
  std::string operator()(const client::MarnEvent::PairingVerifying& e) const {
    return "pairing_verify " + e.verify.pairingId + " " + e.verify.code;
  }
  std::string operator()(const client::MarnEvent::PairingDone& e) const {
    const protocol::PairingFinished& f = e.finished;
    // ok is tested first, so an error beside a true ok is not shown. A failure with an error
    // gives, for example, "pairing_finished p1 not_found / no such device", and one without gives
    // "pairing_finished p1 failed". The parentheses are needed because + binds tighter than ?:.
    return "pairing_finished " + f.pairingId + " " +
           (f.ok      ? "ok"
            : f.error ? f.error->code + " / " + f.error->message
                      : "failed");
  }
  std::string operator()(const client::MarnEvent::PairingCodeMade& e) const {
    return "pairing_code " + e.code.pairingId;
  }
  std::string operator()(const client::MarnEvent::ConnectUpdated& e) const {
    // Only the error's code is added, not its message, as in "connect_updated failed cancelled".
    return "connect_updated " + e.update.state + (e.update.error ? " " + e.update.error->code : "");
  }
  std::string operator()(const client::MarnEvent::OfferReceived& e) const {
    return "offer_received " + e.offer.transfer.transferId + (e.offer.autoAccepted ? " auto" : " asked");
  }
  std::string operator()(const client::MarnEvent::TransferUpdated& e) const {
    // Updates that differ in other fields, such as the error, give the same line.
    return "transfer_updated " + e.transfer.transferId + " " + e.transfer.state + " " +
           std::to_string(e.transfer.bytesDone);
  }
  std::string operator()(const client::MarnEvent::QueueChanged& e) const {
    return "queue " + std::to_string(e.jobs.size());
  }
  std::string operator()(const client::MarnEvent::HistoryChanged&) const { return "history"; }
};

}  // namespace

// Line has no catch-all overload, so the visit needs an overload that accepts each alternative of
// the variant, or it will not compile.
std::string eventLine(const client::MarnEvent& event) { return std::visit(Line{}, event.value); }

}  // namespace marn::kit::simulated
