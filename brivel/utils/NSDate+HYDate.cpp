/*
 * Shifts dates by fixed units of seconds and answers calendar questions about them through the
 * current calendar. Shifts multiply a count by a unit constant with saturation, then add the
 * result as a double to the date's reference interval. Differences divide an interval by a unit
 * and clamp the quotient back to int64. Calendar questions read components through componentsOf,
 * so their answers depend on the current calendar at the moment of the call.
 */
#include "brivel/utils/NSDate+HYDate.h"

#include <cmath>
#include <limits>

namespace HYDate {

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Every component read goes through here with the same flags, so all the accessors below share one
// view of the calendar.
ns::DateComponents componentsOf(const ns::Date& date) { return ns::Calendar::current()->components(kComponentFlags, date); }

// Converts the seconds to double before adding, so counts above 2^53 seconds lose their lowest
// digits.
rt::Ref<ns::Date> offset(const ns::Date& date, int64_t seconds) {
  return ns::Date::fromReference(date.timeIntervalSinceReferenceDate() + static_cast<double>(seconds));
}

rt::Ref<ns::Date> fromNow(int64_t seconds) { return offset(*ns::Date::now(), seconds); }

// Seconds from `from` to `to` in whole units, truncated toward zero.
int64_t unitsBetween(const ns::Date& from, const ns::Date& to, int64_t unit) {
  // Example: 90 seconds with a one-minute unit gives 1.5, which truncates to 1; -90 seconds gives
  // -1.
  return clampToInt64(to.timeIntervalSinceDate(from) / static_cast<double>(unit));
}

int64_t absUnits(const ns::Date& self, const ns::Date& other, int64_t unit) {
  // Takes the absolute value before truncating, so -90 seconds in minutes gives 1.
  return clampToInt64(std::fabs(other.timeIntervalSinceDate(self) / static_cast<double>(unit)));
}

}  // namespace

// Overflow saturates by sign: mixed signs land on kMin, and matching signs land on kMax.
int64_t saturatingMultiply(int64_t n, int64_t unit) {
  int64_t out = 0;
  if (!__builtin_mul_overflow(n, unit, &out)) return out;
  return (n < 0) != (unit < 0) ? kMin : kMax;
}

// kMin has no positive counterpart in int64, so it maps to kMax instead of overflowing.
int64_t saturatingNegate(int64_t n) { return n == kMin ? kMax : -n; }

int64_t clampToInt64(double v) {
  // NaN has no integer value and maps to 0.
  if (std::isnan(v)) return 0;
  v = std::trunc(v);
  // 2^63 is exactly representable; every double below it fits.
  if (v >= 9223372036854775808.0) return kMax;
  // -2^63 equals kMin exactly and passes through the cast; only lower values clamp.
  if (v < -9223372036854775808.0) return kMin;
  return static_cast<int64_t>(v);
}

// ---------------------------------------------------------------------------

rt::Ref<ns::Date> dateWithDaysFromNow(int64_t days) { return fromNow(saturatingMultiply(days, kDay)); }
rt::Ref<ns::Date> dateWithDaysBeforeNow(int64_t days) {
  // Multiplies before negating, so a saturated kMax becomes -kMax rather than overflowing.
  return fromNow(saturatingNegate(saturatingMultiply(days, kDay)));
}
rt::Ref<ns::Date> dateWithHoursFromNow(int64_t hours) { return fromNow(saturatingMultiply(hours, kHour)); }
rt::Ref<ns::Date> dateWithHoursBeforeNow(int64_t hours) {
  return fromNow(saturatingNegate(saturatingMultiply(hours, kHour)));
}
rt::Ref<ns::Date> dateWithMinutesFromNow(int64_t minutes) { return fromNow(saturatingMultiply(minutes, kMinute)); }
rt::Ref<ns::Date> dateWithMinutesBeforeNow(int64_t minutes) {
  return fromNow(saturatingNegate(saturatingMultiply(minutes, kMinute)));
}
rt::Ref<ns::Date> dateTomorrow() { return dateWithDaysFromNow(1); }
rt::Ref<ns::Date> dateYesterday() { return dateWithDaysBeforeNow(1); }

rt::Ref<ns::Date> dateWithTimestamp(uint64_t milliseconds) {
  // Integer division drops the sub-second part. Example: 1500 ms gives a date 1 second after the
  // Unix epoch.
  return ns::Date::fromUnix(static_cast<double>(milliseconds / 1000));
}

// ---------------------------------------------------------------------------

bool isEqualToDateIgnoringTime(const ns::Date& self, const ns::Date& other) {
  ns::DateComponents a = componentsOf(self);
  ns::DateComponents b = componentsOf(other);
  // Only the calendar day fields are compared, so 00:01 and 23:59 of the same day match.
  return a.year == b.year && a.month == b.month && a.day == b.day;
}
bool isSameDayAsDate(const ns::Date& self, const ns::Date& other) { return isEqualToDateIgnoringTime(self, other); }
bool isToday(const ns::Date& self) { return isEqualToDateIgnoringTime(self, *ns::Date::now()); }
bool isTomorrow(const ns::Date& self) { return isEqualToDateIgnoringTime(self, *dateTomorrow()); }
bool isYesterday(const ns::Date& self) { return isEqualToDateIgnoringTime(self, *dateYesterday()); }

bool isSameWeekAsDate(const ns::Date& self, const ns::Date& other) {
  // Week numbers repeat every year, so the check that the dates are under one week apart rules out
  // equal numbers from different years.
  if (componentsOf(self).weekOfYear != componentsOf(other).weekOfYear) return false;
  return std::fabs(self.timeIntervalSinceDate(other)) < static_cast<double>(kWeek);
}
bool isThisWeek(const ns::Date& self) { return isSameWeekAsDate(self, *ns::Date::now()); }
bool isNextWeek(const ns::Date& self) { return isSameWeekAsDate(self, *fromNow(kWeek)); }
bool isLastWeek(const ns::Date& self) { return isSameWeekAsDate(self, *fromNow(-kWeek)); }

bool isSameMonthAsDate(const ns::Date& self, const ns::Date& other) {
  ns::DateComponents a = componentsOf(self);
  ns::DateComponents b = componentsOf(other);
  return a.year == b.year && a.month == b.month;
}
bool isThisMonth(const ns::Date& self) { return isSameMonthAsDate(self, *ns::Date::now()); }

bool isSameYearAsDate(const ns::Date& self, const ns::Date& other) {
  return componentsOf(self).year == componentsOf(other).year;
}
bool isThisYear(const ns::Date& self) { return isSameYearAsDate(self, *ns::Date::now()); }
bool isNextYear(const ns::Date& self) {
  int64_t mine = year(self), current = year(*ns::Date::now());
  // Both years must be defined before the +1 comparison runs, because && stops at the first false
  // test.
  return mine != ns::kDateComponentUndefined && current != ns::kDateComponentUndefined && mine == current + 1;
}
bool isLastYear(const ns::Date& self) {
  int64_t mine = year(self), current = year(*ns::Date::now());
  return mine != ns::kDateComponentUndefined && current != ns::kDateComponentUndefined && mine + 1 == current;
}

bool isEarlierThanDate(const ns::Date& self, const ns::Date& other) {
  return self.timeIntervalSinceReferenceDate() < other.timeIntervalSinceReferenceDate();
}
bool isLaterThanDate(const ns::Date& self, const ns::Date& other) {
  return self.timeIntervalSinceReferenceDate() > other.timeIntervalSinceReferenceDate();
}

bool isTypicallyWeekend(const ns::Date& self) {
  int64_t d = weekday(self);
  // 1 and 7 are the first and last values of the calendar's weekday numbering.
  return d == 1 || d == 7;
}
bool isTypicallyWorkday(const ns::Date& self) { return !isTypicallyWeekend(self); }

// ---------------------------------------------------------------------------

rt::Ref<ns::Date> dateByAddingDays(const ns::Date& self, int64_t days) {
  return offset(self, saturatingMultiply(days, kDay));
}
rt::Ref<ns::Date> dateBySubtractingDays(const ns::Date& self, int64_t days) {
  // Negates the count before multiplying, so a count of kMin days becomes kMax days and then
  // saturates to kMax seconds.
  return dateByAddingDays(self, saturatingNegate(days));
}
rt::Ref<ns::Date> dateByAddingHours(const ns::Date& self, int64_t hours) {
  return offset(self, saturatingMultiply(hours, kHour));
}
rt::Ref<ns::Date> dateBySubtractingHours(const ns::Date& self, int64_t hours) {
  return dateByAddingHours(self, saturatingNegate(hours));
}
rt::Ref<ns::Date> dateByAddingMinutes(const ns::Date& self, int64_t minutes) {
  return offset(self, saturatingMultiply(minutes, kMinute));
}
rt::Ref<ns::Date> dateBySubtractingMinutes(const ns::Date& self, int64_t minutes) {
  return dateByAddingMinutes(self, saturatingNegate(minutes));
}

rt::Ref<ns::Date> dateAtStartOfDay(const ns::Date& self) {
  auto calendar = ns::Calendar::current();
  ns::DateComponents c = calendar->components(kComponentFlags, self);
  // Zeroing the time fields while keeping the date fields makes the rebuilt date midnight in the
  // current calendar.
  c.hour = 0;
  c.minute = 0;
  c.second = 0;
  if (auto start = calendar->dateFromComponents(c)) return start;
  // Components read from a date always name a date again; this only keeps
  // the answer non-nil.
  return ns::Date::fromReference(self.timeIntervalSinceReferenceDate());
}

// ---------------------------------------------------------------------------

int64_t secondsAfterDate(const ns::Date& self, const ns::Date& other) { return unitsBetween(other, self, 1); }
// "After" is self minus other and "before" is other minus self. Example: a self ten seconds
// earlier than other gives -10 after and 10 before.
int64_t secondsBeforeDate(const ns::Date& self, const ns::Date& other) { return unitsBetween(self, other, 1); }
int64_t secondsAbsDate(const ns::Date& self, const ns::Date& other) { return absUnits(self, other, 1); }
int64_t minutesAfterDate(const ns::Date& self, const ns::Date& other) { return unitsBetween(other, self, kMinute); }
int64_t minutesBeforeDate(const ns::Date& self, const ns::Date& other) { return unitsBetween(self, other, kMinute); }
int64_t minutesAbsDate(const ns::Date& self, const ns::Date& other) { return absUnits(self, other, kMinute); }
int64_t hoursAfterDate(const ns::Date& self, const ns::Date& other) { return unitsBetween(other, self, kHour); }
int64_t hoursBeforeDate(const ns::Date& self, const ns::Date& other) { return unitsBetween(self, other, kHour); }
int64_t hoursAbsDate(const ns::Date& self, const ns::Date& other) { return absUnits(self, other, kHour); }
int64_t daysAfterDate(const ns::Date& self, const ns::Date& other) { return unitsBetween(other, self, kDay); }
int64_t daysBeforeDate(const ns::Date& self, const ns::Date& other) { return unitsBetween(self, other, kDay); }
int64_t daysAbsDate(const ns::Date& self, const ns::Date& other) { return absUnits(self, other, kDay); }

ns::DateComponents componentsWithOffsetFromDate(const ns::Date& self, const ns::Date& other) {
  // The offset runs from other to self, so a self later than other gives positive fields.
  return ns::Calendar::current()->components(kComponentFlags, other, self);
}

// ---------------------------------------------------------------------------

int64_t year(const ns::Date& self) { return componentsOf(self).year; }
int64_t month(const ns::Date& self) { return componentsOf(self).month; }
int64_t week(const ns::Date& self) { return componentsOf(self).weekOfYear; }
int64_t day(const ns::Date& self) { return componentsOf(self).day; }
int64_t weekday(const ns::Date& self) { return componentsOf(self).weekday; }
int64_t nthWeekday(const ns::Date& self) { return componentsOf(self).weekdayOrdinal; }
int64_t hour(const ns::Date& self) { return componentsOf(self).hour; }
int64_t minute(const ns::Date& self) { return componentsOf(self).minute; }
int64_t seconds(const ns::Date& self) { return componentsOf(self).second; }

// Reads the hour of now plus half an hour, which rounds the current time to its nearest hour.
// Example: 10:29 gives 10, and 10:31 gives 11.
int64_t nearestHour(const ns::Date&) { return componentsOf(*fromNow(kHour / 2)).hour; }

}  // namespace HYDate
