/*
 * Converts between dates and their text inside nested arrays and dictionaries, returning new
 * containers and leaving the given ones unchanged. dateToText and textToDate check an item's type
 * and call the public array and dictionary functions, which map each element back through them, so
 * nesting of any depth is walked. All formatting and parsing goes through formatterFor, a
 * per-thread cache of formatters keyed by pattern, which remakes a formatter when the current
 * locale or time zone differs from the cached one.
 */
#include "app/parser/DateString.h"

#include <map>
#include <string>

#include "platform/foundation/calendar.h"
#include "platform/foundation/date_formatter.h"

namespace DateString {

namespace {

// One formatter per pattern and thread, remade when the current locale or
// zone changes: building an ICU format costs far more than using one.
rt::Ref<ns::DateFormatter> formatterFor(std::string_view pattern) {
  // std::less<> lets find take the string_view pattern without building a string; a string key is
  // made only when a formatter is stored.
  thread_local std::map<std::string, rt::Ref<ns::DateFormatter>, std::less<>> cache;
  std::string zone = ns::Calendar::currentTimeZoneIdentifier();
  std::string locale = ns::Calendar::current()->localeIdentifier();
  auto it = cache.find(pattern);
  // A cached formatter whose zone or locale no longer matches the current ones falls through here
  // and is replaced under the same pattern.
  if (it != cache.end() && it->second->timeZoneIdentifier() == zone && it->second->localeIdentifier() == locale)
    return it->second;
  auto f = ns::DateFormatter::withFormat(std::string(pattern));
  cache[std::string(pattern)] = f;
  return f;
}

rt::Id dateToText(const rt::Id& item, std::string_view pattern) {
  if (auto date = ns::as<ns::Date>(item)) {
    auto text = formatDate(*date, pattern);
    // A date that cannot be written becomes the null object, so an array keeps its length and a
    // dictionary keeps the key.
    return text ? rt::Id(ns::str(*text)) : rt::Id(ns::Null::null());
  }
  if (auto a = ns::as<ns::Array>(item)) return getArrayChangeDateToString(*a, pattern);
  if (auto d = ns::as<ns::Dictionary>(item)) return getDictionaryChangeDateToString(*d, pattern);
  return item;
}

rt::Id textToDate(const rt::Id& item, std::string_view datePattern, std::string_view datetimePattern) {
  if (auto text = ns::as<ns::String>(item)) {
    // Text that matches neither pattern is returned as the same object.
    if (!isDateFormat(text, datePattern, datetimePattern)) return item;
    // A date-only text becomes its date rather than a null.
    rt::Ref<ns::Date> date = parseDate(text->utf8(), datetimePattern);
    if (!date) date = parseDate(text->utf8(), datePattern);
    return date ? rt::Id(date) : rt::Id(ns::Null::null());
  }
  if (auto a = ns::as<ns::Array>(item)) return getArrayChangeStringToDate(*a, datePattern, datetimePattern);
  if (auto d = ns::as<ns::Dictionary>(item)) return getDictionaryChangeStringToDate(*d, datePattern, datetimePattern);
  return item;
}

template <class F>
rt::Ref<ns::Array> mapArray(const ns::Array& array, F f) {
  std::vector<rt::Id> items;
  items.reserve(array.count());
  // Each element gives exactly one output, in the same order, and an empty array gives a new empty
  // array.
  for (const rt::Id& item : array.items()) items.push_back(f(item));
  return ns::Array::make(std::move(items));
}

template <class F>
rt::Ref<ns::Dictionary> mapDictionary(const ns::Dictionary& dictionary, F f) {
  auto out = ns::Dictionary::make();
  // Keys are kept as they are; only the values pass through f.
  for (const auto& e : dictionary.entries()) out->setObject(f(e.value), e.key);
  return out;
}

}  // namespace

std::optional<std::string> formatDate(const ns::Date& date, std::string_view pattern) {
  return formatterFor(pattern)->stringFromDate(date);
}

rt::Ref<ns::Date> parseDate(std::string_view text, std::string_view pattern) {
  return formatterFor(pattern)->dateFromString(text);
}

rt::Ref<ns::Array> getArrayChangeDateToString(const ns::Array& array, std::string_view pattern) {
  return mapArray(array, [&](const rt::Id& item) { return dateToText(item, pattern); });
}

rt::Ref<ns::Dictionary> getDictionaryChangeDateToString(const ns::Dictionary& dictionary, std::string_view pattern) {
  return mapDictionary(dictionary, [&](const rt::Id& item) { return dateToText(item, pattern); });
}

rt::Ref<ns::Array> getArrayChangeStringToDate(const ns::Array& array, std::string_view datePattern,
                                              std::string_view datetimePattern) {
  return mapArray(array, [&](const rt::Id& item) { return textToDate(item, datePattern, datetimePattern); });
}

rt::Ref<ns::Dictionary> getDictionaryChangeStringToDate(const ns::Dictionary& dictionary,
                                                        std::string_view datePattern,
                                                        std::string_view datetimePattern) {
  return mapDictionary(dictionary, [&](const rt::Id& item) { return textToDate(item, datePattern, datetimePattern); });
}

bool isDateFormat(const rt::Ref<ns::String>& text, std::string_view datePattern, std::string_view datetimePattern) {
  if (!text) return false;
  // The date pattern is tried first, and the date-time pattern only when it fails, which is the
  // reverse of the order textToDate parses in.
  return parseDate(text->utf8(), datePattern) || parseDate(text->utf8(), datetimePattern);
}

}  // namespace DateString
