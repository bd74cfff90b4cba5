#include "brivel/uri/HYUtilURL.h"

#include <iconv.h>

#include <string>

#include "brivel/coding/HYStringExtension.h"
#include "brivel/coding/HYUtilCoding.h"
#include "brivel/log/HYLogger.h"
#include "brivel/uri/uri_text.h"
#include "platform/net/url.h"

RT_DEFINE_CLASS_PLAIN(HYUtilURL)

namespace {

// Byte length of the white-space or line-break character at `i`, or 0. Only
// bytes that are there are read: a text that ends inside a character has no
// blank there.
size_t whitespaceAt(std::string_view s, size_t i) {
  if (i >= s.size()) return 0;
  const size_t left = s.size() - i;
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (left >= 2 && c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;  // U+0085, U+00A0
  if (left < 3) return 0;
  const unsigned char c1 = b(1), c2 = b(2);
  if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;  // U+1680
  if (c == 0xE2 && c1 == 0x80 && ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF))
    return 3;                                           // U+2000-200A, 2028, 2029, 202F
  if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
  return 0;
}


// The bytes in the encoding as UTF-8; nullopt when they are not valid in it.
std::optional<std::string> toUtf8(const std::string& bytes, const char* encoding) {
  iconv_t cd = threadIconv("UTF-8", encoding);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(bytes.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char* o = out.data();
  size_t outLeft = out.size();
  const size_t rc = iconv(cd, &in, &inLeft, &o, &outLeft);
  if (rc == static_cast<size_t>(-1) || inLeft != 0) return std::nullopt;
  out.resize(out.size() - outLeft);
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Percent-decoding in an encoding: each run of "%XX" escapes gives bytes in
// that encoding; the characters between runs stay as they are.
std::optional<std::string> decodeIn(std::string_view text, HYTextEncoding encoding) {
  if (encoding == HYTextEncoding::UTF8) return hyuri::decode(text);
  const char* name = iconvNameOf(encoding);
  if (!name) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '%') {
      out += text[i++];
      continue;
    }
    std::string run;
    while (i < text.size() && text[i] == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      run += static_cast<char>(hi * 16 + lo);
      i += 3;
    }
    auto converted = toUtf8(run, name);
    if (!converted) return std::nullopt;
    out += *converted;
  }
  return out;
}

rt::Id textOrNil(const std::optional<std::string>& text) { return text ? rt::Id(ns::str(*text)) : rt::Id(); }

}  // namespace

rt::Ref<ns::Dictionary> HYUtilURL::getQuery(const rt::Ref<net::URL>& url) {
  std::optional<std::string> query;
  if (url) query = hyuri::absoluteOf(url)->query();
  return dictionaryFromQuery(query, HYTextEncoding::UTF8);
}

rt::Ref<ns::Dictionary> HYUtilURL::dictionaryFromQuery(std::optional<std::string_view> query, HYTextEncoding encoding) {
  auto map = ns::Dictionary::make();
  if (!query) return map;
  const std::string_view text = *query;
  const auto isDelimiter = [](char c) { return c == '&' || c == ';'; };
  size_t i = 0;
  while (i < text.size()) {
    while (size_t n = whitespaceAt(text, i)) i += n;
    size_t end = i;
    while (end < text.size() && !isDelimiter(text[end])) ++end;
    const std::string_view piece = text.substr(i, end - i);
    i = end;
    while (i < text.size() && isDelimiter(text[i])) ++i;
    if (piece.empty()) continue;
    const size_t eq = piece.find('=');
    if (eq == std::string_view::npos || piece.find('=', eq + 1) != std::string_view::npos) continue;
    auto key = decodeIn(piece.substr(0, eq), encoding);
    auto value = decodeIn(piece.substr(eq + 1), encoding);
    // A key or value that does not decode has nothing to store: the piece is dropped.
    if (!key || !value) continue;
    map->setObject(ns::str(std::move(*value)), *key);
  }
  return std::static_pointer_cast<ns::Dictionary>(map->copy());
}

std::optional<std::string> HYUtilURL::getValueForKey(std::optional<std::string_view> key, const rt::Ref<net::URL>& url) {
  if (!key) return std::nullopt;
  return ns::textOf(getQuery(url)->objectForKey(*key));
}

rt::Ref<net::URL> HYUtilURL::removeParamWithKey(std::optional<std::string_view> key, const rt::Ref<net::URL>& url) {
  if (!key || key->empty() || !url) return url;
  const std::string& absolute = url->absoluteString();
  // The base ends at the query or, without one, at the fragment, so that the
  // new "?" never lands inside the fragment.
  const std::string base = absolute.substr(0, absolute.find_first_of("?#"));
  const std::optional<std::string> fragment = hyuri::absoluteOf(url)->fragment();

  // The remaining parameters go back through the query-string builder, which
  // escapes keys as well as values: a decoded "&", "=" or "#" must not split
  // or end the query.
  const rt::Ref<ns::Dictionary> parameters = getQuery(url);
  parameters->removeObjectForKey(*key);
  std::string text = HYExtension::urlByAppendingDict(base, *parameters);
  if (fragment) {
    text += '#';
    text += *fragment;
  }
  return net::URL::URLWithString(text);
}

bool HYUtilURL::isImageUrl(const rt::Ref<net::URL>& url) {
  if (!url) return false;
  std::string extension = url->pathExtension();
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return extension == "gif" || extension == "jpeg" || extension == "jpg" || extension == "png";
}

bool HYUtilURL::isItmsUrl(const rt::Ref<net::URL>& url) {
  if (!url) return false;
  const std::optional<std::string> scheme = hyuri::absoluteOf(url)->scheme();
  return scheme && (*scheme == "itms" || *scheme == "itms-apps" || *scheme == "itmss");
}

bool HYUtilURL::isItunesUrl(const rt::Ref<net::URL>& url) {
  std::optional<std::string> host;
  if (url) {
    host = hyuri::absoluteOf(url)->host();
    if (host) {
      auto plain = hyuri::decode(*host);
      if (plain) host = std::move(plain);
    }
  }
  HYLog("%s #%d\n\t\t%s", "+[HYUtilURL isItunesUrl:]", __LINE__, HYLogger::pageText(textOrNil(host)));
  return host && host->find(kItunesHost) != std::string::npos;
}
