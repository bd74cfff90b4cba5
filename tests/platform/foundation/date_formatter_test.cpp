// Date texts by pattern on ICU: writing and strict reading in a pinned zone.
#include "platform/foundation/date_formatter.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/foundation/calendar.h"

namespace {

class DateFormatterTest : public testing::Test {
 protected:
  void SetUp() override {
    // Pinning the zone and the en_US_POSIX locale makes the texts independent of the machine;
    // formatters made in the tests take the current calendar's zone.
    ns::Calendar::setTimeZoneForTesting("Asia/Shanghai");
    ns::Calendar::setLocaleForTesting("en_US_POSIX");
  }
  void TearDown() override {
    ns::Calendar::setTimeZoneForTesting(std::nullopt);
    ns::Calendar::setLocaleForTesting(std::nullopt);
  }
};

// 2015-03-04 10:20:30 in Shanghai (UTC+8).
constexpr double kMoment = 1425435630;

TEST_F(DateFormatterTest, WritesInTheCurrentZone) {
  auto f = ns::DateFormatter::withFormat("yyyy-MM-dd HH:mm:ss");
  EXPECT_EQ(f->timeZoneIdentifier(), "Asia/Shanghai");
  EXPECT_EQ(f->stringFromDate(*ns::Date::fromUnix(kMoment)), "2015-03-04 10:20:30");
  // The formatter's own zone can differ from the current one: UTC shows the same instant eight
  // hours earlier.
  f->setTimeZoneIdentifier("UTC");
  EXPECT_EQ(f->stringFromDate(*ns::Date::fromUnix(kMoment)), "2015-03-04 02:20:30");
  f->setDateFormat("yyyy-MM-dd");
  EXPECT_EQ(f->stringFromDate(*ns::Date::fromUnix(kMoment)), "2015-03-04");
}

TEST_F(DateFormatterTest, ReadsOnlyWholeMatchingTexts) {
  auto datetime = ns::DateFormatter::withFormat("yyyy-MM-dd HH:mm:ss");
  auto d = datetime->dateFromString("2015-03-04 10:20:30");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->timeIntervalSince1970(), kMoment);

  auto date = ns::DateFormatter::withFormat("yyyy-MM-dd");
  struct Case {
    const char* text;
    bool reads;
  };
  // Reading is strict: extra text, a short text, 30 February and month 13 are refused rather than
  // rolled over, and so is empty input.
  for (const Case& c : {Case{"2015-03-04", true}, Case{"2015-03-04 10:20:30", false}, Case{"2015-02-30", false},
                        Case{"2015-13-01", false}, Case{"", false}, Case{"hello", false}, Case{"2015-03", false}})
    EXPECT_EQ(date->dateFromString(c.text) != nullptr, c.reads) << c.text;
  // A text missing the time part does not match the full date-time pattern.
  EXPECT_FALSE(datetime->dateFromString("2015-03-04"));
}

TEST_F(DateFormatterTest, NonFiniteDatesHaveNoText) {
  auto f = ns::DateFormatter::withFormat("yyyy");
  EXPECT_FALSE(f->stringFromDate(ns::Date(std::numeric_limits<double>::quiet_NaN())));
  EXPECT_FALSE(f->stringFromDate(ns::Date(std::numeric_limits<double>::infinity())));
  // A finite value this large also gives no text, like NaN and infinity.
  EXPECT_FALSE(f->stringFromDate(ns::Date(1e300)));
}

}  // namespace
