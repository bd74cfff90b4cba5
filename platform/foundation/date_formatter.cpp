/*
 * Formats and parses dates with an ICU SimpleDateFormat that Impl builds lazily from the stored
 * pattern, locale and zone. Every setter clears the built format under the formatter's mutex, and
 * the next format or parse call rebuilds it through Impl::get with those settings. stringFromDate
 * rejects dates outside ICU's range before it takes the lock; dateFromString accepts a text only
 * when the parse consumes all of it.
 */
#include "platform/foundation/date_formatter.h"

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>

#include "platform/foundation/calendar.h"

namespace ns {

RT_DEFINE_CLASS_PLAIN(DateFormatter)

namespace {
// The range of times an ICU calendar accepts, in milliseconds since 1970.
constexpr double kMinMillis = -184303902528000000.0;
constexpr double kMaxMillis = 183882168921600000.0;
}  // namespace

struct DateFormatter::Impl {
  std::string pattern;
  std::string locale;
  std::string zone;
  // Rebuilt after a setting changes; ICU formats keep parse state, so the
  // formatter's lock is held while one is used.
  std::unique_ptr<icu::SimpleDateFormat> format;

  // The caller must hold the formatter's mutex. On failure the format stays empty, so every later
  // call tries the build again and answers nullptr.
  icu::SimpleDateFormat* get() {
    if (format) return format.get();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale loc = icu::Locale::createFromName(locale.c_str());
    auto f = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString::fromUTF8(pattern), loc, status);
    if (U_FAILURE(status)) return nullptr;
    status = U_ZERO_ERROR;
    // The calendar adopts the zone; the calendar is deleted by hand only on failure, because the
    // format has not yet adopted it.
    auto* cal = new icu::GregorianCalendar(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)), loc,
                                           status);
    if (U_FAILURE(status)) {
      delete cal;
      return nullptr;
    }
    f->adoptCalendar(cal);
    // Strict parsing makes an out-of-range field such as day 32 a parse error instead of a
    // rollover.
    f->setLenient(false);
    format = std::move(f);
    return format.get();
  }
};

// Takes the current locale and zone once; test overrides set later do not reach an existing
// formatter.
DateFormatter::DateFormatter() : impl_(std::make_unique<Impl>()) {
  impl_->locale = Calendar::current()->localeIdentifier();
  impl_->zone = Calendar::currentTimeZoneIdentifier();
}

DateFormatter::~DateFormatter() = default;

Ref<DateFormatter> DateFormatter::withFormat(std::string pattern) {
  auto f = std::make_shared<DateFormatter>();
  f->setDateFormat(std::move(pattern));
  return f;
}

std::string DateFormatter::dateFormat() const {
  std::lock_guard lock(mutex_);
  return impl_->pattern;
}

void DateFormatter::setDateFormat(std::string pattern) {
  std::lock_guard lock(mutex_);
  impl_->pattern = std::move(pattern);
  impl_->format.reset();
}

std::string DateFormatter::localeIdentifier() const {
  std::lock_guard lock(mutex_);
  return impl_->locale;
}

std::string DateFormatter::timeZoneIdentifier() const {
  std::lock_guard lock(mutex_);
  return impl_->zone;
}

void DateFormatter::setTimeZoneIdentifier(std::string zone) {
  std::lock_guard lock(mutex_);
  impl_->zone = std::move(zone);
  impl_->format.reset();
}

std::optional<std::string> DateFormatter::stringFromDate(const Date& date) const {
  double ms = date.timeIntervalSince1970() * 1000.0;
  // Checked before the lock so that a date ICU cannot hold never touches the shared format.
  if (!std::isfinite(ms) || ms < kMinMillis || ms > kMaxMillis) return std::nullopt;
  std::lock_guard lock(mutex_);
  icu::SimpleDateFormat* f = impl_->get();
  if (!f) return std::nullopt;
  icu::UnicodeString out;
  f->format(static_cast<UDate>(ms), out);
  std::string text;
  out.toUTF8String(text);
  return text;
}

Ref<Date> DateFormatter::dateFromString(std::string_view text) const {
  // The UTF-8 conversion is done outside the lock; the length is taken as int32 for ICU.
  icu::UnicodeString input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::lock_guard lock(mutex_);
  icu::SimpleDateFormat* f = impl_->get();
  // An empty text is refused before parsing.
  if (!f || input.isEmpty()) return nullptr;
  icu::ParsePosition pos(0);
  UDate ms = f->parse(input, pos);
  // A parse that stops early is refused: with pattern "yyyy-MM-dd", "2024-01-02x" stops before the
  // "x" and answers nil.
  if (pos.getErrorIndex() >= 0 || pos.getIndex() != input.length()) return nullptr;
  return Date::fromUnix(ms / 1000.0);
}

}  // namespace ns
