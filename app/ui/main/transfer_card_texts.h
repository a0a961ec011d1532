#pragma once
// What a transfer card shows beside its state lines and buttons: the device line, which
// optional parts are present, and the summary of a job sent to several devices.
#include <optional>
#include <string>
#include <vector>

#include "app/kit/protocol/transfers.h"

namespace marn::ui::main {

// "to Anna · Local direct · 1 of 2 delivered", the name isolated; `delivered` is the
// model's delivered count.
std::string deviceLine(const kit::protocol::TransferInfo& transfer, const std::optional<std::string>& delivered);
// "to 2 devices · 1 of 2 delivered".
std::string groupSummary(const std::vector<kit::protocol::TransferInfo>& transfers, const std::optional<std::string>& delivered);

// The detail line shows once a transfer settled.
bool showsDetail(const kit::protocol::TransferInfo& transfer);
// A completed text that carries its text offers the text's actions.
bool showsTextActions(const kit::protocol::TransferInfo& transfer);
// A completed received file offers to open and show what was saved.
bool showsReceivedActions(const kit::protocol::TransferInfo& transfer);
// A group offers "Cancel for All Devices" while one of its transfers has not settled.
bool showsCancelAll(const std::vector<kit::protocol::TransferInfo>& transfers);

}  // namespace marn::ui::main
