#pragma once
// Pins ICU's default locale and time zone to US English and UTC for the whole suite, so
// that formatted numbers, dates and lists compare exactly.
#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

namespace marn::kit::strings {

class EnglishLocale : public testing::Environment {
public:
  void SetUp() override {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale::getUS(), status);
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
    ASSERT_TRUE(U_SUCCESS(status));
  }
};

}  // namespace marn::kit::strings
