// The user's current calendar and time zone, on ICU: calendar components of a
// date, a date from components, and the calendar difference between two
// dates.
//
// The current calendar is the Gregorian calendar with the week rules (first
// weekday, minimum days in the first week) of the process's locale, in the
// system time zone: $TZ, else the zone of /etc/localtime, as ICU detects
// them. Tests replace the time zone and the locale; the clock behind "now"
// is ns::Date's (Date::setClockForTesting).
//
// Dates that are infinite, NaN or beyond what the calendar can represent are
// clamped into its range before they reach ICU: NaN counts as the reference
// date, the infinities as the calendar's first and last representable times.
//
// A Calendar object is immutable and may be used from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/value.h"

namespace ns {

// Calendar units with the platform's raw values; masks combine them.
enum CalendarUnit : uint64_t {
  kCalendarUnitYear = 1u << 2,
  kCalendarUnitMonth = 1u << 3,
  kCalendarUnitDay = 1u << 4,
  kCalendarUnitHour = 1u << 5,
  kCalendarUnitMinute = 1u << 6,
  kCalendarUnitSecond = 1u << 7,
  kCalendarUnitWeekday = 1u << 9,
  kCalendarUnitWeekdayOrdinal = 1u << 10,
  kCalendarUnitWeekOfYear = 1u << 13,
};

// A component that was not asked for or not set.
inline constexpr int64_t kDateComponentUndefined = INT64_MAX;

// Calendar components of a date, or amounts of each unit in a difference.
struct DateComponents {
  int64_t year = kDateComponentUndefined;
  int64_t month = kDateComponentUndefined;  // 1...12
  int64_t day = kDateComponentUndefined;
  int64_t hour = kDateComponentUndefined;  // 0...23
  int64_t minute = kDateComponentUndefined;
  int64_t second = kDateComponentUndefined;
  int64_t weekday = kDateComponentUndefined;  // 1 Sunday ... 7 Saturday
  int64_t weekdayOrdinal = kDateComponentUndefined;
  int64_t weekOfYear = kDateComponentUndefined;
  bool operator==(const DateComponents&) const = default;
};

class Calendar final : public rt::Object {
  RT_CLASS_NAMED(Calendar, "NSCalendar", rt::Object)
 public:
  // The current calendar (see above). Built once per setting and shared.
  static Ref<Calendar> current();
  // A Gregorian calendar in the named zone ("Europe/Berlin", "UTC") with the
  // week rules of the locale ("de_DE", "en_US"). An unknown zone id gives
  // UTC, as ICU does.
  static Ref<Calendar> make(const std::string& timeZoneId, const std::string& locale);

  Calendar();  // UTC, root locale
  ~Calendar() override;

  std::string timeZoneIdentifier() const;
  std::string localeIdentifier() const;
  int firstWeekday() const;  // 1 Sunday ... 7 Saturday
  int minimumDaysInFirstWeek() const;
  // Seconds east of UTC in effect at the date.
  double secondsFromGMT(const Date& date) const;

  // The components named by `units` of the date; the others stay undefined.
  DateComponents components(uint64_t units, const Date& date) const;
  // The date that year, month, day, hour, minute and second name in this
  // calendar; undefined ones take their lowest value (1 January of year 1,
  // midnight). Weekday, weekday ordinal and week of year are not read: they
  // only restate the day. Out-of-range values roll over (month 13 is January
  // of the next year). A wall time that occurs twice names its first
  // occurrence; one that a daylight-saving change skips is moved forward by
  // the change. Nil when the components name no representable date.
  Ref<Date> dateFromComponents(const DateComponents& components) const;
  // The calendar difference from `from` to `to` in the named units, largest
  // unit first: whole years, then months, weeks, days, hours, minutes,
  // seconds of what is left. Negative when `to` is earlier. Weekday and
  // weekday ordinal are positions, not amounts, and come out 0 when asked
  // for; so does a count that ICU cannot compute near the ends of its range.
  DateComponents components(uint64_t units, const Date& from, const Date& to) const;

  // The zone that current() uses instead of the system's; nullopt goes back to
  // the system's.
  static void setTimeZoneForTesting(std::optional<std::string> timeZoneId);
  // The locale that current() uses instead of the process's; nullopt goes
  // back to the process's.
  static void setLocaleForTesting(std::optional<std::string> locale);
  // The system zone id that current() uses (or the one set for testing).
  static std::string currentTimeZoneIdentifier();

 private:
  // The ICU calendar, cloned for every question: it keeps mutable state.
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string timeZoneId_;
  std::string locale_;
};

}  // namespace ns
