/*
 * Checks the calendar wrapper against fixed instants built from UTC calendar times: wall-clock
 * components and offsets across daylight-saving changes, which fields a unit mask fills,
 * locale-dependent week rules, building dates from components including skipped and repeated wall
 * times, clamping of infinite and NaN dates, and differences between two dates from the largest
 * unit down. The helpers utcSeconds and utc turn a UTC calendar time into seconds since 1970 and
 * into a Date counted from the reference date. A fixture for Calendar::current resets the test
 * time zone and locale after each test so those process-wide settings do not leak.
 */
#include "platform/foundation/calendar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>

namespace {

using ns::Calendar;
using ns::Date;
using ns::DateComponents;

// Every unit the tests read; components leaves fields outside the mask at kDateComponentUndefined,
// so dropping one here would show up as a mismatch.
constexpr uint64_t kAll = ns::kCalendarUnitYear | ns::kCalendarUnitMonth | ns::kCalendarUnitDay |
                          ns::kCalendarUnitHour | ns::kCalendarUnitMinute | ns::kCalendarUnitSecond |
                          ns::kCalendarUnitWeekday | ns::kCalendarUnitWeekdayOrdinal | ns::kCalendarUnitWeekOfYear;

// A UTC wall-clock time as seconds since 1970.
double utcSeconds(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // timegm reads the fields as UTC and normalises out-of-range ones, where mktime would apply the
  // machine's own zone.
  return static_cast<double>(timegm(&tm));
}
Date utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  // Date counts seconds from the reference date, so the Unix-to-reference offset is subtracted.
  return Date(utcSeconds(y, mo, d, h, mi, s) - Date::kUnixToReference);
}

TEST(CalendarTest, ComponentsFollowTheZoneAcrossDaylightSaving) {
  auto berlin = Calendar::make("Europe/Berlin", "de_DE");
  EXPECT_EQ(berlin->timeZoneIdentifier(), "Europe/Berlin");
  // Clocks went from 02:00 CET to 03:00 CEST at 01:00 UTC on 31 March 2024.
  struct Case {
    Date at;
    int64_t day, hour, minute;
    double offset;
  } cases[] = {
      {utc(2024, 3, 31, 0, 59, 59), 31, 1, 59, 3600},
      {utc(2024, 3, 31, 1, 0, 0), 31, 3, 0, 7200},
      {utc(2024, 3, 30, 23, 30), 31, 0, 30, 3600},
      {utc(2024, 10, 27, 0, 30), 27, 2, 30, 7200},  // the first 02:30 of the fall-back night
      {utc(2024, 10, 27, 1, 30), 27, 2, 30, 3600},  // and the second
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at.description());
    // The third case shows the day follows the zone: 23:30 UTC on 30 March is already 00:30 on the
    // 31st at UTC+1.
    DateComponents got = berlin->components(kAll, c.at);
    EXPECT_EQ(got.day, c.day);
    EXPECT_EQ(got.hour, c.hour);
    EXPECT_EQ(got.minute, c.minute);
    // The offset is the one in force at that instant, 3600 in CET and 7200 in CEST, which tells
    // apart the two identical 02:30 wall times in October.
    EXPECT_EQ(berlin->secondsFromGMT(c.at), c.offset);
  }
}

TEST(CalendarTest, OnlyTheAskedComponentsAreSet) {
  auto cal = Calendar::make("UTC", "en_US");
  DateComponents got = cal->components(ns::kCalendarUnitYear | ns::kCalendarUnitWeekday, utc(2024, 5, 18, 10));
  EXPECT_EQ(got.year, 2024);
  // Weekdays count from 1 for Sunday, so Saturday is 7.
  EXPECT_EQ(got.weekday, 7);  // a Saturday
  EXPECT_EQ(got.month, ns::kDateComponentUndefined);
  EXPECT_EQ(got.hour, ns::kDateComponentUndefined);
  EXPECT_EQ(got.weekOfYear, ns::kDateComponentUndefined);
}

TEST(CalendarTest, WeekRulesComeFromTheLocale) {
  // Friday 1 January 2021: week 53 of 2020 under ISO rules (Monday, four
  // days), week 1 under the US rules (Sunday, one day).
  struct Case {
    const char* locale;
    int firstWeekday, minimumDays;
    int64_t weekOfYear;
  } cases[] = {{"de_DE", 2, 4, 53}, {"en_US", 1, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    auto cal = Calendar::make("UTC", c.locale);
    // firstWeekday uses the same numbering as weekday: 1 for Sunday, 2 for Monday.
    EXPECT_EQ(cal->firstWeekday(), c.firstWeekday);
    EXPECT_EQ(cal->minimumDaysInFirstWeek(), c.minimumDays);
    DateComponents got = cal->components(kAll, utc(2021, 1, 1, 12));
    EXPECT_EQ(got.weekOfYear, c.weekOfYear);
    EXPECT_EQ(got.weekday, 6);
    // weekdayOrdinal is the occurrence of that weekday within the month, so the first Friday of
    // January is 1 under either rule.
    EXPECT_EQ(got.weekdayOrdinal, 1);
  }
}

TEST(CalendarTest, DateFromComponents) {
  auto berlin = Calendar::make("Europe/Berlin", "de_DE");
  DateComponents c;
  c.year = 2024;
  c.month = 3;
  c.day = 31;
  c.hour = 0;
  c.minute = 0;
  c.second = 0;
  // Midnight before the spring change is still CET.
  EXPECT_EQ(berlin->dateFromComponents(c)->timeIntervalSince1970(), utc(2024, 3, 30, 23).timeIntervalSince1970());

  // Month 13 rolls into the next year; missing fields take their lowest value.
  DateComponents roll;
  roll.year = 2023;
  roll.month = 13;
  // Month 13 of 2023 becomes January 2024 with day 1 and midnight by default; Berlin midnight then
  // is 23:00 UTC on 31 December 2023.
  EXPECT_EQ(berlin->dateFromComponents(roll)->timeIntervalSince1970(), utc(2023, 12, 31, 23).timeIntervalSince1970());

  // Wall times around the daylight-saving changes: a skipped one moves
  // forward by the change, a repeated one names its first occurrence.
  struct Wall {
    const char* zone;
    int64_t y, mo, d, h, mi;
    double at;  // seconds since 1970
  } walls[] = {
      {"Europe/Berlin", 2024, 3, 31, 2, 30, utcSeconds(2024, 3, 31, 1, 30)},    // skipped: 03:30 CEST
      {"Europe/Berlin", 2024, 10, 27, 2, 30, utcSeconds(2024, 10, 27, 0, 30)},  // 02:30 CEST, not CET
      {"America/Havana", 2023, 11, 5, 0, 0, utcSeconds(2023, 11, 5, 4, 0)},     // midnight CDT, not CST
      {"America/Sao_Paulo", 2018, 11, 4, 0, 0, utcSeconds(2018, 11, 4, 3, 0)},  // skipped: 01:00
  };
  // Havana's repeated hour starts at midnight, so the first 00:00 at UTC-4 is 04:00 UTC; in Sao
  // Paulo the skipped midnight moves to 01:00 at UTC-2, which is 03:00 UTC.
  for (const Wall& w : walls) {
    SCOPED_TRACE(std::string(w.zone) + " " + std::to_string(w.h) + ":" + std::to_string(w.mi));
    DateComponents wall;
    wall.year = w.y;
    wall.month = w.mo;
    wall.day = w.d;
    wall.hour = w.h;
    wall.minute = w.mi;
    wall.second = 0;
    // A fresh calendar per case, so each wall time is read in its own zone.
    EXPECT_EQ(Calendar::make(w.zone, "en_US")->dateFromComponents(wall)->timeIntervalSince1970(), w.at);
  }

  // The position-only fields restate the day and are not read.
  DateComponents withWeekday = c;
  // These values do not match 31 March 2024, so an equal result shows they were ignored.
  withWeekday.weekday = 3;
  withWeekday.weekOfYear = 40;
  withWeekday.weekdayOrdinal = 2;
  EXPECT_EQ(berlin->dateFromComponents(withWeekday)->timeIntervalSince1970(),
            berlin->dateFromComponents(c)->timeIntervalSince1970());
}

TEST(CalendarTest, ExtremeComponentsAndDatesStayInRange) {
  auto cal = Calendar::make("UTC", "en_US");
  DateComponents huge;
  huge.year = std::numeric_limits<int64_t>::max() - 1;
  huge.month = std::numeric_limits<int64_t>::min();
  huge.day = std::numeric_limits<int64_t>::max() - 1;
  rt::Ref<Date> far = cal->dateFromComponents(huge);
  // Only finiteness is checked; a null result for these extreme fields is also accepted.
  if (far) {
    EXPECT_TRUE(std::isfinite(far->timeIntervalSinceReferenceDate()));
  }

  double inf = std::numeric_limits<double>::infinity();
  // Infinite dates are clamped rather than rejected, so both ends give a large era-year.
  DateComponents late = cal->components(kAll, Date(inf));
  DateComponents early = cal->components(kAll, Date(-inf));
  EXPECT_GT(late.year, 5000000);
  EXPECT_GT(early.year, 5000000);  // the first representable era-year, before Christ
  // A NaN date comes out as 1 January 2001 in UTC, the reference date's day.
  DateComponents notANumber = cal->components(kAll, Date(std::nan("")));
  EXPECT_EQ(notANumber.year, 2001);
  EXPECT_EQ(notANumber.month, 1);
  EXPECT_EQ(notANumber.day, 1);
  // A difference between the clamped ends is meaningless but must not fault.
  cal->components(kAll, Date(inf), Date(-inf));
  cal->components(kAll, Date(std::nan("")), Date(inf));
}

TEST(CalendarTest, DifferenceLargestUnitFirst) {
  auto cal = Calendar::make("UTC", "en_US");
  struct Case {
    Date from, to;
    uint64_t units;
    DateComponents want;
  };
  auto make = [](int64_t y, int64_t mo, int64_t w, int64_t d, int64_t h, int64_t mi, int64_t s) {
    DateComponents c;
    c.year = y;
    c.month = mo;
    c.weekOfYear = w;
    c.day = d;
    c.hour = h;
    c.minute = mi;
    c.second = s;
    return c;
  };
  // Weeks are left out so the difference is spent on months and days.
  uint64_t noWeeks = kAll & ~ns::kCalendarUnitWeekOfYear;
  // Expected for 31 January to 1 March: zero years, one month, one day and zero time; weekday
  // fields in the mask come back as 0 in a difference.
  DateComponents withWeekday = make(0, 1, ns::kDateComponentUndefined, 1, 0, 0, 0);
  withWeekday.weekday = 0;
  withWeekday.weekdayOrdinal = 0;
  // Each difference is taken from the largest asked unit down: 1 January to 17 January 05:06:07 is
  // 16 days, split into 2 weeks and 2 days; a from later than to gives negative parts, June 2025
  // back to March 2023 being -2 years and -3 months.
  Case cases[] = {
      // 31 January plus one month is 29 February, then one day to 1 March.
      {utc(2024, 1, 31), utc(2024, 3, 1), noWeeks, withWeekday},
      {utc(2024, 1, 1), utc(2024, 1, 17, 5, 6, 7),
       ns::kCalendarUnitWeekOfYear | ns::kCalendarUnitDay | ns::kCalendarUnitHour | ns::kCalendarUnitMinute |
           ns::kCalendarUnitSecond,
       [] {
         DateComponents c;
         c.weekOfYear = 2;
         c.day = 2;
         c.hour = 5;
         c.minute = 6;
         c.second = 7;
         return c;
       }()},
      {utc(2025, 6, 1), utc(2023, 3, 1), ns::kCalendarUnitYear | ns::kCalendarUnitMonth,
       [] {
         DateComponents c;
         c.year = -2;
         c.month = -3;
         return c;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from.description() + " -> " + c.to.description());
    // Compares whole DateComponents, so fields outside the mask must match as undefined too.
    EXPECT_EQ(cal->components(c.units, c.from, c.to), c.want);
  }
}

class CurrentCalendarTest : public testing::Test {
 protected:
  void TearDown() override {
    // std::nullopt clears each override, returning to the system zone and locale.
    Calendar::setTimeZoneForTesting(std::nullopt);
    Calendar::setLocaleForTesting(std::nullopt);
  }
};

TEST_F(CurrentCalendarTest, FollowsTheTestSettingsAndGoesBack) {
  std::string system = Calendar::currentTimeZoneIdentifier();
  EXPECT_FALSE(system.empty());

  Calendar::setTimeZoneForTesting("America/New_York");
  Calendar::setLocaleForTesting("en_US");
  auto ny = Calendar::current();
  EXPECT_EQ(ny->timeZoneIdentifier(), "America/New_York");
  EXPECT_EQ(Calendar::current(), ny);  // shared while the settings stand
  // New York is UTC-4 in July, so 12:00 UTC reads as hour 8.
  EXPECT_EQ(ny->components(ns::kCalendarUnitHour, utc(2024, 7, 1, 12)).hour, 8);

  Calendar::setTimeZoneForTesting("Asia/Shanghai");
  // After the zone setting changes, current gives a calendar in the new zone: Shanghai at UTC+8
  // turns 12:00 UTC into 20.
  EXPECT_EQ(Calendar::current()->components(ns::kCalendarUnitHour, utc(2024, 7, 1, 12)).hour, 20);

  Calendar::setTimeZoneForTesting("No/Such_Zone");
  // An unknown zone identifier gives an offset of zero rather than a failure.
  EXPECT_EQ(Calendar::current()->secondsFromGMT(utc(2024, 7, 1)), 0);

  Calendar::setTimeZoneForTesting(std::nullopt);
  // Clearing the setting must restore exactly the identifier read before any override.
  EXPECT_EQ(Calendar::currentTimeZoneIdentifier(), system);
  EXPECT_EQ(Calendar::current()->timeZoneIdentifier(), system);
}

}  // namespace
