/*
 * Holds each changing screen as a variant of small structs, so one state is current at a time and
 * its data exists only while it is. Moving on means replacing `value`; readers ask with `is`,
 * `get` or the variant itself. No order of states is enforced here, so the code that assigns them
 * has to keep it. The send request differs: it is a plain record, built from content or from file
 * paths, and told apart by a generated id.
 */
#pragma once
// The states the windows render: the core's phase, the main window's section, the pairing
// and guest sheets and the device chooser. Equal values compare equal case by case and
// member by member, so an unchanged state notifies nobody.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/kit/protocol/devices.h"
#include "app/kit/protocol/pairing.h"
#include "app/kit/protocol/transfers.h"
#include "app/kit/strings/content.h"

namespace marn::kit::model {

// Dates in the model are Unix seconds, fractional.
using Date = double;

struct CorePhase {
  struct Starting {
    // Even an empty state needs this operator: the variant compares its alternatives with it, and
    // without it the defaulted comparison of CorePhase would be deleted.
    bool operator==(const Starting&) const = default;
  };
  struct WaitingForKeyStore {
    bool operator==(const WaitingForKeyStore&) const = default;
  };
  struct Ready {
    bool operator==(const Ready&) const = default;
  };
  struct Failed {
    bool operator==(const Failed&) const = default;
  };
  // Unlike Failed, this carries details, so two fatal phases with different messages are unequal
  // and count as a change.
  struct Fatal {
    std::string code{};
    std::string message{};
    bool operator==(const Fatal&) const = default;
  };
  std::variant<Starting, WaitingForKeyStore, Ready, Failed, Fatal> value{Starting{}};

  bool isReady() const { return std::holds_alternative<Ready>(value); }
  // Compiles only for a type the variant lists exactly once, so asking for another flow's `Failed`
  // is rejected.
  template <typename P>
  bool is() const {
    return std::holds_alternative<P>(value);
  }
  bool operator==(const CorePhase&) const = default;
};

struct SidebarItem {
  struct Devices {
    bool operator==(const Devices&) const = default;
  };
  struct Transfers {
    bool operator==(const Transfers&) const = default;
  };
  struct History {
    bool operator==(const History&) const = default;
  };
  // Transfers names no list while a TransferList picks one, so the two are never equal.
  std::variant<Devices, Transfers, protocol::TransferList, History> value{Devices{}};
  bool operator==(const SidebarItem&) const = default;
};

enum class CodeAction { generate, enter };

struct PairingFlow {
  struct Invitation {
    std::string text{};
    // The default 0 is the Unix epoch, not a mark for "no expiry"; times that may be missing are
    // optional instead.
    Date expires = 0;
    bool operator==(const Invitation&) const = default;
  };
  struct Paste {
    std::optional<std::string> error{};
    bool operator==(const Paste&) const = default;
  };
  struct ServiceInfo {
    CodeAction then = CodeAction::generate;
    bool operator==(const ServiceInfo&) const = default;
  };
  struct Code {
    std::string code{};
    Date expires = 0;
    std::int64_t total = 0;
    bool operator==(const Code&) const = default;
  };
  struct EnterCode {
    std::optional<std::string> error{};
    // Nothing here clears a time that has passed, so readers must compare it with the current
    // time; a past time still differs from none.
    std::optional<Date> lockedUntil{};
    bool operator==(const EnterCode&) const = default;
  };
  struct ResetIdentity {
    bool lost = false;
    bool operator==(const ResetIdentity&) const = default;
  };
  struct Request {
    protocol::PairingRequest request{};
    Date deadline = 0;
    bool operator==(const Request&) const = default;
  };
  struct Verify {
    protocol::PairingVerify verify{};
    // Compared exactly as a double: the same verification shown at 100.0 and at 100.25 makes two
    // unequal states.
    Date shown = 0;
    bool confirmed = false;
    bool operator==(const Verify&) const = default;
  };
  struct Done {
    protocol::TrustedDevice device{};
    bool operator==(const Done&) const = default;
  };
  struct Failed {
    std::string title{};
    std::string text{};
    bool operator==(const Failed&) const = default;
  };
  struct Choose {
    bool operator==(const Choose&) const = default;
  };
  struct ServiceUnavailable {
    bool operator==(const ServiceUnavailable&) const = default;
  };
  struct ServiceOff {
    bool operator==(const ServiceOff&) const = default;
  };
  struct CodeExpired {
    bool operator==(const CodeExpired&) const = default;
  };
  struct Connecting {
    bool operator==(const Connecting&) const = default;
  };
  struct AwaitingApproval {
    bool operator==(const AwaitingApproval&) const = default;
  };

  // Choose is not the first alternative, so the initialiser is needed: without it a new flow would
  // start as an Invitation with empty text and expiry 0.
  std::variant<Invitation, Paste, ServiceInfo, Code, EnterCode, ResetIdentity, Request, Verify, Done, Failed, Choose,
               ServiceUnavailable, ServiceOff, CodeExpired, Connecting, AwaitingApproval>
      value{Choose{}};

  // Null when another state is held. The pointer leads into this flow's own storage, so it must
  // not be used after the flow is gone or `value` has moved to another state.
  template <typename C>
  const C* get() const {
    return std::get_if<C>(&value);
  }
  bool operator==(const PairingFlow&) const = default;
};

struct GuestFlow {
  struct Intro {
    bool operator==(const Intro&) const = default;
  };
  struct Connecting {
    bool operator==(const Connecting&) const = default;
  };
  struct Inviting {
    std::string code{};
    std::optional<std::string> link{};
    Date expires = 0;
    std::int64_t total = 0;
    bool operator==(const Inviting&) const = default;
  };
  struct InvitationText {
    std::string text{};
    Date expires = 0;
    bool operator==(const InvitationText&) const = default;
  };
  struct Join {
    std::optional<std::string> error{};
    bool operator==(const Join&) const = default;
  };
  struct AwaitingApproval {
    std::optional<std::string> name{};
    bool operator==(const AwaitingApproval&) const = default;
  };
  struct Request {
    std::string name{};
    bool operator==(const Request&) const = default;
  };
  struct Verify {
    std::string code{};
    std::string name{};
    bool confirmed = false;
    bool operator==(const Verify&) const = default;
  };
  struct Active {
    std::string name{};
    bool host = false;
    std::optional<std::string> path{};
    std::string state{};
    std::optional<Date> resumeUntil{};
    bool operator==(const Active&) const = default;
  };
  struct Ended {
    std::string reason{};
    bool operator==(const Ended&) const = default;
  };
  struct Expired {
    bool operator==(const Expired&) const = default;
  };

  // States that share a name with one of PairingFlow, such as Connecting or Verify, are separate
  // types, so a device pairing's state cannot be assigned here by mistake.
  std::variant<Intro, Connecting, Inviting, InvitationText, Join, AwaitingApproval, Request, Verify, Active, Ended,
               Expired>
      value{Intro{}};

  template <typename C>
  const C* get() const {
    return std::get_if<C>(&value);
  }
  bool operator==(const GuestFlow&) const = default;
};

// An open device chooser. Every request is new: its id differs from every earlier one, so
// opening the chooser again always reaches the views.
struct SendRequest {
  enum class Origin { toolbar, devices, transfers, menuBar };

  SendRequest(strings::SendContent what, Origin from);
  // Delegates, so that the id is made in one constructor for files and other content alike.
  SendRequest(std::vector<std::string> files, Origin from)
      : SendRequest(strings::SendContent::files(std::move(files)), from) {}

  std::string id;
  strings::SendContent content;
  Origin origin;

  std::vector<std::string> paths() const;
  // The id takes part: two requests for the same file from the same origin are unequal, while a
  // copy equals its source.
  bool operator==(const SendRequest&) const = default;
};

}  // namespace marn::kit::model
