/*
 * Tests the HYDate helpers against a pinned time zone, locale and clock. It checks dates offset
 * from now, millisecond timestamps, whole-unit differences truncated toward zero and clamped to
 * the int64 range, and fixed-length arithmetic that saturates instead of overflowing. It also
 * covers start-of-day across daylight-saving changes, same day, week, month and year checks, date
 * components and the nearest hour. The DateTest fixture owns the clock value `now`, which every
 * "now" based helper reads through the installed test clock. A test sets that value with setNow
 * before calling those helpers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "brivel/utils/NSDate+HYDate.h"
#include "platform/foundation/calendar.h"

namespace {

using namespace HYDate;
using ns::Date;

constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();

// Every test runs in Berlin (daylight saving from the last Sunday of March
// to the last Sunday of October) with German week rules and a clock that the
// test sets.
class DateTest : public testing::Test {
 protected:
  void SetUp() override {
    ns::Calendar::setTimeZoneForTesting("Europe/Berlin");
    ns::Calendar::setLocaleForTesting("de_DE");
    // The clock reads the member `now` on each call, so a later setNow changes what Date::now
    // returns; it captures this, which is why TearDown removes it.
    Date::setClockForTesting([this] { return now; });
  }
  void TearDown() override {
    // Resetting the clock and zone stops one test's settings from reaching the next, and drops the
    // captured fixture pointer before the fixture dies.
    Date::setClockForTesting(nullptr);
    ns::Calendar::setTimeZoneForTesting(std::nullopt);
    ns::Calendar::setLocaleForTesting(std::nullopt);
  }

  // A Berlin wall-clock time as a date.
  static rt::Ref<Date> local(int y, int mo, int d, int h = 12, int mi = 0, int s = 0) {
    ns::DateComponents c;
    c.year = y;
    c.month = mo;
    c.day = d;
    c.hour = h;
    c.minute = mi;
    c.second = s;
    // The calendar's current zone at call time decides the instant, so switching zones changes
    // what the same arguments mean.
    return ns::Calendar::current()->dateFromComponents(c);
  }
  void setNow(const rt::Ref<Date>& date) { now = date->timeIntervalSinceReferenceDate(); }
  static rt::Ref<Date> plus(const rt::Ref<Date>& date, double seconds) {
    return Date::fromReference(date->timeIntervalSinceReferenceDate() + seconds);
  }
  static double gap(const rt::Ref<Date>& later, const rt::Ref<Date>& earlier) {
    return later->timeIntervalSinceDate(*earlier);
  }

  double now = 0;
};

TEST_F(DateTest, DatesRelativeToNow) {
  setNow(local(2024, 6, 15, 10, 30));
  // All helpers below must see this same instant, which holds because the test clock is fixed.
  rt::Ref<Date> base = Date::now();
  struct Case {
    const char* name;
    rt::Ref<Date> got;
    double seconds;
  } cases[] = {
      {"days from now", dateWithDaysFromNow(3), 3 * 86400.0},
      {"days before now", dateWithDaysBeforeNow(3), -3 * 86400.0},
      {"negative days before now", dateWithDaysBeforeNow(-2), 2 * 86400.0},
      {"hours from now", dateWithHoursFromNow(5), 5 * 3600.0},
      {"hours before now", dateWithHoursBeforeNow(5), -5 * 3600.0},
      {"minutes from now", dateWithMinutesFromNow(7), 420.0},
      {"minutes before now", dateWithMinutesBeforeNow(7), -420.0},
      {"tomorrow", dateTomorrow(), 86400.0},
      {"yesterday", dateYesterday(), -86400.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gap(c.got, base), c.seconds);
  }
}

TEST_F(DateTest, TimestampDropsTheFractionOfASecond) {
  // Timestamps are milliseconds divided down to whole seconds, so 1500 gives 1 and 999 gives 0.
  EXPECT_EQ(dateWithTimestamp(1500)->timeIntervalSince1970(), 1.0);
  EXPECT_EQ(dateWithTimestamp(999)->timeIntervalSince1970(), 0.0);
  EXPECT_EQ(dateWithTimestamp(1718444400123)->timeIntervalSince1970(), 1718444400.0);
  // The largest unsigned input must not overflow and gives its thousandth, truncated.
  EXPECT_DOUBLE_EQ(dateWithTimestamp(std::numeric_limits<uint64_t>::max())->timeIntervalSince1970(),
            static_cast<double>(std::numeric_limits<uint64_t>::max() / 1000));
}

TEST_F(DateTest, DaysBeforeNowTruncateTowardZero) {
  setNow(local(2024, 3, 31, 12));  // the day Berlin moved to summer time
  rt::Ref<Date> ref = Date::now();
  struct Case {
    double offset;  // of the receiving date from now
    int64_t daysBefore;
  } cases[] = {
      {-(6 * 86400.0 + 23 * 3600.0), 6},
      {-7 * 86400.0, 7},
      {23 * 3600.0, 0},
      {2 * 86400.0 + 3600.0, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    rt::Ref<Date> receiver = plus(ref, c.offset);
    EXPECT_EQ(daysBeforeDate(*receiver, *ref), c.daysBefore);
    EXPECT_EQ(daysAfterDate(*receiver, *ref), -c.daysBefore);
    EXPECT_EQ(daysAbsDate(*receiver, *ref), std::abs(c.daysBefore));
  }
}

TEST_F(DateTest, DifferencesInEveryUnit) {
  rt::Ref<Date> other = local(2024, 10, 27, 1);  // the fall-back night
  // 90 min 59.9 s later: 5459.9 s truncates to 5459 s, 90 min and 1 h, measured in elapsed time
  // through the repeated hour.
  rt::Ref<Date> later = plus(other, 90 * 60 + 59.9);
  EXPECT_EQ(hoursAfterDate(*later, *other), 1);
  EXPECT_EQ(hoursBeforeDate(*later, *other), -1);
  EXPECT_EQ(hoursAbsDate(*later, *other), 1);
  EXPECT_EQ(minutesAfterDate(*later, *other), 90);
  EXPECT_EQ(minutesBeforeDate(*later, *other), -90);
  EXPECT_EQ(minutesAbsDate(*later, *other), 90);
  EXPECT_EQ(secondsAfterDate(*later, *other), 5459);
  EXPECT_EQ(secondsBeforeDate(*later, *other), -5459);
  EXPECT_EQ(secondsAbsDate(*later, *other), 5459);
  EXPECT_EQ(secondsAbsDate(*other, *later), 5459);
}

TEST_F(DateTest, DifferencesOfUnboundedDatesAreClamped) {
  double inf = std::numeric_limits<double>::infinity();
  Date future(inf), past(-inf), nothing(std::nan("")), huge(1e300), ordinary(0);
  // Infinite or huge gaps clamp to the int64 ends, and "before" flips the sign, so a future date
  // is kMin days before.
  EXPECT_EQ(secondsAfterDate(future, ordinary), kI64Max);
  EXPECT_EQ(secondsAfterDate(past, ordinary), kI64Min);
  EXPECT_EQ(daysBeforeDate(future, ordinary), kI64Min);
  EXPECT_EQ(daysAbsDate(past, ordinary), kI64Max);
  EXPECT_EQ(minutesAfterDate(huge, ordinary), kI64Max);
  // A NaN gap, including inf minus inf, yields 0 in every unit.
  EXPECT_EQ(hoursAfterDate(nothing, ordinary), 0);
  EXPECT_EQ(daysAbsDate(nothing, ordinary), 0);
  EXPECT_EQ(secondsAfterDate(future, future), 0);  // inf - inf is NaN
}

TEST_F(DateTest, ArithmeticUsesFixedLengths) {
  // A day is 86400 s even across the spring change: 12:00 CET becomes
  // 13:00 CEST on the next day.
  rt::Ref<Date> before = local(2024, 3, 30, 12);
  rt::Ref<Date> next = dateByAddingDays(*before, 1);
  EXPECT_EQ(gap(next, before), 86400.0);
  // The added day lands on 31 March, and the lost hour shows as 13:00 local.
  EXPECT_EQ(day(*next), 31);
  EXPECT_EQ(hour(*next), 13);

  struct Case {
    const char* name;
    rt::Ref<Date> got;
    double seconds;
  } cases[] = {
      {"subtract days", dateBySubtractingDays(*before, 2), -2 * 86400.0},
      {"subtract negative days", dateBySubtractingDays(*before, -2), 2 * 86400.0},
      {"add hours", dateByAddingHours(*before, -3), -3 * 3600.0},
      {"subtract hours", dateBySubtractingHours(*before, 3), -3 * 3600.0},
      {"add minutes", dateByAddingMinutes(*before, 61), 61 * 60.0},
      {"subtract minutes", dateBySubtractingMinutes(*before, 61), -61 * 60.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gap(c.got, before), c.seconds);
  }
}

TEST_F(DateTest, ArithmeticThatWouldOverflowSaturates) {
  Date zero(0);
  // Each result's interval is clamped to the int64 range of seconds, here compared as doubles.
  const double max = static_cast<double>(kI64Max), min = static_cast<double>(kI64Min);
  struct Case {
    const char* name;
    rt::Ref<Date> got;
    double want;
  } cases[] = {
      {"add most days", dateByAddingDays(zero, kI64Max), max},
      {"add fewest days", dateByAddingDays(zero, kI64Min), min},
      {"subtract fewest days", dateBySubtractingDays(zero, kI64Min), max},
      {"subtract fewest hours", dateBySubtractingHours(zero, kI64Min), max},
      {"subtract most minutes", dateBySubtractingMinutes(zero, kI64Max), min},
      {"days before now, fewest", dateWithDaysBeforeNow(kI64Min), max},
      {"minutes from now, fewest", dateWithMinutesFromNow(kI64Min), min},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got->timeIntervalSinceReferenceDate(), c.want);
  }
  // Below the limit, saturatingMultiply is exact; kDay is 86400.
  EXPECT_EQ(saturatingMultiply(kI64Max / 86400, 86400), (kI64Max / 86400) * 86400);
  EXPECT_EQ(saturatingMultiply(-3, kDay), -3 * 86400);
}

TEST_F(DateTest, StartOfDay) {
  struct Case {
    const char* zone;
    rt::Ref<Date> date;
    int64_t hour;
  };
  // 31 March 2024 in Berlin began at 00:00 CET; on 4 November 2018 São Paulo
  // moved its clocks from 00:00 to 01:00, so that day began at 01:00. On
  // 5 November 2023 Havana moved its clocks from 01:00 back to 00:00: the day
  // began at the first midnight (04:00 UTC), and 00:30 of the first hour
  // (04:30 UTC) lies in it.
  ns::Calendar::setTimeZoneForTesting("America/Sao_Paulo");
  // The São Paulo date is built while that zone is current, so 15:00 is São Paulo wall time;
  // Berlin is then restored for the table.
  rt::Ref<Date> saoPaulo = local(2018, 11, 4, 15);
  ns::Calendar::setTimeZoneForTesting("Europe/Berlin");
  Case cases[] = {
      {"Europe/Berlin", local(2024, 3, 31, 15, 45, 12), 0},
      {"Europe/Berlin", local(2024, 10, 27, 23, 59, 59), 0},
      {"America/Sao_Paulo", saoPaulo, 1},
      {"America/Havana", Date::fromUnix(1699158600), 0},
      {"America/Havana", Date::fromUnix(1699162200), 0},  // 00:30 of the repeated hour
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    // The zone is set before each start-of-day so the local day is judged in that zone.
    ns::Calendar::setTimeZoneForTesting(c.zone);
    rt::Ref<Date> start = dateAtStartOfDay(*c.date);
    EXPECT_FALSE(isLaterThanDate(*start, *c.date));
    EXPECT_TRUE(isSameDayAsDate(*start, *c.date));
    EXPECT_EQ(hour(*start), c.hour);
    EXPECT_EQ(minute(*start), 0);
    EXPECT_EQ(seconds(*start), 0);
    // One second before the start must already fall on the previous local day, so the start is the
    // day's first instant.
    EXPECT_FALSE(isSameDayAsDate(*plus(start, -1), *c.date));
  }
  ns::Calendar::setTimeZoneForTesting("Europe/Berlin");
  // The spring-forward day lost an hour, so 15:00 lies only 14 hours after its start.
  EXPECT_EQ(gap(local(2024, 3, 31, 15), dateAtStartOfDay(*local(2024, 3, 31, 15))), 14 * 3600.0);
}

TEST_F(DateTest, SameDayTodayTomorrowYesterday) {
  setNow(local(2024, 3, 30, 23, 30));  // half an hour before the spring change night
  EXPECT_TRUE(isToday(*local(2024, 3, 30, 0, 0, 0)));
  EXPECT_FALSE(isToday(*local(2024, 3, 31, 0, 0, 0)));
  // "Tomorrow" is now plus 86400 s, which the short night turns into
  // 00:30 on 1 April: 31 March is not tomorrow at this hour.
  EXPECT_FALSE(isTomorrow(*local(2024, 3, 31, 12)));
  EXPECT_TRUE(isTomorrow(*local(2024, 4, 1, 0, 10)));
  // Yesterday is now minus 86400 s, 29 March 23:30, so any time on 29 March counts.
  EXPECT_TRUE(isYesterday(*local(2024, 3, 29, 0, 0, 1)));
  EXPECT_FALSE(isYesterday(*local(2024, 3, 30, 0, 0, 1)));
  // The same wall-clock day, whatever the UTC day.
  EXPECT_TRUE(isEqualToDateIgnoringTime(*local(2024, 7, 1, 0, 30), *local(2024, 7, 1, 23, 30)));
  EXPECT_FALSE(isSameDayAsDate(*local(2024, 7, 1, 0, 30), *local(2023, 7, 1, 0, 30)));
}

TEST_F(DateTest, SameWeekNeedsTheWeekNumberAndLessThanAWeek) {
  // Week numbers start on Monday under the German locale, so the Sunday before falls in week 23.
  rt::Ref<Date> monday = local(2024, 6, 10, 9);  // week 24 under German rules
  struct Case {
    const char* name;
    rt::Ref<Date> other;
    bool same;
  } cases[] = {
      {"later the same week", local(2024, 6, 16, 23), true},
      {"the Sunday before is last week", local(2024, 6, 9, 23), false},
      {"week 24 a year later", local(2025, 6, 10, 9), false},
      {"exactly a week later", plus(monday, 604800), false},
      {"just under a week later", plus(monday, 604799), false},  // next Monday: week 25
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isSameWeekAsDate(*monday, *c.other), c.same);
    // Each check is also run with the arguments swapped, so the result must not depend on their
    // order.
    EXPECT_EQ(isSameWeekAsDate(*c.other, *monday), c.same);
  }

  setNow(local(2024, 6, 12, 12));
  // With now on Wednesday 12 June, "this", "next" and "last" week are judged from now's week.
  EXPECT_TRUE(isThisWeek(*monday));
  EXPECT_TRUE(isNextWeek(*local(2024, 6, 17, 8)));
  EXPECT_TRUE(isLastWeek(*local(2024, 6, 7, 8)));
  EXPECT_FALSE(isNextWeek(*monday));
}

TEST_F(DateTest, SameMonthAndYear) {
  setNow(local(2024, 3, 15));
  // Both the month and the year must match.
  EXPECT_FALSE(isSameMonthAsDate(*local(2024, 3, 15), *local(2024, 4, 15)));
  EXPECT_FALSE(isSameMonthAsDate(*local(2024, 3, 15), *local(2023, 3, 15)));
  EXPECT_TRUE(isSameMonthAsDate(*local(2024, 3, 1, 0, 0, 0), *local(2024, 3, 31, 23, 59, 59)));
  EXPECT_TRUE(isThisMonth(*local(2024, 3, 31, 23)));
  // isThisYear compares the calendar year, however far the date lies from now.
  EXPECT_TRUE(isThisYear(*local(2024, 12, 31, 23, 59, 59)));  // far outside this week
  EXPECT_TRUE(isSameYearAsDate(*local(2024, 1, 1, 0, 0, 0), *local(2024, 12, 31)));
  EXPECT_TRUE(isNextYear(*local(2025, 1, 1, 0, 0, 0)));
  EXPECT_FALSE(isNextYear(*local(2024, 12, 31, 23, 59, 59)));
  EXPECT_TRUE(isLastYear(*local(2023, 12, 31, 23, 59, 59)));
  EXPECT_FALSE(isLastYear(*local(2022, 6, 1)));
}

TEST_F(DateTest, EarlierAndLater) {
  rt::Ref<Date> a = local(2024, 5, 1), b = plus(a, 0.001);
  EXPECT_TRUE(isEarlierThanDate(*a, *b));
  EXPECT_FALSE(isLaterThanDate(*a, *b));
  EXPECT_TRUE(isLaterThanDate(*b, *a));
  // Both comparisons are strict, so equal dates are neither earlier nor later.
  EXPECT_FALSE(isEarlierThanDate(*a, *plus(a, 0)));
  EXPECT_FALSE(isLaterThanDate(*a, *plus(a, 0)));
}

TEST_F(DateTest, WeekendsAndWorkdays) {
  struct Case {
    int day;  // of June 2024
    bool weekend;
  } cases[] = {{8, true}, {9, true}, {10, false}, {14, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.day);
    // Near midnight the UTC day differs; the local day decides.
    for (int h : {0, 23}) {
      rt::Ref<Date> date = local(2024, 6, c.day, h, 30);
      EXPECT_EQ(isTypicallyWeekend(*date), c.weekend);
      EXPECT_EQ(isTypicallyWorkday(*date), !c.weekend);
    }
  }
}

TEST_F(DateTest, ComponentsOfADate) {
  rt::Ref<Date> date = local(2024, 3, 31, 3, 4, 5);  // the first summer-time hour
  EXPECT_EQ(year(*date), 2024);
  EXPECT_EQ(month(*date), 3);
  EXPECT_EQ(day(*date), 31);
  EXPECT_EQ(hour(*date), 3);
  EXPECT_EQ(minute(*date), 4);
  EXPECT_EQ(seconds(*date), 5);
  // Weekday numbering starts at 1 for Sunday.
  EXPECT_EQ(weekday(*date), 1);     // Sunday
  EXPECT_EQ(nthWeekday(*date), 5);  // the fifth Sunday of March
  EXPECT_EQ(week(*date), 13);
  // Week numbers follow the locale: 1 January 2021 is in week 53 in Germany
  // and in week 1 in the United States.
  EXPECT_EQ(week(*local(2021, 1, 1)), 53);
  // Switching the locale changes week numbering for the same date.
  ns::Calendar::setLocaleForTesting("en_US");
  EXPECT_EQ(week(*local(2021, 1, 1)), 1);
}

TEST_F(DateTest, ComponentsOfUnboundedDatesDoNotFault) {
  double inf = std::numeric_limits<double>::infinity();
  for (double t : {inf, -inf, std::nan(""), 1e300}) {
    SCOPED_TRACE(t);
    Date date(t);
    // For infinite, NaN or huge intervals, components must still come back defined, and the other
    // helpers must run without faulting.
    EXPECT_NE(year(date), ns::kDateComponentUndefined);
    dateAtStartOfDay(date);
    isNextYear(date);
    isThisWeek(date);
  }
}

TEST_F(DateTest, OffsetComponentsFromAnotherDate) {
  // Offsets run from 31 January 12:00 to 1 March 14:30: one month reaches 29 February 12:00, then
  // 1 day, 2 h 30 min, with no year or week part.
  ns::DateComponents c = componentsWithOffsetFromDate(*local(2024, 3, 1, 14, 30), *local(2024, 1, 31, 12));
  EXPECT_EQ(c.year, 0);
  EXPECT_EQ(c.month, 1);  // to 29 February 12:00
  EXPECT_EQ(c.weekOfYear, 0);
  EXPECT_EQ(c.day, 1);
  EXPECT_EQ(c.hour, 2);
  EXPECT_EQ(c.minute, 30);
  EXPECT_EQ(c.second, 0);
}

TEST_F(DateTest, NearestHourComesFromNow) {
  struct Case {
    int hour, minute;
    int64_t nearest;
  } cases[] = {{10, 29, 10}, {10, 30, 11}, {23, 45, 0}, {1, 40, 3}};  // 31 March: 02:xx does not exist
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hour << ":" << c.minute);
    setNow(local(2024, 3, 31, c.hour, c.minute));
    EXPECT_EQ(nearestHour(*local(1999, 1, 1, 5)), c.nearest);
    // Two unrelated argument dates give the same answer, showing the argument is not used.
    EXPECT_EQ(nearestHour(*local(2030, 8, 8, 17)), c.nearest);
  }
}

}  // namespace
