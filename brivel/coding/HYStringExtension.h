// Web operations added to the platform's text type: query strings, web
// addresses in a text, URL encoding, MD5 and hash texts, equality tests. The
// receiver, where there is one, is the first argument (UTF-8).
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/value.h"

namespace HYExtension {

// The web addresses ("http://" or "https://", any case) in text order, each
// running up to the next blank or the end.
std::vector<std::string> allURLs(std::string_view self);

// "key=value" joined with "&", in the map's order, for text values only
// (key and value URL-encoded alike, so that a key's "&" or "=" cannot
// change the query).
std::string queryStringFromDictionary(const ns::Dictionary& map);
// The receiver, "&" when it has a query as a URL (otherwise "?"), and the
// query string of the map.
std::string urlByAppendingDict(std::string_view self, const ns::Dictionary& map);
// The list read as key, value pairs; numbers become their decimal text, pairs
// with other kinds of element are left out, an odd final element is ignored.
std::string queryStringFromArray(const ns::Array& list);
std::string urlByAppendingArray(std::string_view self, const ns::Array& list);
// Key, value, key, value... up to the first nil key or value, gathered into a
// map (a later equal key replaces the value), then queryStringFromDictionary.
std::string queryStringFromKeyValues(std::span<const rt::Id> keyValues);
inline std::string queryStringFromKeyValues(std::initializer_list<rt::Id> keyValues) {
  return queryStringFromKeyValues(std::span<const rt::Id>(keyValues.begin(), keyValues.size()));
}
std::string urlByAppendingKeyValues(std::string_view self, std::span<const rt::Id> keyValues);
inline std::string urlByAppendingKeyValues(std::string_view self, std::initializer_list<rt::Id> keyValues) {
  return urlByAppendingKeyValues(self, std::span<const rt::Id>(keyValues.begin(), keyValues.size()));
}

bool empty(std::string_view self);
bool notEmpty(std::string_view self);
bool is(std::string_view self, std::string_view text);
// Whether an element of the list is a text equal to the receiver (with case
// ignored when asked).
bool isValueOf(std::string_view self, const ns::Array& list);
bool isValueOf(std::string_view self, const ns::Array& list, bool caseInsens);

// Only letters, digits and - _ . ~ stay; everything else becomes "%XX" per
// UTF-8 byte.
std::string URLEncoding(std::string_view self);
// "+" becomes a blank, then the escapes are decoded; nullopt when they do not
// give valid UTF-8.
std::optional<std::string> URLDecoding(std::string_view self);
// Decimal text of a hash of the text's UTF-16 code units that is the same in
// every run.
std::string hashString(std::string_view self);
// MD5 of the whole UTF-8 encoding as 32 upper-case hexadecimal digits.
std::string MD5(std::string_view self);
std::string hashMD5String(std::string_view self);

}  // namespace HYExtension
