/*
 * Wraps an ICU RegexPattern. make turns the UTF-8 pattern into UTF-16, strips diacritics when
 * asked and compiles it, with or without the case-insensitive flag. It also records a plain-text
 * form when the pattern is only literal ASCII. run uses that text for whole-text matches on ASCII
 * input. Otherwise it strips diacritics from the input in the same way, then runs a new matcher
 * under a time limit. removeDiacritics and foldCase expose the same normalisation for plain text
 * comparisons.
 */
#include "platform/foundation/regex.h"

#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cctype>


namespace ns {

// Keeps the ICU type out of the header. The compiled pattern is only read after make.
struct RegularExpression::Impl {
  std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

icu::UnicodeString fromUTF8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Decomposes to NFD, drops non-spacing marks (category Mn) and recomposes to NFC: "é" becomes "e"
// plus U+0301, then "e". Spacing and enclosing marks stay. If ICU fails early the input comes back
// unchanged; if only the final step fails, the uncomposed text comes back. Stepping by U16_LENGTH
// keeps surrogate pairs whole.
icu::UnicodeString withoutDiacritics(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return text;
  icu::UnicodeString decomposed = nfd->normalize(text, status);
  if (U_FAILURE(status)) return text;
  icu::UnicodeString kept;
  for (int32_t i = 0; i < decomposed.length();) {
    UChar32 c = decomposed.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) kept.append(c);
    i += U16_LENGTH(c);
  }
  icu::UnicodeString composed = nfc->normalize(kept, status);
  return U_FAILURE(status) ? kept : composed;
}

bool isAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// The text an ASCII pattern matches when it is made of plain characters and
// backslash-escaped punctuation only (as escapedPatternForString writes it).
std::optional<std::string> literalOf(std::string_view pattern) {
  static constexpr std::string_view kSpecial = "\\^$.|?*+()[]{}";
  std::string text;
  for (size_t i = 0; i < pattern.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(pattern[i]);
    if (c >= 0x80 || c < 0x20) return std::nullopt;
    if (c == '\\') {
      if (++i == pattern.size()) return std::nullopt;
      unsigned char e = static_cast<unsigned char>(pattern[i]);
      if (e >= 0x80 || std::isalnum(e) || e < 0x20) return std::nullopt;  // \d, \Q, \1 ... have meanings
      text += static_cast<char>(e);
    } else if (kSpecial.find(static_cast<char>(c)) != std::string_view::npos) {
      return std::nullopt;
    } else {
      text += static_cast<char>(c);
    }
  }
  return text;
}

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

RegularExpression::~RegularExpression() = default;

std::shared_ptr<const RegularExpression> RegularExpression::make(std::string_view pattern, unsigned options,
                                                                 std::string* error) {
  icu::UnicodeString text = fromUTF8(pattern);
  // The pattern is stripped the same way the input will be, so "é" in a pattern matches "e" as
  // well as "é". pattern_ keeps the text as given.
  if (options & kDiacriticInsensitive) text = withoutDiacritics(text);
  uint32_t flags = (options & kCaseInsensitive) ? UREGEX_CASE_INSENSITIVE : 0;
  UParseError where{};
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(text, flags, where, status));
  if (U_FAILURE(status) || !compiled) {
    // The message is the ICU error name and the offset where parsing stopped.
    if (error) *error = std::string(u_errorName(status)) + " at offset " + std::to_string(where.offset);
    return nullptr;
  }
  std::shared_ptr<RegularExpression> re(new RegularExpression);
  re->pattern_ = std::string(pattern);
  re->options_ = options;
  re->impl_ = std::make_unique<Impl>();
  re->impl_->pattern = std::move(compiled);
  // The literal form comes from the unstripped pattern. It can be ASCII only, so stripping would
  // leave it unchanged.
  re->literal_ = literalOf(pattern);
  return re;
}

bool RegularExpression::run(std::string_view text, bool whole) const {
  // An ASCII literal against ASCII text needs no engine: folding diacritics
  // leaves ASCII unchanged, and ASCII letters fold case among themselves.
  if (literal_ && whole && isAscii(text)) {
    // Both sides are ASCII here, so an ASCII-only case comparison gives the same answer as ICU's
    // case-insensitive match would.
    return (options_ & kCaseInsensitive) ? equalsIgnoringASCIICase(text, *literal_) : text == *literal_;
  }
  icu::UnicodeString input = fromUTF8(text);
  if (options_ & kDiacriticInsensitive) input = withoutDiacritics(input);
  UErrorCode status = U_ZERO_ERROR;
  // A pattern is shared between threads; each match has a matcher of its own.
  std::unique_ptr<icu::RegexMatcher> matcher(impl_->pattern->matcher(input, status));
  if (U_FAILURE(status) || !matcher) return false;
  // kTimeLimit bounds the match. When it runs out, the failure status makes the result false.
  matcher->setTimeLimit(kTimeLimit, status);
  // findsIn always takes this path; the literal shortcut above covers whole-text matches only.
  bool found = whole ? matcher->matches(status) : matcher->find(status);
  return U_SUCCESS(status) && found;  // a time-out is a failure status
}

bool RegularExpression::matchesWholeText(std::string_view text) const { return run(text, true); }

bool RegularExpression::findsIn(std::string_view text) const { return run(text, false); }

// Escapes the same characters that kSpecial lists. literalOf therefore reads the output back as
// the original text when that text is ASCII without control characters. Example: "a+b" gives
// "a\+b". Non-ASCII text is escaped too, but literalOf rejects it, so it is matched through ICU.
std::string RegularExpression::escapedPatternForString(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // The characters with a meaning outside a set; "/" stays as it is, so
    // that an escaped path still begins with "/".
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string removeDiacritics(std::string_view text) { return toUTF8(withoutDiacritics(fromUTF8(text))); }

// Full Unicode case folding, which can change the length: "ß" folds to "ss".
std::string foldCase(std::string_view text) { return toUTF8(fromUTF8(text).foldCase()); }

}  // namespace ns
