/*
 * Holds two views of the same settings: Settings is a full snapshot with a field table, and
 * SettingsChange is a sparse edit that parameters() turns into request members. In the snapshot an
 * empty optional means that no value was reported, while in the change it means that the setting
 * stays as it is. Clearable adds a third state for settings that can also be reset with null. The
 * change has no field table, because its keys are written out in parameters().
 */
#pragma once
// The daemon's settings as the application reads them, and a partial change of them that
// becomes the parameters of one "update_settings" request.
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "app/kit/protocol/record_fields.h"

namespace marn::kit::protocol {

// Plain members are written to JSON even at their defaults, while optional ones are left out when
// absent. downloadDirIsDefault and reflectorAddress have no counterpart in SettingsChange, so a
// change cannot carry them.
struct Settings {
  std::string deviceName{};
  std::int64_t listenPort = 0;
  bool lanVisible = false;
  std::optional<std::string> downloadDir{};
  std::optional<bool> downloadDirIsDefault{};
  std::string collisionRule{};
  std::int64_t approvalWindowSecs = 0;
  std::optional<std::string> queueRetention{};
  std::optional<std::string> checkInterval{};
  std::optional<bool> pairingServiceEnabled{};
  // Absent and empty both count as no address in hasPairingService(), which does not look at
  // pairingServiceEnabled.
  std::optional<std::string> pairingServiceUrl{};
  std::optional<std::string> reflectorAddress{};
  std::optional<bool> internetReachable{};
  std::optional<bool> lanBrowse{};
  std::optional<bool> preserveMtime{};
  std::optional<std::int64_t> sendLimitBps{};
  std::optional<std::int64_t> receiveLimitBps{};
  std::optional<std::int64_t> maxParallelTransfers{};
  std::optional<bool> keepPartialOnCancel{};
  std::optional<bool> portMappingEnabled{};
  std::optional<bool> askBeforeReceiving{};
  std::optional<bool> autoAcceptTrusted{};
  std::optional<bool> autoAcceptText{};
  std::optional<bool> openFolderAfterReceive{};
  std::optional<std::int64_t> autoAcceptMaxBytes{};
  std::optional<std::int64_t> autoAcceptBudgetBytes{};
  std::optional<std::string> historyRetention{};

  // An address is set; whether the service is switched on is another matter.
  bool hasPairingService() const { return pairingServiceUrl && !pairingServiceUrl->empty(); }

  // An absent optional differs from a present false or 0, so a snapshot that lacks lanBrowse is
  // unequal to one that reports it as false.
  bool operator==(const Settings&) const = default;
  // The table decides which members a walk such as detail::put sees. A member missing here would
  // still count in the comparison above but would silently drop out of the written JSON. This is a
  // function, so its body may name members of a class that is still being defined.
  static constexpr auto fields() {
    return std::tuple{field("deviceName", &Settings::deviceName),
                      field("listenPort", &Settings::listenPort),
                      field("lanVisible", &Settings::lanVisible),
                      field("downloadDir", &Settings::downloadDir),
                      field("downloadDirIsDefault", &Settings::downloadDirIsDefault),
                      field("collisionRule", &Settings::collisionRule),
                      field("approvalWindowSecs", &Settings::approvalWindowSecs),
                      field("queueRetention", &Settings::queueRetention),
                      field("checkInterval", &Settings::checkInterval),
                      field("pairingServiceEnabled", &Settings::pairingServiceEnabled),
                      field("pairingServiceUrl", &Settings::pairingServiceUrl),
                      field("reflectorAddress", &Settings::reflectorAddress),
                      field("internetReachable", &Settings::internetReachable),
                      field("lanBrowse", &Settings::lanBrowse),
                      field("preserveMtime", &Settings::preserveMtime),
                      field("sendLimitBps", &Settings::sendLimitBps),
                      field("receiveLimitBps", &Settings::receiveLimitBps),
                      field("maxParallelTransfers", &Settings::maxParallelTransfers),
                      field("keepPartialOnCancel", &Settings::keepPartialOnCancel),
                      field("portMappingEnabled", &Settings::portMappingEnabled),
                      field("askBeforeReceiving", &Settings::askBeforeReceiving),
                      field("autoAcceptTrusted", &Settings::autoAcceptTrusted),
                      field("autoAcceptText", &Settings::autoAcceptText),
                      field("openFolderAfterReceive", &Settings::openFolderAfterReceive),
                      field("autoAcceptMaxBytes", &Settings::autoAcceptMaxBytes),
                      field("autoAcceptBudgetBytes", &Settings::autoAcceptBudgetBytes),
                      field("historyRetention", &Settings::historyRetention)};
  }
};

// A setting that a change leaves alone (the default), clears (sent as null) or sets.
template <typename T>
class Clearable {
public:
  // Leaves the outer optional empty, which is the unchanged state.
  Clearable() = default;
  // Implicit, so a member can be assigned directly: sendLimitBps = 0 stores a new value of 0,
  // which is neither cleared nor unchanged. The constraint limits it to arguments that can build a
  // T. The first in_place fills the outer optional and the second builds the T inside the inner
  // one.
  template <typename U>
  requires std::constructible_from<T, U&&> Clearable(U&& value)
      : change_(std::in_place, std::in_place, std::forward<U>(value)) {}
  static Clearable cleared() {
    Clearable c{};
    // Fills the outer optional with an empty inner one. Assigning std::nullopt to change_ instead
    // would empty the outer one and turn the clear into no change.
    c.change_.emplace();
    return c;
  }

  // Must be tested before change(), which dereferences the outer optional unchecked; doing that on
  // an unchanged setting is undefined behaviour.
  bool isUnchanged() const { return !change_.has_value(); }
  // The new value, absent when the setting is cleared; only for a changed setting.
  const std::optional<T>& change() const { return *change_; }

  // Compares both levels, so unchanged, cleared and set are three different values.
  bool operator==(const Clearable&) const = default;

private:
  // The outer level says whether the setting is touched, the inner one whether it gets a value.
  // Empty outer is unchanged, an empty inner inside a filled outer is cleared, and both filled is
  // a new value.
  std::optional<std::optional<T>> change_{};
};

// Every member leaves its setting unchanged unless it is set.
struct SettingsChange {
  // Members of type std::optional can be set or left alone, but have no way to ask for null; the
  // Clearable members have all three choices.
  std::optional<std::string> deviceName{};
  std::optional<bool> lanVisible{};
  std::optional<std::int64_t> listenPort{};
  std::optional<std::int64_t> approvalWindowSecs{};
  Clearable<std::string> downloadDir{};
  std::optional<std::string> queueRetention{};
  std::optional<std::string> checkInterval{};
  std::optional<bool> pairingServiceEnabled{};
  Clearable<std::string> pairingServiceUrl{};
  std::optional<bool> internetReachable{};
  // Needs three states beyond true: false is sent as false, cleared as null, and unchanged is not
  // sent.
  Clearable<bool> lanBrowse{};
  std::optional<std::string> collisionRule{};
  std::optional<bool> preserveMtime{};
  Clearable<std::int64_t> sendLimitBps{};
  Clearable<std::int64_t> receiveLimitBps{};
  std::optional<std::int64_t> maxParallelTransfers{};
  std::optional<bool> keepPartialOnCancel{};
  std::optional<bool> portMappingEnabled{};
  std::optional<std::string> historyRetention{};
  std::optional<bool> askBeforeReceiving{};
  std::optional<bool> autoAcceptTrusted{};
  std::optional<bool> autoAcceptText{};
  std::optional<bool> openFolderAfterReceive{};
  Clearable<std::int64_t> autoAcceptMaxBytes{};
  Clearable<std::int64_t> autoAcceptBudgetBytes{};
  // The user agreed that switching the history off deletes it; sent only when true.
  bool historyClearConfirmed = false;

  // The "update_settings" parameters: one member per setting that the change sets. Texts
  // pass unchanged; the daemon validates them.
  JSONValue::Object parameters() const;

  // The confirmation flag counts too: a change with nothing but historyClearConfirmed set differs
  // from a default one and still produces one parameter.
  bool operator==(const SettingsChange&) const = default;
};

}  // namespace marn::kit::protocol
