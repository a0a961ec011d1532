#pragma once
// What the detail of one paired device shows, worked out from its record and the model's
// facts, so that the page and its tests share one reading.
#include <optional>
#include <string>
#include <vector>

#include "app/kit/protocol/devices.h"
#include "app/kit/strings/connection.h"

namespace marn::ui::main {

enum class DetailRowKind { system, fingerprint, status, lastConnected, pairedOn, waiting, receivePolicy, receiveFolder };

// The rows of the details group, top to bottom. A changed identity keeps only the rows that
// describe the device; the status row needs a connection, the folder row the daemon's
// receive-policy feature.
std::vector<DetailRowKind> detailRows(const kit::protocol::TrustedDevice& device, std::optional<kit::strings::Connection> connection,
                                      bool receivePolicyFeature);

// The device's name, isolated, followed by ", identity changed" when its identity changed;
// shown as it stands.
std::string deviceTitle(const kit::protocol::TrustedDevice& device);

// What the state line of a paired device says beside its connection mark, in the detail and
// in the list: the other's refusal when it no longer trusts this computer, else how it is
// reached; with neither, no title and no help.
struct DeviceState {
  std::optional<std::string> title;
  std::optional<std::string> help;
  bool operator==(const DeviceState&) const = default;
};
DeviceState deviceState(std::optional<kit::strings::Connection> connection, bool refused);

// The Status row: the other's refusal, else the connection's title, and since when when it is
// direct and the device was reached before.
std::string statusValue(kit::strings::Connection connection, std::optional<double> lastConnectedAt, bool refused);

struct PolicyOption {
  std::string value;
  std::string title;
  bool operator==(const PolicyOption&) const = default;
};

// "As in Settings" only where the daemon keeps a policy per device.
std::vector<PolicyOption> receivePolicyOptions(bool receivePolicyFeature);

}  // namespace marn::ui::main
