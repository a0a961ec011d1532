/*
 * Turns the daemon's diagnostics into marked sentences in groups, and those into one plain text.
 * lines() starts with this computer, adds networks and visibility, then the findings, then the
 * devices, and drops repeats last. Findings and devices both get their words from sentence(); a
 * code it does not know gives no line. Group and mark are worked out from the code apart from its
 * text, so a new code may need a place in those helpers too. report() works on the finished lines
 * alone.
 */
#include "app/kit/strings/diagnostic_text.h"

#include <algorithm>
#include <array>
#include <functional>

#include "app/kit/strings/l10n.h"
#include "app/kit/strings/locale_formats.h"
#include "app/kit/strings/safe_text.h"

namespace marn::kit::strings {
namespace {

using Group = DiagnosticLine::Group;
using Mark = DiagnosticLine::Mark;

// Shared by findings and devices: these codes get the ok mark unless something more serious was
// decided before.
constexpr std::array<std::string_view, 7> kGoodNews{"ipv4_public",          "ipv6_global",
                                                    "port_mapped",          "device_connected_now",
                                                    "device_reached_local", "device_reached_internet",
                                                    "pairing_service_ready"};

bool isGoodNews(std::string_view code) {
  return std::find(kGoodNews.begin(), kGoodNews.end(), code) != kGoodNews.end();
}

// The port of a subject such as "203.0.113.7:4242", else the listening port.
std::string mappedPort(std::string_view port, const std::optional<std::string>& subject) {
  if (!subject) return std::string(port);
  std::string_view rest = *subject;
  std::string_view last;
  while (!rest.empty()) {
    // Without another colon the piece runs to the end. Both min calls keep the positions inside
    // the view, since remove_prefix must not go past its size.
    auto colon = std::min(rest.find(':'), rest.size());
    if (colon > 0) last = rest.substr(0, colon);
    rest.remove_prefix(std::min(colon + 1, rest.size()));
  }
  // An empty subject, or one of colons alone, leaves no piece.
  return std::string(last.empty() ? port : last);
}

// A code that matches no test here, such as "nat_detected", lands under internet.
Group findingGroup(std::string_view code) {
  if (code.starts_with("mdns_")) return Group::local();
  if (code.starts_with("pairing_service") || code.starts_with("reflector")) return Group::service();
  if (code == "no_network" || code == "port_differs_from_setting") return Group::thisComputer();
  return Group::internet();
}

// The severity outranks the code: "ipv4_public" sent as a warning is marked warning. The good-news
// list only decides for other severities.
Mark findingMark(const protocol::Diagnostics::Reason& reason) {
  if (reason.severity == "problem") return Mark::problem;
  if (reason.severity == "warning") return Mark::warning;
  return isGoodNews(reason.code) ? Mark::ok : Mark::info;
}

// Device reasons are bare codes without a severity, so the code alone decides.
Mark deviceMark(std::string_view code) {
  if (code == "device_no_address" || code == "device_identity_mismatch" || code == "device_not_trusted") {
    return Mark::problem;
  }
  if (code == "device_no_answer") return Mark::warning;
  return isGoodNews(code) ? Mark::ok : Mark::info;
}

std::optional<std::string> networksInUse(const protocol::Diagnostics& diagnostics) {
  std::vector<std::string> entries;
  for (const auto& interface : diagnostics.interfaces.value_or(std::vector<protocol::Diagnostics::Interface>{})) {
    if (interface.loopback == true) continue;
    for (const auto& address : interface.addresses) {
      if (address.kind == "link_local" || address.kind == "loopback") continue;
      entries.push_back(address.address + " (" + interface.name + ")");
    }
  }
  if (entries.empty()) return std::nullopt;
  return L10n::diagLocalInterfaces(formats::andList(entries));
}

// The mdns part of the diagnostics outranks the status, and a missing announcing flag there counts
// as not visible. The status is read only without that part, with discoveryActive in place of a
// missing discoveryAnnouncing. No value means neither source is there, so no line claims either
// state.
std::optional<bool> visibility(const protocol::Diagnostics& diagnostics,
                               const std::optional<protocol::Status>& status) {
  if (diagnostics.mdns) return diagnostics.mdns->announcing.value_or(false);
  if (status) return status->discoveryAnnouncing.value_or(status->discoveryActive);
  return std::nullopt;
}

// Adds the reasons, then the last connection, then the addresses last tried. The group is told
// apart by the device name alone, so reports with the same name share a group and their equal
// lines merge in lines().
void addDevice(std::vector<DiagnosticLine>& lines, const protocol::Diagnostics::DeviceReport& report,
               std::string_view port) {
  auto group = Group::device(report.name);
  for (const auto& code : report.reasons.value_or(std::vector<std::string>{})) {
    if (auto text = DiagnosticText::sentence(code, port, std::nullopt, report.name)) {
      lines.push_back({group, deviceMark(code), std::move(*text)});
    }
  }
  if (report.lastStatus != "connected" && report.lastConnectedAt) {
    lines.push_back({group, Mark::info, L10n::diagDeviceLastSeen(formats::dateAndTime(*report.lastConnectedAt))});
  }
  if (!report.lastAttempt) return;
  const auto& attempt = *report.lastAttempt;
  auto addresses = attempt.addresses.value_or(std::vector<protocol::Diagnostics::AttemptAddress>{});
  bool reached = std::any_of(addresses.begin(), addresses.end(),
                             [](const auto& address) { return address.result == "connected"; });
  // Addresses are listed only for an attempt that went wrong: a recorded error lists them even if
  // one connected, and without an error they are listed only if none did.
  if (addresses.empty() || (!attempt.error && reached)) return;
  std::vector<std::string> tried;
  for (const auto& address : addresses) tried.push_back(address.address);
  lines.push_back({group, Mark::info, L10n::diagDeviceTried(formats::andList(tried))});
}

}  // namespace

// The kind is the index, so kNames must keep the order of Group::Kind. The device name keeps equal
// texts of two devices apart: "device:Laptop/..." and "device:Phone/...". The mark plays no part.
std::string DiagnosticLine::id() const {
  static constexpr std::array<std::string_view, 5> kNames{"device", "thisComputer", "local", "internet", "service"};
  std::string out(kNames[static_cast<std::size_t>(group.kind)]);
  if (group.kind == Group::Kind::device) out += ":" + group.deviceName;
  return out + "/" + text;
}

std::vector<DiagnosticLine> DiagnosticText::lines(const protocol::Diagnostics& diagnostics,
                                                  const std::optional<protocol::Status>& status) {
  auto port = std::to_string(diagnostics.listening.port);
  std::vector<DiagnosticLine> lines{
      {Group::thisComputer(), Mark::ok, L10n::diagIdentityOk()},
      {Group::thisComputer(), Mark::ok, L10n::diagPort(port)},
  };
  if (auto networks = networksInUse(diagnostics)) lines.push_back({Group::local(), Mark::ok, std::move(*networks)});
  if (auto visible = visibility(diagnostics, status)) {
    lines.push_back(*visible ? DiagnosticLine{Group::local(), Mark::ok, L10n::diagLocalVisibleOn()}
                             : DiagnosticLine{Group::local(), Mark::info, L10n::diagLocalVisibleOff()});
  }
  for (const auto& reason : diagnostics.reasons) {
    if (auto text = sentence(reason.code, port, reason.subject, "")) {
      lines.push_back({findingGroup(reason.code), findingMark(reason), std::move(*text)});
    }
  }
  for (const auto& report : diagnostics.devices.value_or(std::vector<protocol::Diagnostics::DeviceReport>{})) {
    addDevice(lines, report, port);
  }
  std::vector<DiagnosticLine> kept;
  // The first line of equal group and text stays, with its own mark; a later one goes even if its
  // mark differs. Comparing with `kept` alone avoids reading lines already moved from.
  for (auto& line : lines) {
    bool seen = std::any_of(kept.begin(), kept.end(), [&](const DiagnosticLine& earlier) {
      return earlier.group == line.group && earlier.text == line.text;
    });
    if (!seen) kept.push_back(std::move(line));
  }
  return kept;
}

// Tries the texts without arguments first, then the codes that need a value. `subject` matters
// only to the two codes that call mappedPort, and `device` only to "device_not_trusted".
std::optional<std::string> DiagnosticText::sentence(std::string_view code, std::string_view port,
                                                    const std::optional<std::string>& subject,
                                                    std::string_view device) {
  using Text = std::string (*)();
  struct Plain {
    std::string_view code;
    Text text;
  };
  // Holds functions instead of finished texts, so the table can be constexpr and the words are
  // fetched at each call.
  static constexpr Plain kPlain[] = {
      {"no_network", &L10n::macDiagNoNetwork},
      {"ipv4_private_only", &L10n::diagIpv4Private},
      {"ipv4_cgnat", &L10n::diagCgnat},
      {"ipv4_public", &L10n::diagIpv4Public},
      {"ipv4_none", &L10n::macDiagIpv4None},
      {"ipv6_global", &L10n::diagIpv6Yes},
      {"ipv6_no_global", &L10n::diagIpv6No},
      {"ipv6_no_default_route", &L10n::macDiagIpv6NoRoute},
      {"vpn_active", &L10n::diagLocalVpn},
      {"vpn_default_route", &L10n::macDiagVpnAll},
      {"port_differs_from_setting", &L10n::macPortRestart},
      {"mdns_off", &L10n::macDiagMdnsOff},
      {"mdns_not_visible", &L10n::macDiagMdnsNotVisible},
      {"mdns_not_looking", &L10n::macDiagMdnsNotLooking},
      {"mdns_nobody_seen", &L10n::macDiagMdnsNobody},
      {"mdns_error", &L10n::errorLocalNetworkMac},
      {"pairing_service_off", &L10n::macDiagServiceOff},
      {"pairing_service_no_address", &L10n::macConnectUnavailable},
      {"pairing_service_ready", &L10n::diagServiceIdle},
      {"nat_detected", &L10n::macDiagNat},
      {"port_mapping_asking", &L10n::portMappingStatusAsking},
      {"port_mapping_address_changed", &L10n::portMappingStatusChanged},
      {"port_mapping_unsupported", &L10n::portMappingStatusUnsupported},
      {"port_mapping_behind_another_nat", &L10n::portMappingStatusBehindAnotherNat},
      {"port_mapping_failed", &L10n::portMappingStatusFailed},
      {"device_connected_now", &L10n::macDiagDeviceConnected},
      {"device_reached_local", &L10n::macDiagDeviceLocal},
      {"device_reached_internet", &L10n::macDiagDeviceInternet},
      {"device_never_tried", &L10n::macDiagDeviceNever},
      {"device_no_address", &L10n::macDiagDeviceNoAddress},
      {"device_local_addresses_only", &L10n::macDiagDeviceLocalOnly},
      {"device_identity_mismatch", &L10n::macDiagDeviceMismatch},
  };
  for (const auto& plain : kPlain) {
    if (plain.code == code) return plain.text();
  }
  if (code == "no_incoming_yet") return L10n::macDiagNoIncoming(port);
  if (code == "device_no_answer") return L10n::macDiagDeviceNoAnswer(port);
  if (code == "port_mapped") return L10n::portMappingStatusMapped(mappedPort(port, subject));
  if (code == "port_mapping_other_port") return L10n::portMappingStatusOtherPort(mappedPort(port, subject));
  if (code == "device_not_trusted") return L10n::attentionNotTrusted(SafeText::isolated(device));
  return std::nullopt;
}

std::string DiagnosticText::title(const DiagnosticLine::Group& group) {
  switch (group.kind) {
    case Group::Kind::device: return L10n::diagGroupDevice(group.deviceName);
    case Group::Kind::thisComputer: return L10n::diagGroupThisComputer();
    case Group::Kind::local: return L10n::diagGroupLocal();
    case Group::Kind::internet: return L10n::diagGroupInternet();
    case Group::Kind::service: break;
  }
  return L10n::diagGroupService();
}

std::string DiagnosticText::report(const std::vector<DiagnosticLine>& lines) {
  std::string out = L10n::diagTitle() + "\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Only the line before is compared, so lines of one group share a heading only while they
    // stand next to each other.
    if (i == 0 || lines[i].group != lines[i - 1].group) out += "\n" + title(lines[i].group) + "\n";
    out += "- " + lines[i].text + "\n";
  }
  return out;
}

}  // namespace marn::kit::strings
