#include "brivel/coding/HYStringAdditions.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <vector>

#include "platform/foundation/utf8.h"
#include "platform/runtime/runtime.h"

namespace HYStringAdditions {

namespace {

// A text cut into combining sequences (a starter and the marks that attach
// to it), each in canonical decomposition (NFD). A search in `nfd` that starts
// and ends on sequence boundaries matches canonically equivalent text without
// splitting a sequence; `origin` maps each boundary back to the original text.
struct Decomposed {
  std::u16string nfd;
  std::vector<bool> boundary;    // per position of nfd, plus its end
  std::vector<int32_t> origin;   // per position of nfd that is a boundary
};

const icu::Normalizer2* nfdNormalizer() {
  UErrorCode ec = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFDInstance(ec);
  return U_SUCCESS(ec) ? n : nullptr;
}

std::u16string decompose(const icu::Normalizer2& norm, std::u16string_view units) {
  UErrorCode ec = U_ZERO_ERROR;
  icu::UnicodeString in(false, units.data(), static_cast<int32_t>(units.size()));
  icu::UnicodeString out = norm.normalize(in, ec);
  if (U_FAILURE(ec)) return std::u16string(units);
  return std::u16string(out.getBuffer(), static_cast<size_t>(out.length()));
}

Decomposed decomposeSequences(const icu::Normalizer2& norm, const std::u16string& s) {
  Decomposed d;
  d.boundary.reserve(s.size() + 1);
  d.origin.reserve(s.size() + 1);
  auto codePointAt = [&](size_t i, size_t& next) {
    char32_t c = s[i];
    next = i + 1;
    if (c >= 0xD800 && c <= 0xDBFF && next < s.size() && s[next] >= 0xDC00 && s[next] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[next] - 0xDC00);
      ++next;
    }
    return static_cast<UChar32>(c);
  };
  size_t i = 0;
  while (i < s.size()) {
    size_t j;
    codePointAt(i, j);
    while (j < s.size()) {
      size_t k;
      UChar32 c = codePointAt(j, k);
      if (norm.hasBoundaryBefore(c)) break;
      j = k;
    }
    std::u16string seq = decompose(norm, std::u16string_view(s).substr(i, j - i));
    d.boundary.push_back(true);
    d.origin.resize(d.nfd.size() + 1, -1);
    d.origin[d.nfd.size()] = static_cast<int32_t>(i);
    d.boundary.resize(d.nfd.size() + seq.size(), false);
    d.nfd += seq;
    i = j;
  }
  d.boundary.push_back(true);
  d.origin.resize(d.nfd.size() + 1, -1);
  d.origin[d.nfd.size()] = static_cast<int32_t>(s.size());
  return d;
}

// The first (or last) canonically equivalent occurrence, as a UTF-16 index
// of the receiver; -1 when there is none.
int32_t canonicalSearch(std::string_view self, std::string_view text, bool last) {
  if (text.empty() || self.empty()) return -1;
  if (ns::utf8::isAscii(self) && ns::utf8::isAscii(text)) {
    size_t at = last ? self.rfind(text) : self.find(text);
    return at == std::string_view::npos ? -1 : static_cast<int32_t>(at);
  }
  const icu::Normalizer2* norm = nfdNormalizer();
  std::u16string hay = ns::utf8::toUtf16(self);
  std::u16string needle = ns::utf8::toUtf16(text);
  if (!norm) {
    size_t at = last ? hay.rfind(needle) : hay.find(needle);
    return at == std::u16string::npos ? -1 : static_cast<int32_t>(at);
  }
  Decomposed d = decomposeSequences(*norm, hay);
  needle = decompose(*norm, needle);
  if (needle.empty() || needle.size() > d.nfd.size()) return -1;
  int32_t found = -1;
  const size_t lastStart = d.nfd.size() - needle.size();
  for (size_t pos = 0; pos <= lastStart; ++pos) {
    size_t p = last ? lastStart - pos : pos;
    if (!d.boundary[p] || !d.boundary[p + needle.size()]) continue;
    if (d.nfd.compare(p, needle.size(), needle) != 0) continue;
    found = d.origin[p];
    break;
  }
  return found;
}

// The single UTF-16 code unit that an 8-bit character stands for.
char16_t unitOf(char c) { return static_cast<char16_t>(static_cast<unsigned char>(c)); }

// White space and line breaks: the separators (Zs, Zl, Zp), tab to carriage
// return, and U+0085.
bool isWhitespaceOrNewline(UChar32 c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
  int8_t type = u_charType(c);
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

[[noreturn]] void rangeError(const char* operation, uint64_t index, size_t length) {
  rt::raise(rt::kRangeException, std::string("-[__NSCFString ") + operation + "]: Index " + std::to_string(index) +
                                     " out of bounds; string length " + std::to_string(length));
}

}  // namespace

bool startsWithChar(std::string_view self, char c) {
  if (self.empty()) return false;
  if (static_cast<unsigned char>(self[0]) < 0x80) return self[0] == c && static_cast<unsigned char>(c) < 0x80;
  std::u16string head = ns::utf8::toUtf16(self.substr(0, std::min<size_t>(4, self.size())));
  return !head.empty() && head[0] == unitOf(c);
}

bool startsWith(std::string_view self, std::string_view text) { return !text.empty() && self.starts_with(text); }

bool endsWith(std::string_view self, std::string_view text) { return !text.empty() && self.ends_with(text); }

bool isEmpty(std::string_view self) { return self.empty(); }

std::optional<std::string> trim(std::string_view /*self*/, std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::u16string u = ns::utf8::toUtf16(*text);
  size_t begin = 0, end = u.size();
  // None of the characters removed lies outside the basic plane, so code
  // units can be tested one by one.
  while (begin < end && isWhitespaceOrNewline(u[begin])) ++begin;
  while (end > begin && isWhitespaceOrNewline(u[end - 1])) --end;
  return ns::utf8::fromUtf16(std::u16string_view(u).substr(begin, end - begin));
}

int32_t indexOf(std::string_view self, std::string_view text) { return canonicalSearch(self, text, false); }

int32_t indexOf(std::string_view self, std::string_view text, uint64_t startIndex) {
  if (ns::utf8::isAscii(self)) {
    if (startIndex > self.size()) rangeError("rangeOfString:options:range:", startIndex, self.size());
    if (text.empty()) return -1;
    size_t at = self.find(text, startIndex);
    return at == std::string_view::npos ? -1 : static_cast<int32_t>(at);
  }
  std::u16string hay = ns::utf8::toUtf16(self);
  if (startIndex > hay.size()) rangeError("rangeOfString:options:range:", startIndex, hay.size());
  if (text.empty()) return -1;
  size_t at = hay.find(ns::utf8::toUtf16(text), startIndex);
  return at == std::u16string::npos ? -1 : static_cast<int32_t>(at);
}

int32_t lastIndexOf(std::string_view self, std::string_view text) { return canonicalSearch(self, text, true); }

int32_t lastIndexOfStringWithChar(std::string_view self, char c) {
  if (ns::utf8::isAscii(self)) {
    if (static_cast<unsigned char>(c) >= 0x80) return -1;
    size_t at = self.rfind(c);
    return at == std::string_view::npos ? -1 : static_cast<int32_t>(at);
  }
  std::u16string u = ns::utf8::toUtf16(self);
  size_t at = u.rfind(unitOf(c));
  return at == std::u16string::npos ? -1 : static_cast<int32_t>(at);
}

std::string replaceAll(std::string_view self, std::string_view target, std::string_view replacement) {
  // UTF-8 is self-synchronising: an exact match of a whole text in its UTF-8
  // form is an exact match of its code units, so bytes can be compared.
  if (target.empty()) return std::string(self);
  std::string out;
  out.reserve(self.size());
  size_t from = 0;
  for (size_t at; (at = self.find(target, from)) != std::string_view::npos; from = at + target.size()) {
    out.append(self, from, at - from);
    out.append(replacement);
  }
  out.append(self, from);
  return out;
}

std::string substring(std::string_view self, uint64_t start) {
  if (ns::utf8::isAscii(self)) {
    if (start > self.size()) rangeError("substringFromIndex:", start, self.size());
    return std::string(self.substr(start));
  }
  std::u16string u = ns::utf8::toUtf16(self);
  if (start > u.size()) rangeError("substringFromIndex:", start, u.size());
  return ns::utf8::fromUtf16(std::u16string_view(u).substr(start));
}

std::string substring(std::string_view self, uint64_t start, uint64_t end) {
  if (ns::utf8::isAscii(self)) {
    if (end > self.size() || start > end) rangeError("substringWithRange:", end > self.size() ? end : start, self.size());
    return std::string(self.substr(start, end - start));
  }
  std::u16string u = ns::utf8::toUtf16(self);
  if (end > u.size() || start > end) rangeError("substringWithRange:", end > u.size() ? end : start, u.size());
  return ns::utf8::fromUtf16(std::u16string_view(u).substr(start, end - start));
}

bool equals(std::string_view self, std::string_view text) { return self == text; }

}  // namespace HYStringAdditions
