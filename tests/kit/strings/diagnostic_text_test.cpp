/*
 * Builds diagnostics reports by hand and compares the lines, sentences and plain-text report that
 * DiagnosticText makes of them. The lines come out in a fixed order: this computer first, then
 * networks, visibility, findings or devices as the report supplies them. Most tests therefore look
 * at the end of the list or skip its first two lines. Expected texts come from the L10n accessors,
 * so these tests pin the choice of sentence, group and mark more than the wording.
 */
#include "app/kit/strings/diagnostic_text.h"

#include <gtest/gtest.h>

#include "app/kit/strings/l10n.h"

namespace marn::kit::strings {
namespace {

using Group = DiagnosticLine::Group;
using Mark = DiagnosticLine::Mark;

protocol::Diagnostics listeningOn(std::int64_t port) {
  protocol::Diagnostics d;
  d.listening.port = port;
  return d;
}

protocol::Diagnostics::Reason finding(std::string code, std::optional<std::string> severity = {},
                                      std::optional<std::string> subject = {}) {
  return {std::move(code), std::move(severity), std::move(subject)};
}

// The port is fixed here, so a report has to listen on 4242 to match these lines.
std::vector<DiagnosticLine> thisComputer() {
  return {{Group::thisComputer(), Mark::ok, L10n::diagIdentityOk()},
          {Group::thisComputer(), Mark::ok, L10n::diagPort("4242")}};
}

TEST(DiagnosticLines, EmptyReportGivesTheTwoLinesOfThisComputer) {
  EXPECT_EQ(DiagnosticText::lines(listeningOn(4242), std::nullopt), thisComputer());
}

TEST(DiagnosticLines, NetworksInUseSkipLoopbackAndLinkLocal) {
  auto d = listeningOn(4242);
  d.interfaces = std::vector<protocol::Diagnostics::Interface>{
      {"lo", true, {}, {}, {}, {{"127.0.0.1", {}, {}}}},
      {"eth0", {}, {}, {}, {}, {{"fe80::1", {}, "link_local"}, {"192.168.1.5", {}, {}}, {"::1", {}, "loopback"}}},
      {"wlan0", false, {}, {}, {}, {{"10.0.0.7", {}, "private"}, {"2001:db8::7", {}, "global"}}},
  };
  auto lines = DiagnosticText::lines(d, std::nullopt);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], (DiagnosticLine{Group::local(), Mark::ok,
                                      L10n::diagLocalInterfaces("192.168.1.5 (eth0), 10.0.0.7 (wlan0), and "
                                                                "2001:db8::7 (wlan0)")}));
  d.interfaces = std::vector<protocol::Diagnostics::Interface>{
      {"lo", true, {}, {}, {}, {{"10.1.1.1", {}, {}}}},
      {"eth0", {}, {}, {}, {}, {{"fe80::1", {}, "link_local"}}},
  };
  EXPECT_EQ(DiagnosticText::lines(d, std::nullopt), thisComputer());
}

TEST(DiagnosticLines, VisibilityFromDiscoveryOrStatus) {
  auto d = listeningOn(4242);
  protocol::Status status;
  status.discoveryActive = true;
  // Captures d by reference, so the changes to d.mdns below reach the later calls.
  auto visibleLine = [&](const std::optional<protocol::Status>& s) { return DiagnosticText::lines(d, s).back(); };
  // discoveryAnnouncing is still unset here, and active discovery alone then counts as visible.
  EXPECT_EQ(visibleLine(status), (DiagnosticLine{Group::local(), Mark::ok, L10n::diagLocalVisibleOn()}));
  status.discoveryAnnouncing = false;
  EXPECT_EQ(visibleLine(status), (DiagnosticLine{Group::local(), Mark::info, L10n::diagLocalVisibleOff()}));
  d.mdns = protocol::Diagnostics::Mdns{};
  // An mdns section that does not say it is announcing counts as not visible, even without a
  // status.
  EXPECT_EQ(visibleLine(std::nullopt).text, L10n::diagLocalVisibleOff());
  d.mdns->announcing = true;
  status.discoveryAnnouncing = false;
  // The report's mdns section outranks the status, which says the opposite here.
  EXPECT_EQ(visibleLine(status).text, L10n::diagLocalVisibleOn());
}

TEST(DiagnosticLines, FindingsTakeGroupAndMark) {
  auto d = listeningOn(4242);
  // The code decides the group and a default mark, and a given severity replaces that mark.
  // unknown_code has no sentence and adds no line, so eight findings give seven lines, in the
  // order of the findings.
  d.reasons = {
      finding("ipv6_global"),
      finding("ipv6_no_global", "warning"),
      finding("unknown_code", "problem"),
      finding("mdns_off", "info"),
      finding("pairing_service_ready"),
      finding("no_network", "problem"),
      finding("port_mapped", {}, "203.0.113.7:51000"),
      finding("no_incoming_yet"),
  };
  auto lines = DiagnosticText::lines(d, std::nullopt);
  const std::vector<DiagnosticLine> expected{
      {Group::internet(), Mark::ok, L10n::diagIpv6Yes()},
      {Group::internet(), Mark::warning, L10n::diagIpv6No()},
      {Group::local(), Mark::info, L10n::macDiagMdnsOff()},
      {Group::service(), Mark::ok, L10n::diagServiceIdle()},
      {Group::thisComputer(), Mark::problem, L10n::macDiagNoNetwork()},
      {Group::internet(), Mark::ok, L10n::portMappingStatusMapped("51000")},
      {Group::internet(), Mark::info, L10n::macDiagNoIncoming("4242")},
  };
  EXPECT_EQ(std::vector<DiagnosticLine>(lines.begin() + 2, lines.end()), expected);
}

TEST(DiagnosticLines, MappedPortComesFromTheSubjectOrTheListeningPort) {
  struct Case {
    std::optional<std::string> subject;
    std::string port;
  };
  // The port is the last non-empty piece between colons: "host:9:" gives 9 and "[2001:db8::1]:7"
  // gives 7. ":::" has no such piece, so the listening port is used, as it is without a subject.
  for (const auto& c : {Case{"203.0.113.7:51000", "51000"}, Case{std::nullopt, "4242"}, Case{":::", "4242"},
                        Case{"[2001:db8::1]:7", "7"}, Case{"host:9:", "9"}}) {
    EXPECT_EQ(DiagnosticText::sentence("port_mapping_other_port", "4242", c.subject, ""),
              L10n::portMappingStatusOtherPort(c.port));
  }
  // The name is wrapped in the Unicode isolates U+2068 and U+2069, which keep a right-to-left name
  // from reordering the sentence around it.
  EXPECT_EQ(DiagnosticText::sentence("device_not_trusted", "1", std::nullopt, "Ann"),
            L10n::attentionNotTrusted("\u2068Ann\u2069"));
  // Codes are matched with exact case, and a code without a sentence gives nullopt instead of a
  // generic text.
  EXPECT_EQ(DiagnosticText::sentence("IPV6_GLOBAL", "1", std::nullopt, ""), std::nullopt);
  EXPECT_EQ(DiagnosticText::sentence("reflector_failed", "1", std::nullopt, ""), std::nullopt);
}

TEST(DiagnosticLines, DeviceReports) {
  auto d = listeningOn(4242);
  protocol::Diagnostics::DeviceReport connected;
  connected.name = "Ann";
  connected.lastStatus = "connected";
  connected.lastConnectedAt = 1'700'000'000.0;
  // Ann is connected and her attempt carries no error, so neither her connection time nor her
  // addresses add a line. The reason "bogus" is dropped.
  connected.reasons = std::vector<std::string>{"device_connected_now", "device_no_answer", "bogus"};
  connected.lastAttempt = protocol::Diagnostics::Attempt{};
  connected.lastAttempt->addresses = std::vector<protocol::Diagnostics::AttemptAddress>{
      {"10.0.0.2:4242", {}, "refused", {}}, {"10.0.0.3:4242", {}, "connected", {}}};
  protocol::Diagnostics::DeviceReport away;
  away.name = "Bob";
  away.lastConnectedAt = 1'700'000'000.0;
  away.reasons = std::vector<std::string>{"device_identity_mismatch", "device_connected_now"};
  away.lastAttempt = protocol::Diagnostics::Attempt{};
  // Bob has no last status and his attempt failed, so he gets a last-seen line and a line of
  // addresses tried, which includes the one marked connected.
  away.lastAttempt->error = protocol::MarnError{"timeout", "t", {}};
  away.lastAttempt->addresses = std::vector<protocol::Diagnostics::AttemptAddress>{
      {"10.0.0.3:4242", {}, "connected", {}}, {"[fe80::2]:4242", {}, {}, {}}};
  d.devices = std::vector<protocol::Diagnostics::DeviceReport>{connected, away};
  auto lines = DiagnosticText::lines(d, std::nullopt);
  // 1'700'000'000 is 22:13:20 UTC on 14 November 2023, which depends on the suite's pinned locale
  // and zone. U+202F is the narrow space ICU puts before PM.
  const std::vector<DiagnosticLine> expected{
      {Group::device("Ann"), Mark::ok, L10n::macDiagDeviceConnected()},
      {Group::device("Ann"), Mark::warning, L10n::macDiagDeviceNoAnswer("4242")},
      {Group::device("Bob"), Mark::problem, L10n::macDiagDeviceMismatch()},
      // The same sentence in another device's group is a line of its own.
      {Group::device("Bob"), Mark::ok, L10n::macDiagDeviceConnected()},
      {Group::device("Bob"), Mark::info, L10n::diagDeviceLastSeen("Nov 14, 2023, 10:13\u202FPM")},
      {Group::device("Bob"), Mark::info, L10n::diagDeviceTried("10.0.0.3:4242 and [fe80::2]:4242")},
  };
  EXPECT_EQ(std::vector<DiagnosticLine>(lines.begin() + 2, lines.end()), expected);
}

TEST(DiagnosticLines, RepeatedSentencesInOneGroupKeepTheFirst) {
  auto d = listeningOn(4242);
  // The marks differ on purpose. The first finding of each pair wins with its own mark, even when
  // a later one is more severe: mdns_error stays info although "problem" follows.
  d.reasons = {finding("ipv6_global", "warning"), finding("ipv6_global"), finding("mdns_error"),
               finding("mdns_error", "problem")};
  auto lines = DiagnosticText::lines(d, std::nullopt);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], (DiagnosticLine{Group::internet(), Mark::warning, L10n::diagIpv6Yes()}));
  EXPECT_EQ(lines[3], (DiagnosticLine{Group::local(), Mark::info, L10n::errorLocalNetworkMac()}));
  EXPECT_EQ(lines[2].id(), "internet/" + L10n::diagIpv6Yes());
  // The id is made of group and text without the mark, so two lines differing just in mark would
  // share one. Dropping repeats within a group keeps ids distinct.
  EXPECT_EQ((DiagnosticLine{Group::device("A"), Mark::ok, "x"}).id(),
            (DiagnosticLine{Group::device("A"), Mark::problem, "x"}).id());
  EXPECT_NE((DiagnosticLine{Group::device("A"), Mark::ok, "x"}).id(),
            (DiagnosticLine{Group::device("B"), Mark::ok, "x"}).id());
}

TEST(DiagnosticReport, TitlesEachRunOfAGroup) {
  const std::vector<DiagnosticLine> lines{
      {Group::local(), Mark::ok, "one"},
      {Group::local(), Mark::problem, "two"},
      {Group::device("Ann"), Mark::ok, "three"},
      {Group::local(), Mark::ok, "four"},
  };
  // Lines are not regrouped: a title is written whenever the group changes, so the local title
  // returns after Ann's run. A blank line goes before each title.
  EXPECT_EQ(DiagnosticText::report(lines),
            "Diagnostics\n\nLocal Network\n- one\n- two\n\nAnn\n- three\n\n"
            "Local Network\n- four\n");
  EXPECT_EQ(DiagnosticText::report({}), "Diagnostics\n");
  EXPECT_EQ(DiagnosticText::title(Group::service()), "Ondrix Pairing Service");
}

}  // namespace
}  // namespace marn::kit::strings
