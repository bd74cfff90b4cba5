// Dates and date texts swapped throughout nested arrays and dictionaries:
// NSArray(DateString) and NSDictionary(DateString). Each operation answers a
// new container and leaves the one given unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

namespace DateString {

// Every date replaced by its text in the pattern (the null object when it has
// none), every array or dictionary by its own converted copy, everything else
// kept.
rt::Ref<ns::Array> getArrayChangeDateToString(const ns::Array& array, std::string_view pattern);
rt::Ref<ns::Dictionary> getDictionaryChangeDateToString(const ns::Dictionary& dictionary, std::string_view pattern);

// Every text that reads as a date with either pattern replaced by that date
// (read with the date-time pattern, else with the date pattern), every array
// or dictionary by its own converted copy, everything else kept.
rt::Ref<ns::Array> getArrayChangeStringToDate(const ns::Array& array, std::string_view datePattern,
                                              std::string_view datetimePattern);
rt::Ref<ns::Dictionary> getDictionaryChangeStringToDate(const ns::Dictionary& dictionary,
                                                        std::string_view datePattern,
                                                        std::string_view datetimePattern);

// The text reads as a date with either pattern; false for nil.
bool isDateFormat(const rt::Ref<ns::String>& text, std::string_view datePattern, std::string_view datetimePattern);

// The date written with the pattern in the current locale and time zone;
// nullopt for a date that cannot be written.
std::optional<std::string> formatDate(const ns::Date& date, std::string_view pattern);
// The whole text read with the pattern; nil when it does not match.
rt::Ref<ns::Date> parseDate(std::string_view text, std::string_view pattern);

}  // namespace DateString
