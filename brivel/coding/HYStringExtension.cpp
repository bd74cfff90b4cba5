/*
 * Adds URL and text helpers over UTF-8 texts: finding http and https links, building query strings
 * and appending them to a URL, comparing against lists, percent coding through HYUtilCoding, and
 * hashing. Every query is built through joinPairs, which escapes both keys and values and joins
 * the pairs with "&". appendQuery adds "?", or "&" when the text parses as a URL that has a query.
 */
#include "brivel/coding/HYStringExtension.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "platform/foundation/utf8.h"
#include "brivel/coding/HYUtilCoding.h"
#include "brivel/coding/HYUtilMd5.h"
#include "platform/net/url.h"

namespace HYExtension {

namespace {

// The first position at or after `from` where `pattern` (ASCII) occurs with
// case ignored (simple Unicode case folding of each code unit); npos if none.
size_t findIgnoringCase(std::u16string_view text, std::string_view pattern, size_t from) {
  // A pattern longer than the whole text can never match.
  if (pattern.size() > text.size()) return std::u16string_view::npos;
  for (size_t i = from; i + pattern.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < pattern.size() &&
           u_foldCase(text[i + k], U_FOLD_CASE_DEFAULT) == u_foldCase(static_cast<unsigned char>(pattern[k]), U_FOLD_CASE_DEFAULT))
      ++k;
    if (k == pattern.size()) return i;
  }
  return std::u16string_view::npos;
}

std::string joinPairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += '&';
    // Keys are escaped like values: a key holding "&", "=" or "#" would
    // otherwise change the meaning of the whole query.
    out += URLEncoding(key);
    out += '=';
    out += URLEncoding(value);
  }
  return out;
}

std::string appendQuery(std::string_view self, const std::string& query) {
  auto url = net::URL::URLWithString(self);
  std::string out(self);
  out += url && url->query() ? "&" : "?";
  out += query;
  return out;
}

}  // namespace

std::vector<std::string> allURLs(std::string_view self) {
  std::vector<std::string> urls;
  const std::u16string text = ns::utf8::toUtf16(self);
  const std::u16string_view view(text);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t http = findIgnoringCase(view, "http://", pos);
    size_t https = findIgnoringCase(view, "https://", pos);
    // npos is the largest size_t, so min picks whichever scheme occurs first and gives npos only
    // when neither does.
    size_t start = std::min(http, https);
    if (start == std::u16string_view::npos) break;
    size_t blank = view.find(u' ', start);
    if (blank == std::u16string_view::npos) {
      urls.push_back(ns::utf8::fromUtf16(view.substr(start)));
      break;
    }
    urls.push_back(ns::utf8::fromUtf16(view.substr(start, blank - start)));
    // Searching resumes at the space, and no link can start there, so each link is found once.
    pos = blank;
  }
  return urls;
}

std::string queryStringFromDictionary(const ns::Dictionary& map) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& entry : map.entries()) {
    // Only text values enter the query, while each key, whatever its type, is turned into text
    // with describe.
    auto value = ns::as<ns::String>(entry.value);
    if (!value) continue;
    pairs.emplace_back(ns::describe(entry.key), value->utf8());
  }
  return joinPairs(pairs);
}

std::string urlByAppendingDict(std::string_view self, const ns::Dictionary& map) {
  return appendQuery(self, queryStringFromDictionary(map));
}

std::string queryStringFromArray(const ns::Array& list) {
  // A number or a text gives its text; anything else leaves its pair out.
  auto textOf = [](const rt::Id& item) -> std::optional<std::string> {
    if (auto s = ns::as<ns::String>(item)) return s->utf8();
    if (auto n = ns::as<ns::Number>(item)) return n->description();
    return std::nullopt;
  };
  std::vector<std::pair<std::string, std::string>> pairs;
  const auto& items = list.items();
  // Items are read as key, value pairs, and an odd last item has no partner and is ignored, so 5
  // items give 2 pairs.
  for (size_t i = 0; i + 1 < items.size(); i += 2) {
    auto key = textOf(items[i]);
    auto value = textOf(items[i + 1]);
    if (key && value) pairs.emplace_back(std::move(*key), std::move(*value));
  }
  return joinPairs(pairs);
}

std::string urlByAppendingArray(std::string_view self, const ns::Array& list) {
  return appendQuery(self, queryStringFromArray(list));
}

namespace {
rt::Ref<ns::Dictionary> mapOfKeyValues(std::span<const rt::Id> keyValues) {
  auto map = ns::Dictionary::make();
  for (size_t i = 0; i + 1 < keyValues.size(); i += 2) {
    // A null key or null value ends the reading, so later pairs are dropped even when complete.
    if (!keyValues[i] || !keyValues[i + 1]) break;
    map->setObject(keyValues[i + 1], keyValues[i]);
  }
  return map;
}
}  // namespace

std::string queryStringFromKeyValues(std::span<const rt::Id> keyValues) {
  return queryStringFromDictionary(*mapOfKeyValues(keyValues));
}

std::string urlByAppendingKeyValues(std::string_view self, std::span<const rt::Id> keyValues) {
  return urlByAppendingDict(self, *mapOfKeyValues(keyValues));
}

bool empty(std::string_view self) { return self.empty(); }

bool notEmpty(std::string_view self) { return !self.empty(); }

bool is(std::string_view self, std::string_view text) { return self == text; }

bool isValueOf(std::string_view self, const ns::Array& list) { return isValueOf(self, list, false); }

bool isValueOf(std::string_view self, const ns::Array& list, bool caseInsens) {
  // The receiver is folded at most once, and only when a case-insensitive comparison reaches a
  // text item.
  std::optional<icu::UnicodeString> folded;
  for (const auto& item : list) {
    auto s = ns::as<ns::String>(item);
    if (!s) continue;
    if (!caseInsens) {
      // Without folding, the bytes are compared exactly, so canonically equivalent texts count as
      // different.
      if (s->utf8() == self) return true;
      continue;
    }
    if (!folded) folded = icu::UnicodeString::fromUTF8(icu::StringPiece(self.data(), static_cast<int32_t>(self.size())));
    if (folded->caseCompare(icu::UnicodeString::fromUTF8(s->utf8()), U_FOLD_CASE_DEFAULT) == 0) return true;
  }
  return false;
}

std::string URLEncoding(std::string_view self) { return HYUtilCoding::encodeToPercentEscapeString(self); }

std::optional<std::string> URLDecoding(std::string_view self) { return HYUtilCoding::decodeFromPercentEscapeString(self); }

std::string hashString(std::string_view self) {
  // FNV-1a over the UTF-16 code units: fixed, so equal texts hash alike in
  // every run.
  uint64_t h = 0xcbf29ce484222325ULL;
  // Each UTF-16 unit is XORed in and then multiplied by the 64-bit FNV prime, wrapping modulo
  // 2^64.
  auto mix = [&h](char16_t unit) {
    h ^= static_cast<uint64_t>(unit);
    h *= 0x100000001b3ULL;
  };
  if (ns::utf8::isAscii(self)) {
    // ASCII bytes equal their UTF-16 units, so skipping the conversion gives the same hash.
    for (char c : self) mix(static_cast<char16_t>(c));
  } else {
    for (char16_t u : ns::utf8::toUtf16(self)) mix(u);
  }
  // The hash is written as its decimal digits, at most 20 characters.
  return std::to_string(h);
}

std::string MD5(std::string_view self) {
  return HYUtilMd5::MD5String(HYUtilMd5::Bytes(reinterpret_cast<const uint8_t*>(self.data()), self.size()));
}

// Hashes the MD5 text rather than the receiver, so the answer is the decimal FNV-1a hash of the
// digest string.
std::string hashMD5String(std::string_view self) { return hashString(MD5(self)); }

}  // namespace HYExtension
