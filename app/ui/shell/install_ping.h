#pragma once
// The installation count's message and what goes into it: an identifier derived one-way
// from the machine id (never the id itself), the UTC day, the system's version.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/ui/shell/web_client.h"

namespace marn::ui::shell::InstallPing {

inline constexpr const char* endpoint = "/api/v1/installs";

// The body: five JSON strings.
std::string body(const std::string& install, const std::string& version, const std::string& os);
// Sends the count: a POST of the body whose only header of its own is its Content-Type, within
// 15 seconds. Accepted exactly when the answer is 204.
void post(const WebSend& send, std::string body, std::function<void(bool accepted)> done);

// /etc/machine-id, else /var/lib/dbus/machine-id; none when neither can be read.
std::optional<std::string> machineID();
// The identifier made from a machine id (case and surrounding white space do not matter),
// in the layout of a random UUID; none for an empty id.
std::optional<std::string> installationID(std::string_view machine);
// "%04d-%02d-%02d" of the date in UTC.
std::string day(std::chrono::system_clock::time_point date);
// VERSION_ID of /etc/os-release (else /usr/lib/os-release); empty when there is none.
std::string systemVersion();

}  // namespace marn::ui::shell::InstallPing
