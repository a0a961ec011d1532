/*
 * Turns the daemon's transfer records, codes and numbers into short display texts, and checks and
 * classifies typed addresses. Names of devices and items are isolated before they enter a
 * sentence, while speeds and durations are clamped before they become whole numbers. A failed
 * transfer passes from state to error, which chooses the text by code and ends in a general one
 * for codes it does not know. Nothing is kept between calls.
 */
#include "app/kit/strings/texts.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "app/kit/strings/history_filter.h"
#include "app/kit/strings/l10n.h"
#include "app/kit/strings/locale_formats.h"
#include "app/kit/strings/safe_text.h"
#include "app/kit/strings/unicode.h"

namespace marn::kit::strings {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // Only ASCII letters change, whatever the locale, and the bytes of longer UTF-8 sequences pass
  // through untouched.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

// Decimal digits after at most one sign, nothing else; no value when it does not fit.
std::optional<std::int64_t> readInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // Read without a sign, because the lowest 64-bit value has a magnitude one above the highest:
  // 9223372036854775808 is accepted after "-" and refused without it.
  std::uint64_t magnitude = 0;
  if (std::from_chars(text.data(), text.data() + text.size(), magnitude).ec != std::errc{}) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
  // The lowest value is returned directly, since its magnitude has no positive signed counterpart
  // to negate.
  if (negative)
    return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
  return static_cast<std::int64_t>(magnitude);
}

// Splits at the last colon, so that the colons inside a bracketed IPv6 host stay with the host:
// "[fe80::1]:7000" gives the port 7000. The port must lie between 1 and 65535, and the host must
// have at least two characters as a reader counts them, so "a:80" is refused and "ab:80" passes.
bool acceptedPiece(std::string_view piece) {
  auto colon = piece.rfind(':');
  if (colon == std::string_view::npos) return false;
  auto port = readInteger(piece.substr(colon + 1));
  if (!port || *port < 1 || *port > 65'535) return false;
  if (unicode::characterCount(piece.substr(0, colon)) < 2) return false;
  return !piece.starts_with("marn1.");
}

// Expects the opening bracket that isLocal has already tested for and skips it; the port after "]"
// is cut off. Besides the loopback address, the prefixes "fe8" to "feb" stand for the link-local
// range fe80::/10, and "fc" and "fd" for the unique local range fc00::/7.
bool isLocalIPv6(std::string_view address) {
  auto host = address.substr(1);
  host = host.substr(0, host.find(']'));
  auto text = lower(host);
  if (text == "::1") return true;
  for (std::string_view prefix : {"fe8", "fe9", "fea", "feb", "fc", "fd"}) {
    if (text.starts_with(prefix)) return true;
  }
  return false;
}

bool isLocalIPv4(std::string_view address) {
  // Without a colon, rfind gives npos and the minimum keeps the whole address.
  auto host = address.substr(0, std::min(address.rfind(':'), address.size()));
  std::vector<std::int64_t> numbers;
  std::size_t start = 0;
  while (start <= host.size()) {
    auto dot = std::min(host.find('.', start), host.size());
    // Parts that are not numbers are passed over, so a host name such as "nas.local" yields none
    // and fails the count of four below.
    if (auto number = readInteger(host.substr(start, dot - start))) numbers.push_back(*number);
    start = dot + 1;
  }
  if (numbers.size() != 4) return false;
  auto a = numbers[0];
  auto b = numbers[1];
  return a == 10 || a == 127 || (a == 169 && b == 254) || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

}  // namespace

// Splits at commas and white space, then accepts all pieces or none, so one bad address refuses
// the whole list. In "ab:80, cd:81" the comma closes the first piece, and the space after it meets
// an empty piece and adds nothing.
std::optional<std::vector<std::string>> Texts::addresses(std::string_view typed) {
  std::vector<std::string> pieces;
  std::string piece;
  auto boundaries = unicode::characterBoundaries(typed);
  for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
    auto character = typed.substr(boundaries[i], boundaries[i + 1] - boundaries[i]);
    // Works on whole characters, so "\r\n" is one separator, recognised by its first scalar.
    if (character == "," || unicode::isWhiteSpace(unicode::scalarAt(character, 0).value)) {
      if (!piece.empty()) pieces.push_back(std::move(piece));
      // A moved-from string has unspecified contents, so it must be emptied before the next piece
      // starts.
      piece.clear();
    } else {
      piece += character;
    }
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
  if (pieces.empty()) return std::nullopt;
  if (!std::all_of(pieces.begin(), pieces.end(), acceptedPiece)) return std::nullopt;
  return pieces;
}

bool Texts::isImageName(std::string_view name) { return extensionCategory(name) == "images"; }

bool Texts::isLocal(std::string_view address) {
  return address.starts_with("[") ? isLocalIPv6(address) : isLocalIPv4(address);
}

std::string Texts::bytes(std::int64_t count) { return formats::byteCount(count); }

std::string Texts::speed(double bytesPerSecond) {
  // Truncated, so that a speed is never overstated by rounding up to the next byte; 1999.9 counts
  // as 1999. The clamp comes before the integer conversion because NaN or infinity could not be
  // converted.
  return bytes(formats::clampToInt64(std::trunc(bytesPerSecond))) + "/s";
}

std::string Texts::duration(double seconds) {
  auto whole = formats::clampToInt64(std::round(seconds));
  // Raised to at least one second: 0.4 rounds to 0 and still reads as 1, as do negative values and
  // NaN.
  return formats::duration(std::max<std::int64_t>(whole, 1));
}

std::optional<std::string> Texts::date(std::optional<double> unixSeconds) {
  if (!unixSeconds) return std::nullopt;
  return formats::dateAndTime(*unixSeconds);
}

std::optional<std::string> Texts::day(std::optional<double> unixSeconds) {
  if (!unixSeconds) return std::nullopt;
  return formats::day(*unixSeconds);
}

std::string Texts::progress(const protocol::TransferInfo& transfer) {
  // The long line needs both a speed above zero and a remaining time; a stalled transfer falls
  // through to the plain amounts.
  if (transfer.speedBps && *transfer.speedBps > 0 && transfer.etaSecs) {
    return L10n::transferProgress(bytes(transfer.bytesDone), bytes(transfer.totalBytes), speed(*transfer.speedBps),
                                  duration(*transfer.etaSecs));
  }
  // The catalogue has no key for this line; it reads as a file manager's copy progress.
  return bytes(transfer.bytesDone) + " of " + bytes(std::max<std::int64_t>(transfer.totalBytes, 1));
}

std::string Texts::direction(const protocol::TransferInfo& transfer) {
  const std::string device = SafeText::isolated(transfer.deviceName);
  // Any direction other than "send" counts as receiving, here and in state.
  return transfer.direction == "send" ? L10n::transferTo(device) : L10n::transferFrom(device);
}

std::string Texts::state(const protocol::TransferInfo& transfer, std::string_view item) {
  const std::string device = SafeText::isolated(transfer.deviceName);
  // A state string with no matching enumerator becomes unknown, which shares the transferring text
  // after the switch.
  auto known = protocol::fromRawValue<protocol::TransferState>(transfer.state);
  switch (known.value_or(protocol::TransferState::unknown)) {
    case protocol::TransferState::waitingForDevice: return L10n::stateWaiting(device);
    case protocol::TransferState::checkingAvailability: return L10n::stateChecking(device);
    case protocol::TransferState::connecting: return L10n::stateConnecting();
    case protocol::TransferState::awaitingAcceptance:
      return transfer.direction == "send" ? L10n::stateAwaitingAccept(device) : L10n::stateAwaitingApproval();
    case protocol::TransferState::paused:
      return transfer.by == "peer" ? L10n::transferPausedByPeer(device) : L10n::statePaused();
    case protocol::TransferState::resuming: return L10n::stateResuming();
    case protocol::TransferState::verifyingIntegrity: return L10n::stateVerifying();
    case protocol::TransferState::completed: return L10n::stateCompleted();
    case protocol::TransferState::directUnavailable: return L10n::stateNoDirect();
    case protocol::TransferState::needsAttention:
    case protocol::TransferState::failed:
      // A resumable transfer reads as interrupted, whatever its error code says.
      if (transfer.resumable == true) return L10n::errorInterrupted(device);
      // The names go in raw, because error isolates them itself.
      return error(transfer.error, transfer.deviceName, item, transfer.direction != "send");
    case protocol::TransferState::cancelled:
      if (transfer.error && transfer.error->code == "declined") return L10n::attentionDeclined(device);
      return L10n::stateCancelled();
    case protocol::TransferState::transferring:
    case protocol::TransferState::unknown: break;
  }
  return L10n::stateTransferring();
}

// Explains a wait only when the record is in the waiting state and carries an error. Unlike error,
// it returns no value for other codes instead of a general text, and it words "timeout" and
// "identity_mismatch" differently.
std::optional<std::string> Texts::waitingReason(const protocol::TransferInfo& transfer) {
  if (transfer.state != rawValue(protocol::TransferState::waitingForDevice) || !transfer.error) return std::nullopt;
  const auto& code = transfer.error->code;
  const std::string device = SafeText::isolated(transfer.deviceName);
  if (code == "unreachable") return L10n::stateNoDirect();
  if (code == "timeout") return L10n::macWaitingNoAnswer(device);
  if (code == "connection_lost") return L10n::errorInterrupted(device);
  if (code == "identity_mismatch") return L10n::attentionIdentityChanged(device);
  return std::nullopt;
}

std::optional<std::string> Texts::nextCheck(const protocol::TransferInfo& transfer) {
  if (transfer.state != rawValue(protocol::TransferState::waitingForDevice) || !transfer.nextAttemptAt) {
    return std::nullopt;
  }
  return L10n::queuedNextCheck(formats::time(*transfer.nextAttemptAt));
}

// `receiving` decides which side a code is about. With "no_space" the receiving side gets the
// local text naming the item, and the sending side gets the one naming the other device; "timeout"
// and "declined" also split this way.
std::string Texts::error(const std::optional<protocol::MarnError>& error, std::string_view deviceName,
                         std::string_view itemName, bool receiving) {
  if (!error) return L10n::macErrorGeneral();
  const auto& code = error->code;
  const std::string device = SafeText::isolated(deviceName);
  const std::string item = SafeText::isolated(itemName);
  if (code == "unreachable") return L10n::errorUnreachable(device);
  if (code == "timeout") return receiving ? L10n::macErrorNotAnswered() : L10n::errorUnreachable(device);
  if (code == "identity_mismatch") return L10n::errorIdentity(device);
  if (code == "not_trusted") return L10n::attentionNotTrusted(device);
  if (code == "declined") return receiving ? L10n::transferDeclinedHere() : L10n::attentionDeclined(device);
  if (code == "cancelled" || code == "cancelled_by_peer") return L10n::stateCancelled();
  if (code == "integrity") return L10n::errorVerify(item);
  if (code == "source_changed") return L10n::attentionChanged(item);
  if (code == "source_missing") return L10n::attentionMissing(item);
  if (code == "expired") return L10n::attentionExpired(device);
  if (code == "no_space") return receiving ? L10n::errorNoSpaceLocal(item) : L10n::errorNoSpaceReceiver(device);
  if (code == "connection_lost") return L10n::errorInterrupted(device);
  if (code == "version_unsupported") return L10n::errorVersion(device);
  if (code == "unsafe_path") {
    // The code alone does not tell the two cases apart, so the daemon's message is searched for
    // this phrase. If its wording changes, the text falls back to the one about the item's name.
    bool folderChanged = receiving && error->message.find("not the folder") != std::string::npos;
    return folderChanged ? L10n::macErrorFolderChanged() : L10n::errorName(item);
  }
  if (code == "protocol") return L10n::errorSecure(device);
  if (code == "pairing_service_off") return L10n::errorServiceOff();
  if (code == "pairing_service_unavailable") return L10n::errorServiceUnreachable();
  if (code == "no_pair_secret") return L10n::deviceConnectPairAgain();
  if (code == "peer_not_there") return L10n::errorCodePeerNotThere();
  return L10n::macErrorGeneral();
}

std::string Texts::system(std::string_view code) {
  auto folded = lower(code);
  if (folded == "macos") return "macOS";
  if (folded == "windows") return "Windows";
  if (folded == "linux") return "Linux";
  // An unknown code comes back as it was given, not folded: "FreeBSD" keeps its capitals.
  return std::string(code);
}

std::string Texts::symbol(std::string_view systemCode) {
  auto folded = lower(systemCode);
  if (folded == "macos") return "macbook";
  if (folded == "windows") return "pc";
  // Linux and unknown systems share this symbol, so there is a result for every code.
  return "desktopcomputer";
}

}  // namespace marn::kit::strings
