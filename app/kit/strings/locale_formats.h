#pragma once
// Numbers, durations, dates and lists in the user's locale (ICU's default locale and time
// zone). Doubles from the daemon are brought into range here before any conversion.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace marn::kit::strings::formats {

// NaN reads as 0; values beyond the 64-bit range stop at its ends.
std::int64_t clampToInt64(double value);

// Decimal multiples of 1,000: "1 byte", "512 bytes", "12 kB", "1.5 MB", "2.25 GB".
std::string byteCount(std::int64_t bytes);
// Whole seconds in the largest unit that is not zero, in full words: "1 minute", "3 hours".
std::string duration(std::int64_t seconds);
// Unix seconds: the abbreviated date with the short time, the date alone, the time alone.
std::string dateAndTime(double unixSeconds);
std::string day(double unixSeconds);
std::string time(double unixSeconds);
// "a, b, and c" in English.
std::string andList(std::span<const std::string> items);

}  // namespace marn::kit::strings::formats
