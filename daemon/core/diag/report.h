#pragma once
// The network report: why paired devices can or cannot reach this computer and it them. Built
// from facts gathered by the node; the findings are fixed codes with a severity and a subject
// that the application turns into sentences.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daemon/base/json_write.h"
#include "daemon/common/error.h"
#include "daemon/core/diag/address_class.h"
#include "daemon/core/identity/trust_store.h"
#include "daemon/core/records/port_mapping.h"
#include "daemon/core/records/reach.h"

namespace marn::diag {

enum class Severity : std::uint8_t { info, warning, problem };

struct Reason {
  std::string code;
  Severity severity = Severity::info;
  std::optional<std::string> subject;

  bool operator==(const Reason&) const = default;
};

struct InterfaceFacts {
  RawInterface raw;
  bool virtual_like = false;  // by discovery's test of the name
};

struct DeviceFacts {
  identity::TrustedDevice record;
  std::optional<records::PathKind> open_path;
  std::vector<AddrPort> addresses;  // the current list
  std::optional<records::LastAttempt> last_attempt;
  records::Reachability reachability = records::Reachability::unknown;
};

struct ReflectorView {
  std::string state = "not_configured";  // not_configured, not_asked, asking, answered, no_answer
  std::optional<AddrPort> public_address;
  std::optional<MarnError> error;
};

struct IncomingCounts {
  std::uint64_t attempts = 0;
  std::uint64_t authenticated = 0;
  std::uint64_t trusted = 0;
  std::optional<std::uint64_t> last_at;
  std::uint64_t refused = 0;
};

struct Facts {
  std::uint64_t generated_at = 0;
  AddrPort local;  // the bound UDP socket
  std::uint16_t configured_port = 0;
  std::vector<InterfaceFacts> interfaces;  // ascending by name
  std::optional<AddrPort> ipv4_source;
  std::optional<AddrPort> ipv6_source;
  bool visible = false;
  bool browse = false;
  bool announcing = false;
  bool browsing = false;
  std::optional<std::string> mdns_error;
  std::uint32_t nearby = 0;
  bool service_enabled = false;
  bool service_address_set = false;
  bool internet_reachable = false;
  bool reflector_set = false;
  bool code_active = false;
  std::uint32_t kept_connections = 0;
  ReflectorView reflector;
  IncomingCounts incoming;
  records::PortMappingStatus port_mapping;
  std::vector<DeviceFacts> devices;
};

// A device's finding codes, in order.
std::vector<std::string> device_findings(const DeviceFacts& device);
// Every finding of the report, in its fixed order.
std::vector<Reason> reasons(const Facts& facts);
// The whole report as the application reads it.
json::Value build(const Facts& facts);

}  // namespace marn::diag
