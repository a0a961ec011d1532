#include "app/kit/strings/history_filter.h"

#include <unicode/calendar.h>

#include <memory>

#include "app/kit/strings/unicode.h"

namespace marn::kit {
namespace {

constexpr double kWeekSeconds = 604'800;
constexpr double kMonthSeconds = 2'592'000;

std::optional<double> startOfDay(double now) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(status));
  if (U_FAILURE(status)) return std::nullopt;
  calendar->setTime(now * 1000.0, status);
  for (auto field : {UCAL_HOUR_OF_DAY, UCAL_MINUTE, UCAL_SECOND, UCAL_MILLISECOND}) calendar->set(field, 0);
  auto start = calendar->getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return start / 1000.0;
}

}  // namespace

std::optional<double> historySince(HistoryFilter::Period period, double now) {
  switch (period) {
    case HistoryFilter::Period::today: return startOfDay(now);
    case HistoryFilter::Period::week: return now - kWeekSeconds;
    case HistoryFilter::Period::month: return now - kMonthSeconds;
    case HistoryFilter::Period::all: break;
  }
  return std::nullopt;
}

HistoryQuery historyQuery(const HistoryFilter& filter, double now) {
  HistoryQuery query;
  auto search = unicode::trim(filter.search, unicode::isWhitespace);
  if (!search.empty()) query.query = std::string(search);
  if (filter.direction != HistoryFilter::Direction::all) query.direction = std::string(rawValue(filter.direction));
  query.deviceId = filter.device;
  if (filter.status != HistoryFilter::Status::all) query.status = std::string(rawValue(filter.status));
  query.category = filter.category;
  query.since = historySince(filter.period, now);
  query.limit = 500;
  return query;
}

}  // namespace marn::kit
