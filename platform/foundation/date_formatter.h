// Dates written as texts and read back by a Unicode date-format pattern
// ("yyyy-MM-dd HH:mm:ss"), on ICU, in a locale and a time zone.
//
// A new formatter takes the current calendar's locale and time zone (see
// ns::Calendar, whose test overrides it follows) and the Gregorian calendar.
// Reading is strict, as the platform's formatter is by default: the whole
// text must match the pattern (no trailing text, no day 32 rolled over).
// A formatter may be used from several threads; it serialises its calls.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

namespace ns {

class DateFormatter final : public rt::Object {
  RT_CLASS_NAMED(DateFormatter, "NSDateFormatter", rt::Object)
 public:
  DateFormatter();
  ~DateFormatter() override;
  static Ref<DateFormatter> withFormat(std::string pattern);

  std::string dateFormat() const;
  void setDateFormat(std::string pattern);
  std::string localeIdentifier() const;
  std::string timeZoneIdentifier() const;
  // An unknown zone id gives UTC, as ICU does.
  void setTimeZoneIdentifier(std::string zone);

  // nullopt for a date that is not finite or outside the calendar's range,
  // or a pattern that ICU refuses.
  std::optional<std::string> stringFromDate(const Date& date) const;
  // nil when the text does not match the pattern whole.
  Ref<Date> dateFromString(std::string_view text) const;

 private:
  struct Impl;
  mutable std::mutex mutex_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ns
