// Date operations of the container: dates relative to now, same-day, -week,
// -month and -year tests, arithmetic in fixed units, whole-unit differences
// and calendar components.
//
// Calendar questions go to the current calendar and time zone
// (ns::Calendar::current()); arithmetic uses fixed lengths (a day is always
// 86400 s, whatever daylight saving does). "Now" is ns::Date::now(), so a test
// clock drives every operation.
//
// Counts are multiplied in 64-bit integers that saturate instead of
// overflowing, and differences that do not fit (or come from infinite or NaN
// dates) are clamped to the 64-bit range (NaN to 0) before they become
// integers.
#pragma once

#include <cstdint>

#include "platform/foundation/calendar.h"
#include "platform/foundation/value.h"

namespace HYDate {

// Fixed units, in seconds.
inline constexpr int64_t kMinute = 60;
inline constexpr int64_t kHour = 3600;
inline constexpr int64_t kDay = 86400;
inline constexpr int64_t kWeek = 604800;

// Year, month, day, week of year, hour, minute, second, weekday and weekday
// ordinal: the components every calendar question here reads.
inline constexpr uint64_t kComponentFlags = ns::kCalendarUnitYear | ns::kCalendarUnitMonth | ns::kCalendarUnitDay |
                                            ns::kCalendarUnitWeekOfYear | ns::kCalendarUnitHour |
                                            ns::kCalendarUnitMinute | ns::kCalendarUnitSecond |
                                            ns::kCalendarUnitWeekday | ns::kCalendarUnitWeekdayOrdinal;
static_assert(kComponentFlags == 9980);

// n × unit, saturated to the 64-bit range.
int64_t saturatingMultiply(int64_t n, int64_t unit);
// −n, with −INT64_MIN saturated to INT64_MAX.
int64_t saturatingNegate(int64_t n);
// A double truncated toward zero into the 64-bit range; NaN gives 0.
int64_t clampToInt64(double v);

// ---------------------------------------------------------------------------
// Dates relative to now.

rt::Ref<ns::Date> dateWithDaysFromNow(int64_t days);
rt::Ref<ns::Date> dateWithDaysBeforeNow(int64_t days);
rt::Ref<ns::Date> dateWithHoursFromNow(int64_t hours);
rt::Ref<ns::Date> dateWithHoursBeforeNow(int64_t hours);
rt::Ref<ns::Date> dateWithMinutesFromNow(int64_t minutes);
rt::Ref<ns::Date> dateWithMinutesBeforeNow(int64_t minutes);
rt::Ref<ns::Date> dateTomorrow();
rt::Ref<ns::Date> dateYesterday();
// Milliseconds since 1970 UTC, cut to whole seconds (1500 gives 1970 + 1 s).
rt::Ref<ns::Date> dateWithTimestamp(uint64_t milliseconds);

// ---------------------------------------------------------------------------
// Comparisons of the date `self` with another date or with now.

bool isEqualToDateIgnoringTime(const ns::Date& self, const ns::Date& other);  // same year, month, day
bool isSameDayAsDate(const ns::Date& self, const ns::Date& other);
bool isToday(const ns::Date& self);
bool isTomorrow(const ns::Date& self);
bool isYesterday(const ns::Date& self);
// Same week of year and less than a week apart.
bool isSameWeekAsDate(const ns::Date& self, const ns::Date& other);
bool isThisWeek(const ns::Date& self);
bool isNextWeek(const ns::Date& self);
bool isLastWeek(const ns::Date& self);
bool isSameMonthAsDate(const ns::Date& self, const ns::Date& other);  // same year and month
bool isThisMonth(const ns::Date& self);
bool isSameYearAsDate(const ns::Date& self, const ns::Date& other);
bool isThisYear(const ns::Date& self);
bool isNextYear(const ns::Date& self);
bool isLastYear(const ns::Date& self);
bool isEarlierThanDate(const ns::Date& self, const ns::Date& other);
bool isLaterThanDate(const ns::Date& self, const ns::Date& other);
bool isTypicallyWeekend(const ns::Date& self);  // Sunday or Saturday
bool isTypicallyWorkday(const ns::Date& self);

// ---------------------------------------------------------------------------
// Arithmetic in fixed units.

rt::Ref<ns::Date> dateByAddingDays(const ns::Date& self, int64_t days);
rt::Ref<ns::Date> dateBySubtractingDays(const ns::Date& self, int64_t days);
rt::Ref<ns::Date> dateByAddingHours(const ns::Date& self, int64_t hours);
rt::Ref<ns::Date> dateBySubtractingHours(const ns::Date& self, int64_t hours);
rt::Ref<ns::Date> dateByAddingMinutes(const ns::Date& self, int64_t minutes);
rt::Ref<ns::Date> dateBySubtractingMinutes(const ns::Date& self, int64_t minutes);
// The same calendar day at 00:00:00 (the first moment of the day where a
// daylight-saving change skips midnight).
rt::Ref<ns::Date> dateAtStartOfDay(const ns::Date& self);

// ---------------------------------------------------------------------------
// Differences in whole units, truncated toward zero. "After" is self minus
// the other date, "before" the other date minus self, "abs" the absolute
// value of "before".

int64_t secondsAfterDate(const ns::Date& self, const ns::Date& other);
int64_t secondsBeforeDate(const ns::Date& self, const ns::Date& other);
int64_t secondsAbsDate(const ns::Date& self, const ns::Date& other);
int64_t minutesAfterDate(const ns::Date& self, const ns::Date& other);
int64_t minutesBeforeDate(const ns::Date& self, const ns::Date& other);
int64_t minutesAbsDate(const ns::Date& self, const ns::Date& other);
int64_t hoursAfterDate(const ns::Date& self, const ns::Date& other);
int64_t hoursBeforeDate(const ns::Date& self, const ns::Date& other);
int64_t hoursAbsDate(const ns::Date& self, const ns::Date& other);
int64_t daysAfterDate(const ns::Date& self, const ns::Date& other);
int64_t daysBeforeDate(const ns::Date& self, const ns::Date& other);
int64_t daysAbsDate(const ns::Date& self, const ns::Date& other);

// The calendar difference from `other` to `self` in the component set.
ns::DateComponents componentsWithOffsetFromDate(const ns::Date& self, const ns::Date& other);

// ---------------------------------------------------------------------------
// Components of the date in the current calendar and time zone.

int64_t year(const ns::Date& self);
int64_t month(const ns::Date& self);
int64_t week(const ns::Date& self);  // week of year
int64_t day(const ns::Date& self);
int64_t weekday(const ns::Date& self);     // 1 Sunday ... 7 Saturday
int64_t nthWeekday(const ns::Date& self);  // the how-manieth such weekday of the month
int64_t hour(const ns::Date& self);
int64_t minute(const ns::Date& self);
int64_t seconds(const ns::Date& self);
// The hour of now plus half an hour; the receiving date is not read.
int64_t nearestHour(const ns::Date& self);

}  // namespace HYDate
