/*
 * Data goes two ways through these types. DeviceCheck, RepairStarted and ResetReport carry field
 * tables, so the record reader can fill them from JSON and reports a fault when a required member
 * is missing. RepairWay has no table and is only turned into request parameters, according to the
 * alternative its variant holds. Equality compares member by member throughout.
 */
#pragma once
// Device checks, re-pairing a paired device, and a new identity for this computer.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "app/kit/protocol/marn_error.h"
#include "app/kit/protocol/record_fields.h"

namespace marn::kit::protocol {

// Only deviceId and ok are required. The error is a record of its own, so when it is present it
// must be complete: one without a code fails the whole check with "error.code: required member is
// missing".
struct DeviceCheck {
  std::string deviceId{};
  bool ok = false;
  std::optional<std::string> reachability{};
  std::optional<std::string> path{};
  std::optional<std::string> address{};
  std::optional<MarnError> error{};

  bool operator==(const DeviceCheck&) const = default;
  // The names are those after the key rule, so "device_id" in the JSON finds "deviceId". A member
  // left out of the table would keep its default without any fault.
  static constexpr auto fields() {
    return std::tuple{field("deviceId", &DeviceCheck::deviceId),         field("ok", &DeviceCheck::ok),
                      field("reachability", &DeviceCheck::reachability), field("path", &DeviceCheck::path),
                      field("address", &DeviceCheck::address),           field("error", &DeviceCheck::error)};
  }
};

// A way of pairing again with a device that is already paired.
struct RepairWay {
  struct Invitation {
    std::string code{};
    bool operator==(const Invitation&) const = default;
  };
  struct Addresses {
    std::vector<std::string> addresses{};
    bool operator==(const Addresses&) const = default;
  };
  struct Nearby {
    std::string shortID{};
    bool operator==(const Nearby&) const = default;
  };
  // Holds the same data as Invitation but is a type of its own, since the type alone decides
  // whether the text is sent as "code" or as "invitation".
  struct Code {
    std::string code{};
    bool operator==(const Code&) const = default;
  };
  struct Open {
    std::optional<std::int64_t> seconds{};
    bool operator==(const Open&) const = default;
  };
  struct CreateInvitation {
    std::optional<std::int64_t> seconds{};
    // An empty list and no list are different ways, though they give the same parameters.
    std::optional<std::vector<std::string>> addresses{};
    bool operator==(const CreateInvitation&) const = default;
  };
  struct CreateCode {
    bool operator==(const CreateCode&) const = default;
  };

  // The first alternative is the default, so a RepairWay made without arguments is an Invitation
  // with an empty code.
  std::variant<Invitation, Addresses, Nearby, Code, Open, CreateInvitation, CreateCode> way;

  // The "repair_device" parameters of this way, without "device_id"; texts pass unchanged.
  JSONValue::Object parameters() const;

  bool operator==(const RepairWay&) const = default;
};

// Every member is optional, so even an empty object decodes and a caller has to test each member
// before using it.
struct RepairStarted {
  std::optional<std::string> pairingId{};
  std::optional<std::string> invitation{};
  std::optional<std::int64_t> seconds{};

  bool operator==(const RepairStarted&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("pairingId", &RepairStarted::pairingId), field("invitation", &RepairStarted::invitation),
                      field("seconds", &RepairStarted::seconds)};
  }
};

// Only deviceId and fingerprint are required. The optional truth values have three states, and an
// absent one must not be taken for false without thought.
struct ResetReport {
  std::optional<std::string> oldDeviceId{};
  std::string deviceId{};
  std::string fingerprint{};
  std::optional<std::string> keyStore{};
  std::optional<bool> keptDevices{};
  std::optional<bool> restartRequired{};
  std::optional<std::string> cleanupError{};

  bool operator==(const ResetReport&) const = default;
  static constexpr auto fields() {
    return std::tuple{
        field("oldDeviceId", &ResetReport::oldDeviceId),  field("deviceId", &ResetReport::deviceId),
        field("fingerprint", &ResetReport::fingerprint),  field("keyStore", &ResetReport::keyStore),
        field("keptDevices", &ResetReport::keptDevices),  field("restartRequired", &ResetReport::restartRequired),
        field("cleanupError", &ResetReport::cleanupError)};
  }
};

}  // namespace marn::kit::protocol
