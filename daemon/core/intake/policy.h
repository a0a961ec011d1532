#pragma once
// Whether an offer from another device may be accepted without the user: into which
// folder, as a text, or held for the user with the reason the application shows.
// Pure: no input or output.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "daemon/core/identity/trust_store.h"
#include "daemon/core/records/transfer.h"
#include "daemon/core/store/settings.h"

namespace marn::intake {

struct ReceiveDecision {
  enum class Kind : std::uint8_t { accept, accept_text, ask };

  Kind kind = Kind::ask;
  std::filesystem::path folder;                            // accept: where the items go (absolute)
  records::AskReason reason = records::AskReason::policy;  // ask: why the user decides

  static ReceiveDecision accept(std::filesystem::path folder) {
    return {Kind::accept, std::move(folder), records::AskReason::policy};
  }
  static ReceiveDecision accept_text() { return {Kind::accept_text, {}, records::AskReason::policy}; }
  static ReceiveDecision ask(records::AskReason why) { return {Kind::ask, {}, why}; }

  bool operator==(const ReceiveDecision&) const = default;
};

// `used`: bytes accepted automatically within the last 24 hours (AutoBudget::used); texts
// are decided with 0.
ReceiveDecision decide(const store::Settings& settings, const identity::TrustedDevice& device, bool guest, bool is_text,
                       std::uint64_t size, std::uint64_t used);

// The device's own receiving folder, else the settings' download folder.
std::optional<std::filesystem::path> receive_dir(const store::Settings& settings,
                                                 const identity::TrustedDevice& device);

}  // namespace marn::intake
