/*
 * Holds one optional percent-encoded query text behind a mutex and turns it into parameters or
 * builds it from a map. Reading runs through enumerateParametersWithOptions, which cuts the text
 * into key and value pairs and decodes each with readPart; parametersWithOptions collects them
 * strictly into a dictionary. Writing runs through setParameters, which sorts the keys and appends
 * each pair with addParameter. The static helpers wrap a URL's query or a given text in a
 * temporary object and call these.
 */
#include "brivel/uri/HYURIQuery.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "brivel/uri/uri_text.h"
#include "platform/net/url.h"

RT_DEFINE_CLASS_PLAIN(HYURIQuery)

namespace {

std::optional<std::string> readPart(std::string_view raw, uint64_t options) {
  if (options & HYURIQuery::kPlusAsSpace) {
    std::string plain(raw);
    // "+" is replaced before decoding, so a literal "+" becomes a blank while an escaped "%2B"
    // still decodes to "+".
    std::replace(plain.begin(), plain.end(), '+', ' ');
    return hyuri::decode(plain);
  }
  return hyuri::decode(raw);
}

struct Entry {
  std::u16string order;  // the platform compares texts by UTF-16 code units
  std::string key;
  rt::Id value;
};

}  // namespace

rt::Ref<HYURIQuery> HYURIQuery::initWithPercentEncodedString(std::optional<std::string_view> text) {
  return std::make_shared<HYURIQuery>(text ? std::optional<std::string>(std::string(*text)) : std::nullopt);
}

rt::Ref<HYURIQuery> HYURIQuery::queryWithURL(const rt::Ref<net::URL>& url) {
  std::optional<std::string> query;
  if (url) query = hyuri::absoluteOf(url)->query();
  return std::make_shared<HYURIQuery>(std::move(query));
}

rt::Ref<ns::Dictionary> HYURIQuery::parametersFromURL(const rt::Ref<net::URL>& url, uint64_t options) {
  return queryWithURL(url)->parametersWithOptions(options);
}

rt::Ref<ns::Dictionary> HYURIQuery::parametersFromURL(const rt::Ref<net::URL>& url) {
  return parametersFromURL(url, kPlusAsSpace);
}

rt::Ref<ns::Dictionary> HYURIQuery::decodeString(std::optional<std::string_view> text, uint64_t options) {
  return initWithPercentEncodedString(text)->parametersWithOptions(options);
}

std::optional<std::string> HYURIQuery::encodeParameters(const rt::Ref<ns::Dictionary>& parameters) {
  HYURIQuery query;
  query.setParameters(parameters);
  return query.percentEncodedString();
}

void HYURIQuery::enumerateParametersWithOptions(uint64_t options, const Pair& block) const {
  // The text is copied under the lock once, so the loop reads a fixed text while others may set a
  // new one.
  const std::optional<std::string> text = percentEncodedString();
  bool stop = false;
  if (!text) {
    // An absent text is reported as one pair with both parts absent, which the strict reader turns
    // into nil.
    block(std::nullopt, std::nullopt, stop);
    return;
  }
  const std::string_view t = *text;
  size_t p = 0;
  for (;;) {
    std::string_view key;
    std::optional<std::string_view> value;
    bool last = false;
    const size_t eq = t.find('=', p);
    if (eq == std::string_view::npos) {
      // For example "a=1&" ends with the empty key "" and no value, and "a&b=1" gives the key
      // "a&b" with value "1", since a key runs to the next "=".
      key = t.substr(p);
      last = true;
    } else {
      key = t.substr(p, eq - p);
      const size_t amp = t.find('&', eq + 1);
      if (amp == std::string_view::npos) {
        value = t.substr(eq + 1);
        last = true;
      } else {
        value = t.substr(eq + 1, amp - eq - 1);
        // For "a=1&b=2" the first pass takes "a" and "1" and moves p to 4; the second finds no "&"
        // after "b=" and ends.
        p = amp + 1;
      }
    }
    std::optional<std::string> k = readPart(key, options);
    std::optional<std::string> v = value ? readPart(*value, options) : std::nullopt;
    block(k, v, stop);
    if (last || stop) return;
  }
}

rt::Ref<ns::Dictionary> HYURIQuery::parametersWithOptions(uint64_t options) const {
  auto map = ns::Dictionary::make();
  bool failed = false;
  enumerateParametersWithOptions(options, [&](const std::optional<std::string>& key,
                                              const std::optional<std::string>& value, bool& stop) {
    // A key that does not decode cannot be stored: the strict reader gives no
    // map for it, as it does for a value that does not decode.
    if (!key || !value || map->objectForKey(*key)) {
      failed = true;
      stop = true;
      return;
    }
    map->setObject(ns::str(*value), *key);
  });
  return failed ? nullptr : map;
}

void HYURIQuery::setParameters(const rt::Ref<ns::Dictionary>& parameters) {
  if (!parameters) {
    setPercentEncodedString(std::nullopt);
    return;
  }
  // An empty map gives a present but empty text, while nil gives an absent one.
  if (parameters->count() == 0) {
    setPercentEncodedString(std::string());
    return;
  }
  std::vector<Entry> entries;
  entries.reserve(parameters->count());
  for (const auto& entry : parameters->entries()) {
    // Keys of any kind are written in their text form; the stable sort keeps map order among keys
    // with the same text.
    std::string text = ns::describe(entry.key);
    entries.push_back(Entry{ns::String(text).utf16(), std::move(text), entry.value});
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.order < b.order; });
  for (const auto& entry : entries) addParameter(entry.key, entry.value);
}

void HYURIQuery::addParameter(std::string_view key, const rt::Id& value) {
  // Escaping happens before the lock, which then guards only the append.
  std::string pair = hyuri::escape(key, hyuri::kEscapeQueryKey);
  pair += '=';
  pair += hyuri::escape(ns::describe(value), hyuri::kEscapeQueryValue);
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_percentEncodedString) {
    *m_percentEncodedString += '&';
    *m_percentEncodedString += pair;
  } else {
    m_percentEncodedString = std::move(pair);
  }
}

std::optional<std::string> HYURIQuery::percentEncodedString() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_percentEncodedString;
}

void HYURIQuery::setPercentEncodedString(std::optional<std::string> text) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_percentEncodedString = std::move(text);
}
