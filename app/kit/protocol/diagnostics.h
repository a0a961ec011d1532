/*
 * Holds two independent snapshots, Diagnostics and PortMappingStatus, as plain values without
 * shared state or locking. Diagnostics is a tree: its nested records sit inside it by value, in
 * optionals or vectors, so copying a report copies all of it and comparing two reports goes down
 * to the last address. Each record also lists its members by name in fields(), which lets general
 * code walk the tree level by level. Optionals keep "not reported" apart from false, zero or an
 * empty list; members without an optional fall back to their defaults and lose that difference.
 */
#pragma once
// The daemon's network report and the state of the router port mapping.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/kit/protocol/marn_error.h"
#include "app/kit/protocol/record_fields.h"

namespace marn::kit::protocol {

// The nested types come before the members that use them, and in order of use: Address before
// Interface, AttemptAddress before Attempt, Attempt before DeviceReport. Keep that order when
// adding one, since each is used by value.
struct Diagnostics {
  struct Listening {
    // Three answers are possible: true, false and not reported. Test has_value() before reading
    // it, as an absent value is not a false one.
    std::optional<bool> bound{};
    std::optional<std::string> address{};
    // Stays 0 when nothing sets it, so 0 cannot be told from a missing port here, while
    // configuredPort can be absent.
    std::int64_t port = 0;
    std::optional<bool> allInterfaces{};
    std::optional<std::int64_t> configuredPort{};

    bool operator==(const Listening&) const = default;
    static constexpr auto fields() {
      return std::tuple{field("bound", &Listening::bound), field("address", &Listening::address),
                        field("port", &Listening::port), field("allInterfaces", &Listening::allInterfaces),
                        field("configuredPort", &Listening::configuredPort)};
    }
  };

  // Always read from under "addresses", so the daemon's "kind" keeps its name.
  struct Address {
    std::string address{};
    std::optional<std::string> family{};
    std::optional<std::string> kind{};

    bool operator==(const Address&) const = default;
    static constexpr auto fields() {
      return std::tuple{field("address", &Address::address), field("family", &Address::family),
                        field("kind", &Address::kind)};
    }
  };

  struct Interface {
    std::string name{};
    std::optional<bool> loopback{};
    std::optional<bool> vpnLike{};
    std::optional<bool> virtualLike{};
    std::optional<bool> defaultRoute{};
    // Not optional, unlike the addresses of an Attempt, so an interface without addresses and one
    // whose list was never filled look the same.
    std::vector<Address> addresses{};

    bool operator==(const Interface&) const = default;
    static constexpr auto fields() {
      return std::tuple{field("name", &Interface::name),
                        field("loopback", &Interface::loopback),
                        field("vpnLike", &Interface::vpnLike),
                        field("virtualLike", &Interface::virtualLike),
                        field("defaultRoute", &Interface::defaultRoute),
                        field("addresses", &Interface::addresses)};
    }
  };

  struct Mdns {
    std::optional<bool> visible{};
    std::optional<bool> browse{};
    std::optional<bool> announcing{};
    std::optional<bool> browsing{};
    std::optional<std::string> error{};
    std::optional<std::int64_t> nearby{};

    // A defaulted comparison is only usable while every member type has its own ==; a new member
    // without one deletes this operator, and that of Diagnostics with it.
    bool operator==(const Mdns&) const = default;
    static constexpr auto fields() {
      return std::tuple{field("visible", &Mdns::visible),       field("browse", &Mdns::browse),
                        field("announcing", &Mdns::announcing), field("browsing", &Mdns::browsing),
                        field("error", &Mdns::error),           field("nearby", &Mdns::nearby)};
    }
  };

  struct Reflector {
    std::string state{};
    std::optional<std::string> publicAddress{};

    bool operator==(const Reflector&) const = default;
    static constexpr auto fields() {
      return std::tuple{field("state", &Reflector::state), field("publicAddress", &Reflector::publicAddress)};
    }
  };

  struct Incoming {
    // The three counts are independent optionals: an absent count is not zero, and nothing here
    // makes one agree with another.
    std::optional<std::int64_t> attempts{};
    std::optional<std::int64_t> authenticated{};
    std::optional<std::int64_t> trusted{};
    std::optional<double> lastAt{};

    bool operator==(const Incoming&) const = default;
    static constexpr auto fields() {
      return std::tuple{field("attempts", &Incoming::attempts), field("authenticated", &Incoming::authenticated),
                        field("trusted", &Incoming::trusted), field("lastAt", &Incoming::lastAt)};
    }
  };

  // Always read from under "addresses", so the daemon's "kind" keeps its name.
  struct AttemptAddress {
    std::string address{};
    std::optional<std::string> kind{};
    std::optional<std::string> result{};
    std::optional<std::string> seenFingerprint{};

    // Two entries for the same address are unequal when only the result or seenFingerprint
    // differs.
    bool operator==(const AttemptAddress&) const = default;
    static constexpr auto fields() {
      return std::tuple{field("address", &AttemptAddress::address), field("kind", &AttemptAddress::kind),
                        field("result", &AttemptAddress::result),
                        field("seenFingerprint", &AttemptAddress::seenFingerprint)};
    }
  };

  struct Attempt {
    std::optional<double> at{};
    std::optional<std::string> purpose{};
    std::optional<std::string> path{};
    std::optional<MarnError> error{};
    // An absent list and an empty one are different values. The order counts too: the same
    // addresses in another order make the attempts unequal.
    std::optional<std::vector<AttemptAddress>> addresses{};

    bool operator==(const Attempt&) const = default;
    static constexpr auto fields() {
      return std::tuple{field("at", &Attempt::at), field("purpose", &Attempt::purpose), field("path", &Attempt::path),
                        field("error", &Attempt::error), field("addresses", &Attempt::addresses)};
    }
  };

  struct DeviceReport {
    std::string deviceId{};
    std::string name{};
    std::optional<std::string> reachability{};
    std::optional<bool> connectedNow{};
    std::optional<std::string> lastStatus{};
    std::optional<double> lastConnectedAt{};
    // Stored inside the report by value, so a copied DeviceReport keeps its own attempt with all
    // its addresses.
    std::optional<Attempt> lastAttempt{};
    // Plain texts, unlike the reasons of the whole report, which are Reason records with a code,
    // severity and subject.
    std::optional<std::vector<std::string>> reasons{};

    const std::string& id() const { return deviceId; }

    bool operator==(const DeviceReport&) const = default;
    static constexpr auto fields() {
      return std::tuple{
          field("deviceId", &DeviceReport::deviceId),         field("name", &DeviceReport::name),
          field("reachability", &DeviceReport::reachability), field("connectedNow", &DeviceReport::connectedNow),
          field("lastStatus", &DeviceReport::lastStatus),     field("lastConnectedAt", &DeviceReport::lastConnectedAt),
          field("lastAttempt", &DeviceReport::lastAttempt),   field("reasons", &DeviceReport::reasons)};
    }
  };

  struct Reason {
    std::string code{};
    std::optional<std::string> severity{};
    std::optional<std::string> subject{};

    bool operator==(const Reason&) const = default;
    static constexpr auto fields() {
      return std::tuple{field("code", &Reason::code), field("severity", &Reason::severity),
                        field("subject", &Reason::subject)};
    }
  };

  // Takes part in equality: two reports with the same content but different times are unequal, so
  // == does not answer whether the network state changed.
  std::optional<double> generatedAt{};
  Listening listening{};
  std::optional<std::vector<Interface>> interfaces{};
  // Absent is not the same as present with every member absent; check this optional before looking
  // inside.
  std::optional<Mdns> mdns{};
  std::optional<Reflector> reflector{};
  std::optional<Incoming> incoming{};
  std::optional<std::vector<DeviceReport>> devices{};
  // Without an optional, so a report with no reasons and one that never gave any both hold an
  // empty list.
  std::vector<Reason> reasons{};

  bool operator==(const Diagnostics&) const = default;
  // Lists only the top level; the nested records have lists of their own. A member left out here
  // still compiles and still counts in equality, but code that walks the list misses it.
  static constexpr auto fields() {
    return std::tuple{field("generatedAt", &Diagnostics::generatedAt), field("listening", &Diagnostics::listening),
                      field("interfaces", &Diagnostics::interfaces),   field("mdns", &Diagnostics::mdns),
                      field("reflector", &Diagnostics::reflector),     field("incoming", &Diagnostics::incoming),
                      field("devices", &Diagnostics::devices),         field("reasons", &Diagnostics::reasons)};
  }
};

struct PortMappingStatus {
  std::string state{};
  std::optional<bool> enabled{};
  std::optional<std::string> protocol{};
  std::optional<std::string> gateway{};
  // externalPort() reads what follows the last colon, so "host:8443" gives "8443", while "host",
  // "host:" and "host:70000" give nothing, the last because it exceeds 65535.
  std::optional<std::string> externalAddress{};
  // A signed 64-bit number with no range check here, whereas externalPort() accepts just 1 to
  // 65535.
  std::optional<std::int64_t> internalPort{};
  // Part of equality, so two otherwise equal statuses differ as soon as this number does.
  std::optional<std::int64_t> lifetimeRemainingSecs{};
  std::optional<bool> portDiffers{};
  std::optional<bool> changed{};
  std::optional<MarnError> lastError{};

  // The port of externalAddress in plain decimal ("…:0443" gives "443"); absent when there
  // is no usable port, 0 included.
  std::optional<std::string> externalPort() const;

  bool operator==(const PortMappingStatus&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("state", &PortMappingStatus::state),
                      field("enabled", &PortMappingStatus::enabled),
                      field("protocol", &PortMappingStatus::protocol),
                      field("gateway", &PortMappingStatus::gateway),
                      field("externalAddress", &PortMappingStatus::externalAddress),
                      field("internalPort", &PortMappingStatus::internalPort),
                      field("lifetimeRemainingSecs", &PortMappingStatus::lifetimeRemainingSecs),
                      field("portDiffers", &PortMappingStatus::portDiffers),
                      field("changed", &PortMappingStatus::changed),
                      field("lastError", &PortMappingStatus::lastError)};
  }
};

}  // namespace marn::kit::protocol
