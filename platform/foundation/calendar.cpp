/*
 * Answers calendar questions on ICU: each Calendar keeps one prototype ICU Gregorian calendar in
 * its Impl, built by buildCalendar, and every query clones that prototype, sets the clamped time
 * from toMillis, and reads or computes fields on the clone, so the prototype itself is never
 * changed after make() finishes. current() hands out one shared Calendar held in a process-wide
 * CurrentState under its mutex, and rebuilds it only when the effective zone or locale differs
 * from the cached one. Test overrides in that state take precedence over the system zone, which is
 * detected once, and over ICU's default locale.
 */
#include "platform/foundation/calendar.h"

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace ns {

// Keeps the ICU calendar type out of calendar.h, which includes no ICU header.
struct Calendar::Impl {
  std::unique_ptr<icu::Calendar> proto;
};

namespace {

// The range of times an ICU calendar accepts, in milliseconds since 1970.
constexpr double kMinMillis = -184303902528000000.0;
constexpr double kMaxMillis = 183882168921600000.0;

// A date as ICU milliseconds, clamped into the calendar's range first so that
// no infinity or NaN ever reaches ICU's integer arithmetic.
UDate toMillis(const Date& date) {
  // NaN becomes the reference date itself; an infinity passes through the arithmetic and is then
  // clamped to the nearer end of the range.
  double t = date.timeIntervalSinceReferenceDate();
  if (std::isnan(t)) t = 0;
  double ms = (t + Date::kUnixToReference) * 1000.0;
  return std::clamp(ms, kMinMillis, kMaxMillis);
}

std::string utf8Of(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Never answers null: if the asked zone and locale fail, it falls back to GMT with the root
// locale.
std::unique_ptr<icu::Calendar> buildCalendar(const std::string& timeZoneId, const std::string& locale) {
  UErrorCode status = U_ZERO_ERROR;
  // ICU answers a zone for any id; an unknown one is "Etc/Unknown", which behaves as GMT. The
  // calendar below adopts this pointer, so it is not deleted here.
  icu::TimeZone* zone = icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZoneId));
  auto cal = std::make_unique<icu::GregorianCalendar>(zone, icu::Locale::createFromName(locale.c_str()), status);
  if (U_FAILURE(status)) {
    status = U_ZERO_ERROR;
    // A clone is needed because the calendar adopts and later deletes the zone it is given.
    cal = std::make_unique<icu::GregorianCalendar>(icu::TimeZone::getGMT()->clone(), icu::Locale::getRoot(), status);
  }
  // Leniency lets dateFromComponents roll out-of-range fields over instead of failing.
  cal->setLenient(true);
  // A wall time that occurs twice (clocks going back) names its first
  // occurrence, so that the start of a day is never later than the day's
  // other moments. A skipped wall time keeps ICU's rule: it moves forward by
  // the change (a skipped 00:00 names 01:00).
  cal->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
  return cal;
}

// Keeps a component inside ±limit so that the int32 cast in dateFromComponents cannot wrap; a year
// of 9,000,000,000 becomes 5,000,000.
int64_t clampField(int64_t v, int64_t limit) { return std::clamp<int64_t>(v, -limit, limit); }

struct CurrentState {
  std::mutex mutex;
  // Set through the testing hooks; nullopt means the system zone or the process's locale is used.
  std::optional<std::string> testZone;
  std::optional<std::string> testLocale;
  std::optional<std::string> systemZone;  // detected once, as the platform caches it
  Ref<Calendar> cached;
};

CurrentState& currentState() {
  // Built on first call and guarded by its own mutex for every read and write of its fields.
  static CurrentState state;
  return state;
}

std::string detectSystemZone() {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
  // An undetectable zone, or one with an empty id, counts as "UTC".
  if (!zone) return "UTC";
  icu::UnicodeString id;
  zone->getID(id);
  std::string text = utf8Of(id);
  return text.empty() ? "UTC" : text;
}

// The caller must hold state.mutex. The system zone is remembered after the first detection, so a
// later change of $TZ is not seen.
std::string zoneLocked(CurrentState& state) {
  if (state.testZone) return *state.testZone;
  if (!state.systemZone) state.systemZone = detectSystemZone();
  return *state.systemZone;
}

}  // namespace

// make() replaces this UTC prototype right away, so each made calendar builds two ICU calendars.
Calendar::Calendar() : impl_(std::make_unique<Impl>(Impl{buildCalendar("UTC", "")})), timeZoneId_("UTC") {}

Calendar::~Calendar() = default;

Ref<Calendar> Calendar::make(const std::string& timeZoneId, const std::string& locale) {
  auto cal = std::make_shared<Calendar>();
  cal->impl_->proto = buildCalendar(timeZoneId, locale);
  icu::UnicodeString id;
  cal->impl_->proto->getTimeZone().getID(id);
  // The id ICU reports, which for an unknown id differs from the one asked for.
  cal->timeZoneId_ = utf8Of(id);
  cal->locale_ = locale;
  return cal;
}

Ref<Calendar> Calendar::current() {
  CurrentState& state = currentState();
  std::lock_guard lock(state.mutex);
  std::string zone = zoneLocked(state);
  // The process's locale is read afresh on every call, so a change to ICU's default locale
  // rebuilds the cached calendar.
  std::string locale = state.testLocale ? *state.testLocale : std::string(icu::Locale::getDefault().getName());
  // A rebuild replaces only the cached Ref; callers that still hold the previous calendar keep
  // using it unchanged.
  if (!state.cached || state.cached->timeZoneId_ != zone || state.cached->locale_ != locale) {
    state.cached = make(zone, locale);
    // Keep the asked-for id so that the cache matches next time even where
    // ICU names the zone differently (an unknown id answers "Etc/Unknown").
    state.cached->timeZoneId_ = zone;
  }
  return state.cached;
}

void Calendar::setTimeZoneForTesting(std::optional<std::string> timeZoneId) {
  CurrentState& state = currentState();
  std::lock_guard lock(state.mutex);
  state.testZone = std::move(timeZoneId);
}

void Calendar::setLocaleForTesting(std::optional<std::string> locale) {
  CurrentState& state = currentState();
  std::lock_guard lock(state.mutex);
  state.testLocale = std::move(locale);
}

std::string Calendar::currentTimeZoneIdentifier() {
  CurrentState& state = currentState();
  std::lock_guard lock(state.mutex);
  return zoneLocked(state);
}

std::string Calendar::timeZoneIdentifier() const { return timeZoneId_; }

std::string Calendar::localeIdentifier() const { return locale_; }

// ICU numbers weekdays 1 for Sunday to 7 for Saturday, as the header does; on an error the answer
// is Sunday.
int Calendar::firstWeekday() const {
  UErrorCode status = U_ZERO_ERROR;
  int day = impl_->proto->getFirstDayOfWeek(status);
  return U_SUCCESS(status) ? day : 1;
}

int Calendar::minimumDaysInFirstWeek() const { return impl_->proto->getMinimalDaysInFirstWeek(); }

// Sums ICU's raw zone offset and daylight offset, both in milliseconds: Berlin in summer gives
// 3,600,000 + 3,600,000, so 7200 seconds.
double Calendar::secondsFromGMT(const Date& date) const {
  std::unique_ptr<icu::Calendar> cal(impl_->proto->clone());
  UErrorCode status = U_ZERO_ERROR;
  cal->setTime(toMillis(date), status);
  int32_t zone = cal->get(UCAL_ZONE_OFFSET, status);
  int32_t dst = cal->get(UCAL_DST_OFFSET, status);
  if (U_FAILURE(status)) return 0;
  return (static_cast<double>(zone) + dst) / 1000.0;
}

DateComponents Calendar::components(uint64_t units, const Date& date) const {
  DateComponents c;
  std::unique_ptr<icu::Calendar> cal(impl_->proto->clone());
  UErrorCode status = U_ZERO_ERROR;
  cal->setTime(toMillis(date), status);
  // A field ICU cannot compute stays undefined rather than failing the whole answer.
  auto field = [&](UCalendarDateFields f) -> int64_t {
    UErrorCode s = U_ZERO_ERROR;
    int32_t v = cal->get(f, s);
    return U_SUCCESS(s) ? v : kDateComponentUndefined;
  };
  // When the time cannot be set, every component is left undefined.
  if (U_FAILURE(status)) return c;
  if (units & kCalendarUnitYear) c.year = field(UCAL_YEAR);
  if (units & kCalendarUnitMonth) {
    int64_t m = field(UCAL_MONTH);
    // ICU counts months from 0, so January arrives as 0 and leaves as 1.
    c.month = m == kDateComponentUndefined ? m : m + 1;
  }
  if (units & kCalendarUnitDay) c.day = field(UCAL_DATE);
  if (units & kCalendarUnitHour) c.hour = field(UCAL_HOUR_OF_DAY);
  if (units & kCalendarUnitMinute) c.minute = field(UCAL_MINUTE);
  if (units & kCalendarUnitSecond) c.second = field(UCAL_SECOND);
  if (units & kCalendarUnitWeekday) c.weekday = field(UCAL_DAY_OF_WEEK);
  if (units & kCalendarUnitWeekdayOrdinal) c.weekdayOrdinal = field(UCAL_DAY_OF_WEEK_IN_MONTH);
  if (units & kCalendarUnitWeekOfYear) c.weekOfYear = field(UCAL_WEEK_OF_YEAR);
  return c;
}

Ref<Date> Calendar::dateFromComponents(const DateComponents& c) const {
  std::unique_ptr<icu::Calendar> cal(impl_->proto->clone());
  // clear() drops the clone's current time, so only the fields set below decide the result.
  cal->clear();
  // Bounds well inside what ICU's arithmetic holds; anything beyond them
  // names no representable date anyway.
  constexpr int64_t kYearLimit = 5000000;
  constexpr int64_t kFieldLimit = 10000000;
  auto given = [](int64_t v) { return v != kDateComponentUndefined; };
  cal->set(UCAL_YEAR, static_cast<int32_t>(given(c.year) ? clampField(c.year, kYearLimit) : 1));
  // Back to ICU's 0-based months; with leniency month 13 becomes ICU month 12, which rolls into
  // January of the next year.
  cal->set(UCAL_MONTH, static_cast<int32_t>(given(c.month) ? clampField(c.month, kFieldLimit) - 1 : 0));
  cal->set(UCAL_DATE, static_cast<int32_t>(given(c.day) ? clampField(c.day, kFieldLimit) : 1));
  cal->set(UCAL_HOUR_OF_DAY, static_cast<int32_t>(given(c.hour) ? clampField(c.hour, kFieldLimit) : 0));
  cal->set(UCAL_MINUTE, static_cast<int32_t>(given(c.minute) ? clampField(c.minute, kFieldLimit) : 0));
  cal->set(UCAL_SECOND, static_cast<int32_t>(given(c.second) ? clampField(c.second, kFieldLimit) : 0));
  UErrorCode status = U_ZERO_ERROR;
  UDate ms = cal->getTime(status);
  // Nullptr when ICU rejects the fields or yields a non-finite time.
  if (U_FAILURE(status) || !std::isfinite(ms)) return nullptr;
  return Date::fromUnix(ms / 1000.0);
}

DateComponents Calendar::components(uint64_t units, const Date& from, const Date& to) const {
  DateComponents c;
  std::unique_ptr<icu::Calendar> cal(impl_->proto->clone());
  UErrorCode status = U_ZERO_ERROR;
  cal->setTime(toMillis(from), status);
  if (U_FAILURE(status)) return c;
  UDate target = toMillis(to);
  // ICU counts each field from where the previous one stopped, so the
  // fields go from the largest to the smallest.
  auto diff = [&](UCalendarDateFields f) -> int64_t {
    UErrorCode s = U_ZERO_ERROR;
    int32_t v = cal->fieldDifference(target, f, s);
    // A failed count reads 0, not undefined, so callers can add the fields without checking them.
    return U_SUCCESS(s) ? v : 0;
  };
  if (units & kCalendarUnitYear) c.year = diff(UCAL_YEAR);
  if (units & kCalendarUnitMonth) c.month = diff(UCAL_MONTH);
  // Weeks come before days, so days hold only what is left: ten days with Week and Day give 1 week
  // and 3 days.
  if (units & kCalendarUnitWeekOfYear) c.weekOfYear = diff(UCAL_WEEK_OF_YEAR);
  if (units & kCalendarUnitDay) c.day = diff(UCAL_DATE);
  if (units & kCalendarUnitHour) c.hour = diff(UCAL_HOUR_OF_DAY);
  if (units & kCalendarUnitMinute) c.minute = diff(UCAL_MINUTE);
  if (units & kCalendarUnitSecond) c.second = diff(UCAL_SECOND);
  if (units & kCalendarUnitWeekday) c.weekday = 0;
  if (units & kCalendarUnitWeekdayOrdinal) c.weekdayOrdinal = 0;
  return c;
}

}  // namespace ns

RT_DEFINE_CLASS_PLAIN(ns::Calendar)
