/*
 * Checks the history filter on its own, then the query made from it. isActive compares the fields
 * as they stand, while historyQuery trims the search and turns the period into a start time. The
 * same filter can therefore be active and still add no parameter beyond the limit. The current
 * time is passed in, which keeps the expected times fixed.
 */
#include "app/kit/strings/history_filter.h"

#include <gtest/gtest.h>

namespace marn::kit::strings {
namespace {

// 2023-11-14 22:13:20 UTC; the suite runs in UTC.
constexpr double kNow = 1'700'000'000.0;

TEST(HistoryFilter, ActiveWhenAnyFieldDiffers) {
  EXPECT_FALSE(HistoryFilter{}.isActive());
  HistoryFilter filter;
  filter.period = HistoryFilter::Period::week;
  EXPECT_TRUE(filter.isActive());
  filter.period = HistoryFilter::Period::all;
  EXPECT_FALSE(filter.isActive());
  // A lone space counts as active here, although historyQuery drops a search made of blanks.
  filter.search = " ";
  EXPECT_TRUE(filter.isActive());
  filter.search.clear();
  // An empty device is still a set one. Clearing the field takes reset(), not an empty string.
  filter.device = "";
  EXPECT_TRUE(filter.isActive());
  filter.device.reset();
  filter.category = "images";
  EXPECT_TRUE(filter.isActive());
  filter.category.reset();
  filter.status = HistoryFilter::Status::failed;
  filter.direction = HistoryFilter::Direction::receive;
  EXPECT_TRUE(filter.isActive());
  filter.status = HistoryFilter::Status::all;
  filter.direction = HistoryFilter::Direction::all;
  EXPECT_FALSE(filter.isActive());
}

TEST(HistoryFilter, RawTextsAreExact) {
  EXPECT_EQ(protocol::fromRawValue<HistoryFilter::Status>("completed"), HistoryFilter::Status::completed);
  // Raw texts match without folding case or trimming, so "Completed" and " week" give nullopt.
  EXPECT_EQ(protocol::fromRawValue<HistoryFilter::Status>("Completed"), std::nullopt);
  EXPECT_EQ(protocol::fromRawValue<HistoryFilter::Direction>("receive"), HistoryFilter::Direction::receive);
  EXPECT_EQ(protocol::fromRawValue<HistoryFilter::Period>(" week"), std::nullopt);
  EXPECT_EQ(protocol::allCases<HistoryFilter::Period>().size(), 4u);
  EXPECT_EQ(protocol::rawValue(HistoryFilter::Period::month), "month");
  EXPECT_EQ(HistoryFilter::categories.front(), "images");
  EXPECT_EQ(HistoryFilter::categories.back(), "links");
}

TEST(HistoryFilterQuery, FromFilterToParameters) {
  HistoryFilter filter;
  // Nothing is left after trimming, so no query parameter is sent and the limit stands alone.
  filter.search = " \t ";
  auto parameters = historyQuery(filter, kNow).parameters();
  EXPECT_EQ(parameters, (protocol::JSONValue::Object{{"limit", 500}}));

  // The leading tab and space go. At the end the line break stops the trimming, so the space
  // before it stays as well.
  filter.search = "\t report 2023 \n";
  filter.device = "dev1";
  filter.status = HistoryFilter::Status::cancelled;
  filter.direction = HistoryFilter::Direction::send;
  // Unlike a blank search, an empty category is sent as it is, because the field is set.
  filter.category = "";
  filter.period = HistoryFilter::Period::month;
  auto query = historyQuery(filter, kNow);
  // Line breaks are not in the trimmed set: only spaces and tabs go.
  EXPECT_EQ(query.query, "report 2023 \n");
  // A month is 30 days of 86'400 seconds, 2'592'000, which gives 1'697'408'000 below.
  EXPECT_EQ(query.since, kNow - 2'592'000);
  EXPECT_EQ(query.parameters(), (protocol::JSONValue::Object{{"limit", 500},
                                                             {"query", "report 2023 \n"},
                                                             {"direction", "send"},
                                                             {"device_id", "dev1"},
                                                             {"status", "cancelled"},
                                                             {"category", ""},
                                                             {"since", 1'697'408'000}}));
}

TEST(HistoryFilterQuery, PeriodsStartAtMidnightOrDaysBack) {
  EXPECT_EQ(historySince(HistoryFilter::Period::all, kNow), std::nullopt);
  // kNow is 22:13:20, or 80'000 seconds into the day, so midnight is 1'699'920'000. This relies on
  // the time zone being UTC.
  EXPECT_EQ(historySince(HistoryFilter::Period::today, kNow), 1'699'920'000.0);
  // A week is 7 * 86'400 = 604'800 seconds back from now, not from midnight.
  EXPECT_EQ(historySince(HistoryFilter::Period::week, kNow), kNow - 604'800);
  // The half second survives, so the start time is not rounded.
  EXPECT_EQ(historySince(HistoryFilter::Period::month, kNow + 0.5), kNow + 0.5 - 2'592'000);
}

}  // namespace
}  // namespace marn::kit::strings
