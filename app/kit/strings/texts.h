#pragma once
// The short texts made from the daemon's records and codes, and the address lists the
// user types.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/kit/protocol/marn_error.h"
#include "app/kit/protocol/transfers.h"

namespace marn::kit::strings {

struct Texts {
  // The pieces as typed, or no value when the text is blank or any piece is refused.
  static std::optional<std::vector<std::string>> addresses(std::string_view typed);
  static bool isLocal(std::string_view address);
  // Whether the name's extension, in any case, is one of the image extensions.
  static bool isImageName(std::string_view name);

  static std::string bytes(std::int64_t count);
  static std::string speed(double bytesPerSecond);
  static std::string duration(double seconds);
  static std::optional<std::string> date(std::optional<double> unixSeconds);
  static std::optional<std::string> day(std::optional<double> unixSeconds);

  static std::string progress(const protocol::TransferInfo& transfer);
  // "to Anna" or "from Anna", the name isolated as every outside text inside a sentence.
  static std::string direction(const protocol::TransferInfo& transfer);
  // The device's name and `item` (the file or folder) stand isolated in these texts;
  // `item` names the file or folder in the texts of the two failure states.
  static std::string state(const protocol::TransferInfo& transfer, std::string_view item);
  static std::optional<std::string> waitingReason(const protocol::TransferInfo& transfer);
  static std::optional<std::string> nextCheck(const protocol::TransferInfo& transfer);
  // The daemon's message is never shown.
  static std::string error(const std::optional<protocol::MarnError>& error, std::string_view device,
                           std::string_view item, bool receiving);

  static std::string system(std::string_view code);
  static std::string symbol(std::string_view systemCode);
};

}  // namespace marn::kit::strings
