/*
 * Pins down how Texts turns typed addresses, numbers, dates, transfer records and error codes into
 * what the user reads. The helpers transfer and error build records whose device is Ann, and the
 * constants ann and file hold the isolated names that the sentences must contain. Expected
 * sentences mostly come from L10n with the same arguments, so these tests fix which sentence is
 * chosen rather than its wording. Numbers and dates are compared literally, which needs US English
 * and UTC as the process defaults. One test changes both defaults and has to put them back for the
 * tests after it.
 */
#include "app/kit/strings/texts.h"

#include <gtest/gtest.h>

#include <limits>

#include <unicode/locid.h>
#include <unicode/timezone.h>

#include "app/kit/strings/connection.h"
#include "app/kit/strings/l10n.h"

namespace marn::kit::strings {
namespace {

using Addresses = std::optional<std::vector<std::string>>;

// Commas, line breaks and Unicode spaces all separate pieces. Order and duplicates survive, so the
// repeated host.lan:4242 comes back twice.
TEST(TextsAddresses, KeepsGoodPiecesAsTyped) {
  EXPECT_EQ(Texts::addresses("host.lan:4242,\n10.0.0.2:1 host.lan:4242"),
            (Addresses{{"host.lan:4242", "10.0.0.2:1", "host.lan:4242"}}));
  // The colons inside the brackets belong to the host, and 65535 is the highest port taken.
  EXPECT_EQ(Texts::addresses("[fe80::1%en0]:65535"), (Addresses{{"[fe80::1%en0]:65535"}}));
  // The port is checked as a number but returned as text: +80 and 0080 both pass and neither is
  // rewritten to 80. The separator here is an em space.
  EXPECT_EQ(Texts::addresses("ab:+80\u2003ab:0080"), (Addresses{{"ab:+80", "ab:0080"}}));
  // Text with separators alone gives no value rather than an empty list.
  EXPECT_EQ(Texts::addresses(" ,, \t\r\n"), std::nullopt);
  EXPECT_EQ(Texts::addresses(""), std::nullopt);
}

// The bad piece follows a good one, so a result holding just good.host:80 would fail here.
TEST(TextsAddresses, OneBadPieceRefusesTheWholeText) {
  // Ports must lie in 1 to 65535 and consist of digits after an optional plus. A one-letter host
  // is refused, although the two-letter ab passes above. "host:8 0x" splits at its space into a
  // valid host:8 and a piece without a colon, and the last port is too long for any integer type.
  for (std::string_view bad : {"nocolon", "host:", "host:0", "host:65536", "host:http", "h:80", "marn1.abc:80",
                               "host:-1", "host:+", "host:8 0x", "host:1e3", "host:99999999999999999999999"}) {
    EXPECT_EQ(Texts::addresses(std::string("good.host:80 ") + std::string(bad)), std::nullopt) << bad;
  }
}

// The answer comes from the text alone, and a port is optional.
TEST(TextsIsLocal, ReadsBracketedAndDottedHosts) {
  struct Case {
    std::string_view address;
    bool local;
  };
  const Case cases[] = {
      {"[::1]:4242", true},    {"[FE80::1]:9", true}, {"[fe9a::]", true},          {"[febf::1", true},
      {"[fd00::5]:1", true},   {"[fc12::]:1", true},  {"[fec0::1]:1", false},      {"[2001:db8::1]:1", false},
      {"fe80::1", false},      {"::1", false},        {"10.1.2.3", true},          {"127.0.0.1:80", true},
      {"169.254.9.9:1", true}, {"172.16.0.1", true},  {"172.31.255.255:1", true},  {"172.32.0.1", false},
      {"172.15.0.1", false},   {"100.64.0.1", false}, {"192.168.300.999:1", true}, {"192.169.0.1", false},
      {"10.0.1", false},       {"10..0.0.1", true},   {"10.x.0.0.1", true},        {"nas.local:80", false},
      {"8.8.8.8:53", false},   {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Texts::isLocal(c.address), c.local) << c.address;
}

TEST(TextsMeasures, BytesSpeedsAndDurations) {
  EXPECT_EQ(Texts::bytes(0), "0 bytes");
  EXPECT_EQ(Texts::bytes(1), "1 byte");
  EXPECT_EQ(Texts::bytes(999), "999 bytes");
  // Units step by 1000. Kilobytes show no decimals, megabytes up to one and gigabytes up to two,
  // so 1,500 rounds to 2 kB while 1,500,000 keeps its half.
  EXPECT_EQ(Texts::bytes(1'500), "2 kB");
  EXPECT_EQ(Texts::bytes(1'500'000), "1.5 MB");
  EXPECT_EQ(Texts::bytes(2'250'000'000), "2.25 GB");
  EXPECT_EQ(Texts::speed(1'999.9), "2 kB/s");
  // The fraction is cut off before formatting: rounding 999.9 would give 1,000 and so 1 kB/s.
  EXPECT_EQ(Texts::speed(999.9), "999 bytes/s");
  // Doubles from the daemon are brought into range before they become integers.
  EXPECT_EQ(Texts::speed(std::numeric_limits<double>::quiet_NaN()), "0 bytes/s");
  // A value beyond the 64-bit range takes the nearest limit. Converting such a double directly
  // would be undefined behaviour in C++.
  EXPECT_EQ(Texts::speed(1e300), Texts::bytes(std::numeric_limits<std::int64_t>::max()) + "/s");
  EXPECT_EQ(Texts::speed(-1e300), Texts::bytes(std::numeric_limits<std::int64_t>::min()) + "/s");
  struct Case {
    double seconds;
    std::string_view text;
  };
  // Seconds are rounded and raised to at least 1, then shown in a single unit: 59.6 becomes 60 and
  // so 1 minute. Halves go to the even number, so 9,000 seconds, which is 2.5 hours, reads 2
  // hours. Infinity becomes the largest 64-bit integer, and 9,223,372,036,854,775,807 / 3,600 is
  // just above 2,562,047,788,015,215.5, which rounds up to the number here.
  const Case durations[] = {
      {0, "1 second"},
      {0.4, "1 second"},
      {1.5, "2 seconds"},
      {59.4, "59 seconds"},
      {59.6, "1 minute"},
      {9'000, "2 hours"},
      {10'800, "3 hours"},
      {-5, "1 second"},
      {std::numeric_limits<double>::quiet_NaN(), "1 second"},
      {std::numeric_limits<double>::infinity(), "2,562,047,788,015,216 hours"},
  };
  for (const auto& c : durations) EXPECT_EQ(Texts::duration(c.seconds), c.text) << c.seconds;
}

TEST(TextsMeasures, DatesAndDays) {
  EXPECT_EQ(Texts::date(std::nullopt), std::nullopt);
  EXPECT_EQ(Texts::day(std::nullopt), std::nullopt);
  // 1,700,000,000 seconds after the epoch is 22:13:20 UTC on 14 November 2023.
  EXPECT_EQ(Texts::day(1'700'000'000.0), "Nov 14, 2023");
  auto date = Texts::date(1'700'000'000.0);
  ASSERT_TRUE(date);
  EXPECT_TRUE(date->starts_with("Nov 14, 2023")) << *date;
  EXPECT_NE(date->find("10:13"), std::string::npos) << *date;
  // Times far out of range still give a date.
  EXPECT_TRUE(Texts::day(std::numeric_limits<double>::infinity())->ends_with("9999"));
  // NaN counts as the epoch itself. This relies on UTC too, since a zone west of it would still be
  // in 1969.
  EXPECT_TRUE(Texts::day(std::numeric_limits<double>::quiet_NaN())->ends_with("1970"));
}

// Formatters are kept between calls: a change of the default locale or time zone must still
// show in the next text.
TEST(TextsMeasures, FollowTheDefaultLocaleAndTimeZoneAsTheyChange) {
  // These first calls fill the kept formatters under the old defaults. Without them no stale
  // formatter could show up below.
  EXPECT_EQ(Texts::bytes(1'500'000), "1.5 MB");
  EXPECT_NE(Texts::date(1'700'000'000.0)->find("10:13"), std::string::npos);
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale::getGermany(), status);
  // adoptDefault takes ownership of the new zone, so nothing here deletes it.
  icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Asia/Tokyo"));
  // Both texts are only stored for now. The defaults are restored before the first assertion, so a
  // failure cannot leave later tests in German or in Tokyo time.
  const std::string german = Texts::bytes(1'500'000);
  const std::optional<std::string> tokyo = Texts::date(1'700'000'000.0);
  icu::Locale::setDefault(icu::Locale::getUS(), status);
  icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
  ASSERT_TRUE(U_SUCCESS(status));
  EXPECT_EQ(german, "1,5 MB");
  ASSERT_TRUE(tokyo);
  // Tokyo is nine hours ahead of UTC, so 22:13 on the 14th becomes 07:13 on the 15th.
  EXPECT_NE(tokyo->find("07:13"), std::string::npos) << *tokyo;
  EXPECT_NE(tokyo->find("15.11.2023"), std::string::npos) << *tokyo;
  EXPECT_EQ(Texts::bytes(1'500'000), "1.5 MB");
}

// Sends unless told otherwise, and carries no error until a test sets one.
protocol::TransferInfo transfer(std::string state, std::string direction = "send") {
  protocol::TransferInfo info;
  info.state = std::move(state);
  info.direction = std::move(direction);
  info.deviceName = "Ann";
  return info;
}

// The message matters only to the unsafe_path rows of the error table, so other tests leave the
// default.
protocol::MarnError error(std::string code, std::string message = "m") {
  return {std::move(code), std::move(message), {}};
}

// The device's and the file's names as they stand in a sentence: isolated.
const std::string ann = "\u2068Ann\u2069";
const std::string file = "\u2068x.txt\u2069";

TEST(TextsProgress, SpeedAndTimeLeftOrBytesAlone) {
  auto info = transfer("transferring");
  info.bytesDone = 1'000'000;
  info.totalBytes = 4'000'000;
  info.speedBps = 250'000;
  info.etaSecs = 12;
  EXPECT_EQ(Texts::progress(info), "1 MB of 4 MB, 250 kB/s, 12 seconds left");
  // The 12 seconds are still set: without a speed the time left is dropped as well.
  info.speedBps = 0;
  EXPECT_EQ(Texts::progress(info), "1 MB of 4 MB");
  info.speedBps = 5;
  // The reverse holds too: without a time left the speed is not shown.
  info.etaSecs.reset();
  EXPECT_EQ(Texts::progress(info), "1 MB of 4 MB");
  info.bytesDone = 0;
  // A total of zero is shown as 1 byte.
  info.totalBytes = 0;
  EXPECT_EQ(Texts::progress(info), "0 bytes of 1 byte");
}

TEST(TextsState, DirectionAndStateIsolateAPeersName) {
  EXPECT_EQ(Texts::direction(transfer("completed")), "to " + ann);
  EXPECT_EQ(Texts::direction(transfer("completed", "receive")), "from " + ann);
  // A name that would turn the sentence around stands cleaned inside its isolate.
  auto spoofing = transfer("waiting_for_device");
  // The override mark vanishes and the line break turns into a space, which leaves "Eve gnp.exe".
  spoofing.deviceName = "Eve\u202E\ngnp.exe";
  EXPECT_EQ(Texts::direction(spoofing), "to \u2068Eve gnp.exe\u2069");
  EXPECT_EQ(Texts::state(spoofing, ""), "Waiting for \u2068Eve gnp.exe\u2069");
  spoofing.state = "failed";
  spoofing.error = error("integrity");
  // The file name is cleaned in the same way as the device name. Its mark leaves no gap.
  EXPECT_EQ(Texts::state(spoofing, "photo\u202Egnp.exe"), L10n::errorVerify("\u2068photognp.exe\u2069"));
}

TEST(TextsState, OneTextPerState) {
  struct Case {
    protocol::TransferInfo info;
    std::string text;
  };
  auto pausedByPeer = transfer("paused");
  pausedByPeer.by = "peer";
  // Being resumable outweighs the error: integrity alone would give the verify text, but the
  // interrupted text is expected.
  auto resumable = transfer("failed");
  resumable.resumable = true;
  resumable.error = error("integrity");
  // A receiving transfer that runs out of space must blame this computer's disk, so the direction
  // has to reach the error text.
  auto failed = transfer("needs_attention", "receive");
  failed.error = error("no_space");
  auto declined = transfer("cancelled");
  declined.error = error("declined");
  // States match by exact spelling, and whatever is not recognised, such as "Completed" or an
  // empty state, reads as transferring. A cancelled transfer shows its error's text if it has one,
  // and the plain cancelled text otherwise.
  const Case cases[] = {
      {transfer("waiting_for_device"), L10n::stateWaiting(ann)},
      {transfer("checking_availability"), L10n::stateChecking(ann)},
      {transfer("connecting"), L10n::stateConnecting()},
      {transfer("awaiting_acceptance"), L10n::stateAwaitingAccept(ann)},
      {transfer("awaiting_acceptance", "receive"), L10n::stateAwaitingApproval()},
      {transfer("paused"), L10n::statePaused()},
      {pausedByPeer, L10n::transferPausedByPeer(ann)},
      {transfer("resuming"), L10n::stateResuming()},
      {transfer("verifying_integrity"), L10n::stateVerifying()},
      {transfer("completed"), L10n::stateCompleted()},
      {transfer("direct_unavailable"), L10n::stateNoDirect()},
      {resumable, L10n::errorInterrupted(ann)},
      {failed, L10n::errorNoSpaceLocal(file)},
      {transfer("failed"), L10n::macErrorGeneral()},
      {declined, L10n::attentionDeclined(ann)},
      {transfer("cancelled"), L10n::stateCancelled()},
      {transfer("transferring"), L10n::stateTransferring()},
      {transfer("unknown"), L10n::stateTransferring()},
      {transfer("Completed"), L10n::stateTransferring()},
      {transfer(""), L10n::stateTransferring()},
  };
  for (const auto& c : cases) EXPECT_EQ(Texts::state(c.info, "x.txt"), c.text) << c.info.state;
}

TEST(TextsState, WaitingReasonAndNextCheckOnlyWhileWaiting) {
  auto waiting = transfer("waiting_for_device");
  EXPECT_EQ(Texts::waitingReason(waiting), std::nullopt);
  EXPECT_EQ(Texts::nextCheck(waiting), std::nullopt);
  // These texts are not those of the error table: a timeout here says that the device has not
  // answered, and a declined transfer gives no reason at all.
  const std::pair<std::string, std::optional<std::string>> reasons[] = {
      {"unreachable", L10n::stateNoDirect()},
      {"timeout", L10n::macWaitingNoAnswer(ann)},
      {"connection_lost", L10n::errorInterrupted(ann)},
      {"identity_mismatch", L10n::attentionIdentityChanged(ann)},
      {"declined", std::nullopt},
  };
  for (const auto& [code, text] : reasons) {
    waiting.error = error(code);
    EXPECT_EQ(Texts::waitingReason(waiting), text) << code;
  }
  waiting.nextAttemptAt = 1'700'000'000.0;
  // Only the time of day is shown, and the space before PM must be the narrow no-break U+202F.
  EXPECT_EQ(Texts::nextCheck(waiting), L10n::queuedNextCheck("10:13\u202FPM"));
  // The copy keeps its nextAttemptAt, so the state alone makes the next check disappear.
  auto other = waiting;
  other.state = "connecting";
  EXPECT_EQ(Texts::waitingReason(other), std::nullopt);
  EXPECT_EQ(Texts::nextCheck(other), std::nullopt);
}

TEST(TextsError, TheTableOfCodes) {
  struct Row {
    std::optional<protocol::MarnError> error;
    bool receiving;
    std::string text;
  };
  // The receiving flag picks the side for timeout, declined and no_space. For unsafe_path the
  // message counts as well: the folder text needs both a receiver and the message about the chosen
  // folder, and other combinations blame the file's name. Codes are case-sensitive, so "Timeout"
  // gets the general text.
  const Row rows[] = {
      {std::nullopt, false, L10n::macErrorGeneral()},
      {error("unreachable"), true, L10n::errorUnreachable(ann)},
      {error("timeout"), true, L10n::macErrorNotAnswered()},
      {error("timeout"), false, L10n::errorUnreachable(ann)},
      {error("identity_mismatch"), false, L10n::errorIdentity(ann)},
      {error("not_trusted"), false, L10n::attentionNotTrusted(ann)},
      {error("declined"), true, L10n::transferDeclinedHere()},
      {error("declined"), false, L10n::attentionDeclined(ann)},
      {error("cancelled"), false, L10n::stateCancelled()},
      {error("cancelled_by_peer"), true, L10n::stateCancelled()},
      {error("integrity"), true, L10n::errorVerify(file)},
      {error("source_changed"), false, L10n::attentionChanged(file)},
      {error("source_missing"), false, L10n::attentionMissing(file)},
      {error("expired"), false, L10n::attentionExpired(ann)},
      {error("no_space"), true, L10n::errorNoSpaceLocal(file)},
      {error("no_space"), false, L10n::errorNoSpaceReceiver(ann)},
      {error("connection_lost"), false, L10n::errorInterrupted(ann)},
      {error("version_unsupported"), false, L10n::errorVersion(ann)},
      {error("unsafe_path", "it is not the folder you chose"), true, L10n::macErrorFolderChanged()},
      {error("unsafe_path", "it is not the folder you chose"), false, L10n::errorName(file)},
      {error("unsafe_path", "Not The Folder"), true, L10n::errorName(file)},
      {error("protocol"), false, L10n::errorSecure(ann)},
      {error("pairing_service_off"), false, L10n::errorServiceOff()},
      {error("pairing_service_unavailable"), false, L10n::errorServiceUnreachable()},
      {error("no_pair_secret"), false, L10n::deviceConnectPairAgain()},
      {error("peer_not_there"), false, L10n::errorCodePeerNotThere()},
      {error(""), false, L10n::macErrorGeneral()},
      {error("Timeout"), true, L10n::macErrorGeneral()},
  };
  for (const auto& row : rows) {
    auto code = row.error ? row.error->code : "(none)";
    EXPECT_EQ(Texts::error(row.error, "Ann", "x.txt", row.receiving), row.text) << code << " " << row.receiving;
  }
}

// Known systems are found in any letter case and given their usual spelling. An unknown name comes
// back as it is, and an empty one still gets a symbol.
TEST(TextsSystems, NamesAndSymbols) {
  EXPECT_EQ(Texts::system("MacOS"), "macOS");
  EXPECT_EQ(Texts::system("WINDOWS"), "Windows");
  EXPECT_EQ(Texts::system("linux"), "Linux");
  EXPECT_EQ(Texts::system("Haiku"), "Haiku");
  EXPECT_EQ(Texts::symbol("macOS"), "macbook");
  EXPECT_EQ(Texts::symbol("Windows"), "pc");
  EXPECT_EQ(Texts::symbol("linux"), "desktopcomputer");
  EXPECT_EQ(Texts::symbol(""), "desktopcomputer");
}

TEST(TextsConnection, CasesTitlesAndHelp) {
  EXPECT_TRUE(isDirect(Connection::localDirect));
  EXPECT_TRUE(isDirect(Connection::internetDirect));
  EXPECT_FALSE(isDirect(Connection::notReachable));
  EXPECT_EQ(title(Connection::internetDirect), L10n::statusInternetDirect());
  EXPECT_EQ(help(Connection::notReachable), L10n::statusNotReachableHelp());
}

}  // namespace
}  // namespace marn::kit::strings
