/*
 * Turns the choices of the history view into a daemon query, and sorts file names into categories
 * by extension. historyQuery leaves a field unset where the choice is all, and takes the start
 * time from historySince, which asks ICU's calendar for today and subtracts a fixed span for week
 * and month. Times are Unix seconds, and `now` comes from the caller. extensionCategory works
 * apart from the query.
 */
#include "app/kit/strings/history_filter.h"

#include <unicode/calendar.h>

#include <memory>
#include <span>

#include "app/kit/strings/unicode.h"

namespace marn::kit::strings {
namespace {

constexpr double kWeekSeconds = 604'800;
constexpr double kMonthSeconds = 2'592'000;

std::optional<double> startOfDay(double now) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(status));
  if (U_FAILURE(status)) return std::nullopt;
  // Where midnight comes twice (clocks set back from 01:00), the day starts at the first;
  // where it never comes (clocks set forward at 00:00), at the first moment after the gap.
  calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
  calendar->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
  // ICU counts in milliseconds, hence the factor here and the division on return.
  calendar->setTime(now * 1000.0, status);
  // The date stays as setTime left it, so clearing the four clock fields gives the start of that
  // same day. The wall-time options must be set before getTime, which resolves the fields.
  for (auto field : {UCAL_HOUR_OF_DAY, UCAL_MINUTE, UCAL_SECOND, UCAL_MILLISECOND}) calendar->set(field, 0);
  auto start = calendar->getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return start / 1000.0;
}

constexpr std::string_view kImages[] = {"png", "jpg", "jpeg", "heic", "gif", "tiff", "webp", "bmp"};
constexpr std::string_view kDocuments[] = {"pdf", "txt",   "doc",     "docx", "xls", "xlsx", "key",
                                           "pages", "numbers", "ppt", "pptx", "md", "rtf"};
constexpr std::string_view kAudio[] = {"mp3", "m4a", "wav", "aiff", "flac", "ogg"};
constexpr std::string_view kVideo[] = {"mov", "mp4", "m4v", "mkv", "avi", "webm"};

struct ExtensionList {
  std::string_view category;
  std::span<const std::string_view> extensions;
};

// Tried in this order; the first list that holds the extension names the category.
constexpr ExtensionList kExtensionLists[] = {
    {"images", kImages}, {"documents", kDocuments}, {"audio", kAudio}, {"video", kVideo}};

}  // namespace

std::string lowerExtension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension.
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string out(name.substr(dot + 1));
  // Changes ASCII letters only, so the result does not depend on the locale and other UTF-8 bytes
  // pass unchanged.
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// "Photo.JPG" becomes "jpg" and gives "images". "notes." has an empty extension and "a.tar.gz"
// gives "gz", which is in no list, so both have no category.
std::optional<std::string_view> extensionCategory(std::string_view name) {
  const std::string extension = lowerExtension(name);
  if (extension.empty()) return std::nullopt;
  for (const ExtensionList& list : kExtensionLists) {
    for (std::string_view e : list.extensions) {
      if (e == extension) return list.category;
    }
  }
  return std::nullopt;
}

std::optional<double> historySince(HistoryFilter::Period period, double now) {
  switch (period) {
    case HistoryFilter::Period::today: return startOfDay(now);
    case HistoryFilter::Period::week: return now - kWeekSeconds;
    case HistoryFilter::Period::month: return now - kMonthSeconds;
    case HistoryFilter::Period::all: break;
  }
  return std::nullopt;
}

protocol::HistoryQuery historyQuery(const HistoryFilter& filter, double now) {
  protocol::HistoryQuery query;
  // A search of whitespace alone is empty after trimming and sets no query text.
  auto search = unicode::trim(filter.search, unicode::isWhitespace);
  if (!search.empty()) query.query = std::string(search);
  if (filter.direction != HistoryFilter::Direction::all)
    query.direction = std::string(protocol::rawValue(filter.direction));
  query.deviceId = filter.device;
  if (filter.status != HistoryFilter::Status::all) query.status = std::string(protocol::rawValue(filter.status));
  query.category = filter.category;
  query.since = historySince(filter.period, now);
  query.limit = 500;
  return query;
}

}  // namespace marn::kit::strings
