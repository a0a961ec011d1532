/*
 * Writes sizes, durations, times and lists in the form of ICU's default locale. byteCount and
 * duration pick a unit and leave the wording to withUnit; the three date functions go through
 * formatDate. Both helpers keep formatters in per-thread maps whose keys begin with the current
 * locale and time zone, so a change of either leads to a new formatter instead of a stale one.
 * andList builds its formatter on each call.
 */
#include "app/kit/strings/locale_formats.h"

#include <unicode/datefmt.h>
#include <unicode/listformatter.h>
#include <unicode/measunit.h>
#include <unicode/numberformatter.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <vector>

namespace marn::kit::strings::formats {
namespace {

// Unix seconds of 0001-01-01 and 9999-12-31: every time outside is shown at these ends.
constexpr double kEarliestSeconds = -62'135'596'800.0;
constexpr double kLatestSeconds = 253'402'300'799.0;

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Building a formatter costs far more than formatting with it, and views format on every
// progress step: each thread keeps the ones it built, for the locale and time zone they were
// built for.
std::string defaultsKey() {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
  icu::UnicodeString zoneID;
  if (zone) zone->getID(zoneID);
  return std::string(icu::Locale::getDefault().getName()) + "|" + utf8(zoneID);
}

// Calls `make` only for a new key. The key must name everything `make` depends on, or a formatter
// of another kind comes back. The map stays the owner, and a null result is stored and returned
// like any other, so a caller whose `make` can fail must check.
template <class Formatter>
Formatter* kept(std::map<std::string, std::unique_ptr<Formatter>>& formatters, const std::string& key,
                const std::function<std::unique_ptr<Formatter>()>& make) {
  auto found = formatters.find(key);
  if (found == formatters.end()) found = formatters.emplace(key, make()).first;
  return found->second.get();
}

std::string withUnit(double value, const icu::MeasureUnit& unit, UNumberUnitWidth width, int fractionDigits) {
  thread_local std::map<std::string, std::unique_ptr<icu::number::LocalizedNumberFormatter>> formatters;
  const std::string key = defaultsKey() + "|" + unit.getType() + "-" + unit.getSubtype() + "|" +
                          std::to_string(static_cast<int>(width)) + "|" + std::to_string(fractionDigits);
  const icu::number::LocalizedNumberFormatter* formatter = kept<icu::number::LocalizedNumberFormatter>(
      formatters, key, [&] {
        return std::make_unique<icu::number::LocalizedNumberFormatter>(
            icu::number::NumberFormatter::withLocale(icu::Locale::getDefault())
                .unit(unit)
                .unitWidth(width)
                .precision(icu::number::Precision::maxFraction(fractionDigits))
                .roundingMode(UNUM_ROUND_HALFEVEN));
      });
  UErrorCode status = U_ZERO_ERROR;
  auto formatted = formatter->formatDouble(value, status);
  auto text = formatted.toString(status);
  if (U_FAILURE(status)) return std::to_string(value);
  return utf8(text);
}

double udate(double unixSeconds) {
  // NaN has to go first, because std::clamp would pass it through. The bounds are in seconds, so
  // they apply before the step to milliseconds.
  if (std::isnan(unixSeconds)) unixSeconds = 0;
  return std::clamp(unixSeconds, kEarliestSeconds, kLatestSeconds) * 1000.0;
}

enum class DateStyle { dateAndTime, day, time };

std::string formatDate(DateStyle style, double unixSeconds) {
  thread_local std::map<std::string, std::unique_ptr<icu::DateFormat>> formatters;
  const std::string key = defaultsKey() + "|" + std::to_string(static_cast<int>(style));
  const icu::DateFormat* format = kept<icu::DateFormat>(formatters, key, [style] {
    switch (style) {
      case DateStyle::dateAndTime:
        return std::unique_ptr<icu::DateFormat>(
            icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort));
      case DateStyle::day: return std::unique_ptr<icu::DateFormat>(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium));
      case DateStyle::time: break;
    }
    return std::unique_ptr<icu::DateFormat>(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort));
  });
  // ICU can fail to create a date formatter; the text is then empty.
  if (!format) return {};
  icu::UnicodeString text;
  format->format(udate(unixSeconds), text);
  return utf8(text);
}

}  // namespace

// Casting a double that does not fit is undefined, so both ends are tested first. -2^63 itself
// fits, hence `<` there but `>=` at the top. Values in range lose their fraction: -2.7 gives -2.
std::int64_t clampToInt64(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; anything at or above it does not fit.
  constexpr double kLimit = 9'223'372'036'854'775'808.0;
  if (value >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (value < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

std::string byteCount(std::int64_t bytes) {
  struct Step {
    double size;
    icu::MeasureUnit unit;
    int fractionDigits;
  };
  const Step steps[] = {
      {1e15, icu::MeasureUnit::getPetabyte(), 2}, {1e12, icu::MeasureUnit::getTerabyte(), 2},
      {1e9, icu::MeasureUnit::getGigabyte(), 2},  {1e6, icu::MeasureUnit::getMegabyte(), 1},
      {1e3, icu::MeasureUnit::getKilobyte(), 0},
  };
  double value = static_cast<double>(bytes);
  // The steps run from large to small and the first one reached wins, so their order matters.
  // 1,500,000 is below 1e9 but reaches 1e6, and is written as 1.5 megabytes. fabs gives negative
  // counts the same units.
  for (const auto& step : steps) {
    if (std::fabs(value) >= step.size) {
      return withUnit(value / step.size, step.unit, UNUM_UNIT_WIDTH_SHORT, step.fractionDigits);
    }
  }
  return withUnit(value, icu::MeasureUnit::getByte(), UNUM_UNIT_WIDTH_FULL_NAME, 0);
}

// Uses a single unit in whole numbers: 90 seconds are 1.5 minutes and read as 2, and 150 seconds
// are 2.5 and also read as 2. Taking fabs of a double also covers the smallest int64, whose
// magnitude no int64 can hold.
std::string duration(std::int64_t seconds) {
  auto whole = static_cast<double>(seconds);
  if (std::fabs(whole) >= 3600) {
    return withUnit(whole / 3600, icu::MeasureUnit::getHour(), UNUM_UNIT_WIDTH_FULL_NAME, 0);
  }
  if (std::fabs(whole) >= 60) {
    return withUnit(whole / 60, icu::MeasureUnit::getMinute(), UNUM_UNIT_WIDTH_FULL_NAME, 0);
  }
  return withUnit(whole, icu::MeasureUnit::getSecond(), UNUM_UNIT_WIDTH_FULL_NAME, 0);
}

std::string dateAndTime(double unixSeconds) { return formatDate(DateStyle::dateAndTime, unixSeconds); }

std::string day(double unixSeconds) { return formatDate(DateStyle::day, unixSeconds); }

std::string time(double unixSeconds) { return formatDate(DateStyle::time, unixSeconds); }

std::string andList(std::span<const std::string> items) {
  std::vector<icu::UnicodeString> texts;
  texts.reserve(items.size());
  for (const auto& item : items) texts.push_back(icu::UnicodeString::fromUTF8(item));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::ListFormatter> list(
      icu::ListFormatter::createInstance(icu::Locale::getDefault(), ULISTFMT_TYPE_AND, ULISTFMT_WIDTH_WIDE, status));
  icu::UnicodeString joined;
  if (list && U_SUCCESS(status)) {
    list->format(texts.data(), static_cast<std::int32_t>(texts.size()), joined, status);
  }
  // Without a working list formatter the items are still all shown, joined by commas and without a
  // word for "and".
  if (!list || U_FAILURE(status)) {
    std::string plain;
    for (const auto& item : items) plain += (plain.empty() ? "" : ", ") + item;
    return plain;
  }
  return utf8(joined);
}

}  // namespace marn::kit::strings::formats
