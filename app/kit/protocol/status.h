/*
 * Defines plain value records for the daemon's self-description, most of them with a field table
 * that generic code can walk, and a feature enum with its texts. DaemonReady embeds a full Status,
 * so one ready line also carries the first status. Optional members keep "not reported" apart from
 * false, zero or an empty list, and code that reads them has to choose its own fallback, as
 * looksForNearby() does. The records hold no link to the daemon and change just when their owner
 * assigns to them.
 */
#pragma once
// What the daemon reports about itself: its status, its activity summary, the ready line,
// its cryptography and the optional abilities an older daemon may lack.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/kit/protocol/raw_values.h"
#include "app/kit/protocol/record_fields.h"

namespace marn::kit::protocol {

// The members up to lanVisible and discoveryActive have plain defaults, so a default Status cannot
// be told from a report of empty texts and zeros by looking at those members.
struct Status {
  std::string coreVersion{};
  std::string deviceId{};
  std::string fingerprint{};
  std::string shortId{};
  std::string deviceName{};
  std::string os{};
  std::string keyStore{};
  std::int64_t listenPort = 0;
  std::vector<std::string> listenAddresses{};
  bool lanVisible = false;
  bool discoveryActive = false;
  // Optional, so its absence is distinct from an error with an empty text; discoveryActive is a
  // separate member, and nothing here derives one from the other.
  std::optional<std::string> discoveryError{};
  std::optional<std::int64_t> pairingOpenSecs{};
  // When present it wins over lanVisible in looksForNearby(): false with lanVisible true gives
  // false. When absent, lanVisible true gives true. Read it through that method unless the
  // difference between unreported and false matters.
  std::optional<bool> lanBrowse{};
  std::optional<bool> discoveryAnnouncing{};
  std::optional<bool> discoveryBrowsing{};

  // A daemon that does not report lanBrowse looks for nearby devices exactly when it
  // announces itself.
  bool looksForNearby() const { return lanBrowse.value_or(lanVisible); }

  // Compares every member, including the order of listenAddresses, so the same addresses in
  // another order make two statuses unequal.
  bool operator==(const Status&) const = default;
  // The names here become the JSON keys in detail::put, and the pointers tell it which member to
  // read. A member added above needs its entry here as well, or it will be compared but not
  // written.
  static constexpr auto fields() {
    return std::tuple{field("coreVersion", &Status::coreVersion),
                      field("deviceId", &Status::deviceId),
                      field("fingerprint", &Status::fingerprint),
                      field("shortId", &Status::shortId),
                      field("deviceName", &Status::deviceName),
                      field("os", &Status::os),
                      field("keyStore", &Status::keyStore),
                      field("listenPort", &Status::listenPort),
                      field("listenAddresses", &Status::listenAddresses),
                      field("lanVisible", &Status::lanVisible),
                      field("discoveryActive", &Status::discoveryActive),
                      field("discoveryError", &Status::discoveryError),
                      field("pairingOpenSecs", &Status::pairingOpenSecs),
                      field("lanBrowse", &Status::lanBrowse),
                      field("discoveryAnnouncing", &Status::discoveryAnnouncing),
                      field("discoveryBrowsing", &Status::discoveryBrowsing)};
  }
};

struct Activity {
  // Kept as text, so a state that the application does not know survives unchanged. A default
  // Activity has it empty, which is not the same as "idle".
  std::string state{};
  std::int64_t sending = 0;
  std::int64_t receiving = 0;
  std::int64_t offersWaiting = 0;
  std::int64_t pairingsWaiting = 0;
  std::int64_t queued = 0;
  std::int64_t needsAttention = 0;
  // Separate from sending and receiving: those fall back to 0, while these stay absent when
  // nothing was reported, so a reader can tell "none active" from "not known".
  std::optional<std::int64_t> activeSending{};
  std::optional<std::int64_t> activeReceiving{};
  std::optional<bool> keepAwake{};

  // The activity before the daemon reports one.
  static Activity idle() {
    // The counters already start at 0 and the optional members absent, so the state is all that
    // needs setting. The result therefore differs from a default Activity in that one member.
    Activity a{};
    a.state = "idle";
    return a;
  }

  bool operator==(const Activity&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("state", &Activity::state),
                      field("sending", &Activity::sending),
                      field("receiving", &Activity::receiving),
                      field("offersWaiting", &Activity::offersWaiting),
                      field("pairingsWaiting", &Activity::pairingsWaiting),
                      field("queued", &Activity::queued),
                      field("needsAttention", &Activity::needsAttention),
                      field("activeSending", &Activity::activeSending),
                      field("activeReceiving", &Activity::activeReceiving),
                      field("keepAwake", &Activity::keepAwake)};
  }
};

// The daemon's ready line; its "t" member is ignored.
struct DaemonReady {
  // Starts at 0, so a default DaemonReady does not carry a protocol number that was ever reported.
  std::int64_t protocol = 0;
  // Also present inside status; the two are independent members, and nothing here keeps them
  // equal.
  std::string coreVersion{};
  bool identityCreated = false;
  // Absent is not the same as false: identityCreated has a plain default, but this one records
  // whether the member was there at all.
  std::optional<bool> identityReset{};
  Status status{};

  bool operator==(const DaemonReady&) const = default;
  // The status entry points at a record with its own table, so a walk recurses into it and writes
  // a nested object under "status".
  static constexpr auto fields() {
    return std::tuple{field("protocol", &DaemonReady::protocol), field("coreVersion", &DaemonReady::coreVersion),
                      field("identityCreated", &DaemonReady::identityCreated),
                      field("identityReset", &DaemonReady::identityReset), field("status", &DaemonReady::status)};
  }
};

// Each member is optional, so a default CryptoInfo is written as an empty object. A list that is
// present but empty is written as an empty array, which keeps "none" apart from "not reported".
struct CryptoInfo {
  std::optional<std::string> tls{};
  std::optional<std::string> identityKeys{};
  std::optional<std::vector<std::string>> cipherSuites{};
  std::optional<std::vector<std::string>> keyExchangeGroups{};
  std::optional<std::string> hash{};

  bool operator==(const CryptoInfo&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("tls", &CryptoInfo::tls), field("identityKeys", &CryptoInfo::identityKeys),
                      field("cipherSuites", &CryptoInfo::cipherSuites),
                      field("keyExchangeGroups", &CryptoInfo::keyExchangeGroups), field("hash", &CryptoInfo::hash)};
  }
};

// An optional ability of the daemon; its text is the case name.
enum class MarnFeature { text, receivePolicy, guest, historyStore, portMapping };

// The texts stand in the order of the enumerators, and position is the only thing that ties the
// two together. When adding a case, put both at the same place and raise the array size: too many
// texts do not compile, while too few leave an empty text at the end.
template <>
struct RawValues<MarnFeature> {
  static constexpr std::array<std::string_view, 5> texts{"text", "receivePolicy", "guest", "historyStore",
                                                         "portMapping"};
};

}  // namespace marn::kit::protocol
