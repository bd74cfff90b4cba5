/*
 * Implements the value objects: UTF-16 counting and numeric readings of text, conversions and
 * ordering of numbers, dates read against a replaceable clock, arrays and dictionaries, boxed
 * structures and errors. Every class answers description, isEqual and hash so that objects can be
 * compared and used as keys, and equalObjects and describe add nil handling on top. Collections
 * print through one recursive describeInto, which quotes texts and scalar forms by isPlainWord and
 * indents nested collections by level. Dictionary keeps its entries in insertion order and, once
 * it holds kIndexFrom entries, a map from text keys to positions that setObject and
 * removeObjectForKey keep in step. registerValueClasses creates the class objects and adds the
 * root description method.
 */
#include "platform/foundation/value.h"

#include "platform/foundation/utf8.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <cstdio>
#include <typeinfo>
#include <cstring>
#include <ctime>
#include <mutex>

namespace ns {

namespace {
using utf8::decode;
}  // namespace

// ---------------------------------------------------------------------------
// String

Ref<String> String::fromUTF16(std::u16string_view u) { return make(utf8::fromUtf16(u)); }

// Counts UTF-16 code units without building the UTF-16 text: each ASCII byte counts one, and a
// decoded code point counts two when it needs a surrogate pair. Example: "a😀" is 5 bytes and
// counts 1 + 2 = 3. The result is cached in utf16Length_, where -1 means not yet counted; threads
// that race both store the same number.
size_t String::length() const {
  int64_t cached = utf16Length_.load(std::memory_order_relaxed);
  if (cached >= 0) return static_cast<size_t>(cached);
  size_t n = 0;
  for (size_t i = 0; i < utf8_.size();) {
    auto b = static_cast<unsigned char>(utf8_[i]);
    if (b < 0x80) {  // fast path for ASCII
      ++i;
      ++n;
      continue;
    }
    char32_t cp = decode(utf8_, i);
    n += cp >= 0x10000 ? 2 : 1;
  }
  utf16Length_.store(static_cast<int64_t>(n), std::memory_order_relaxed);
  return n;
}

std::u16string String::utf16() const { return utf8::toUtf16(utf8_); }

// Converts the whole text to UTF-16 on every call, so the index counts code units: a character
// above U+FFFF takes two indices, each answering one surrogate.
char16_t String::characterAtIndex(size_t index) const {
  auto u = utf16();
  if (index >= u.size())
    rt::raise(rt::kRangeException, "-[__NSCFString characterAtIndex:]: Range or index out of bounds");
  return u[index];
}

bool String::isEqual(const Object* other) const {
  auto* o = dynamic_cast<const String*>(other);
  return o && o->utf8_ == utf8_;
}

// Equal texts have identical UTF-8 bytes, so hashing the bytes agrees with isEqual.
size_t String::hash() const { return std::hash<std::string>{}(utf8_); }

namespace {
// Leading decimal number of a text, as the platform's numeric readings take it.
std::string_view leadingNumber(std::string_view s, bool allowFraction) {
  // Skips the six C whitespace characters, then takes an optional sign and digits; with
  // allowFraction it also takes a '.' with fraction digits and an exponent. Example: "  -12.5e3x"
  // gives "-12.5e3", "+.5" gives "+.5", and "-" or "." gives an empty view because no digit was
  // seen.
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\f' || s[i] == '\v'))
    ++i;
  size_t start = i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  if (allowFraction) {
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
    }
    if (digits > 0 && i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      size_t j = i + 1;
      if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
      size_t expDigits = 0;
      while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j, ++expDigits;
      // A dangling 'e' or "e+" is left out, so "3e" still reads as "3".
      if (expDigits > 0) i = j;
    }
  }
  if (digits == 0) return {};
  // The view starts at the sign, not at the skipped blanks.
  return s.substr(start, i - start);
}
}  // namespace

int64_t String::longLongValue() const {
  auto n = leadingNumber(utf8_, false);
  if (n.empty()) return 0;
  bool neg = n.front() == '-';
  if (n.front() == '+' || n.front() == '-') n.remove_prefix(1);
  int64_t v = 0;
  // The magnitude is built as a positive number and saturates as soon as the next digit would pass
  // INT64_MAX. Example: "9223372036854775808" passes it at the last digit and gives INT64_MAX;
  // "-9223372036854775807" fits and is negated at the end.
  for (char c : n) {
    int d = c - '0';
    if (v > (INT64_MAX - d) / 10) return neg ? INT64_MIN : INT64_MAX;  // saturates
    v = v * 10 + d;
  }
  return neg ? -v : v;
}

// Clamps the 64-bit reading, so "3000000000" gives INT32_MAX instead of wrapping.
int32_t String::intValue() const {
  int64_t v = longLongValue();
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

double String::doubleValue() const {
  auto n = leadingNumber(utf8_, true);
  if (n.empty()) return 0.0;
  // std::from_chars rejects a leading '+', so it is dropped; a '-' is accepted as is.
  if (n.front() == '+') n.remove_prefix(1);
  double v = 0;
  auto res = std::from_chars(n.data(), n.data() + n.size(), v);
  if (res.ec == std::errc::result_out_of_range) {
    // from_chars reports overflow and underflow alike; strtod in the C
    // locale tells them apart (infinity for "1e999", zero for "1e-999").
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    // The view is not null-terminated, so strtod_l gets a copy; the C locale object is created
    // once and kept for the whole process.
    std::string text(n);
    v = strtod_l(text.c_str(), nullptr, cLocale);
  }
  return v;
}

// Accepts fewer leading blanks than leadingNumber: only space, tab, newline and carriage return.
// Example: "  -007" skips to '7' and is true; "0" and "+000" run out of text and are false; "0.9"
// stops at '.' and is false.
bool String::boolValue() const {
  std::string_view s = utf8_;
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  while (i < s.size() && s[i] == '0') ++i;
  if (i >= s.size()) return false;
  char c = s[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// ---------------------------------------------------------------------------
// Number

Ref<Number> Number::fromBool(bool v) {
  // A boolean is kept as Kind::Bool with type code 'c' and i_ set to 0 or 1, so integer readings,
  // compare and hash treat it as that integer.
  auto n = std::make_shared<Number>();
  n->kind_ = Kind::Bool;
  n->code_ = 'c';
  n->i_ = v ? 1 : 0;
  return n;
}

// Each kind keeps its value in one field: Bool and Int in i_, UInt in u_, Double in d_. The other
// fields stay zero, and every reader switches on kind_ to pick the right one.
Ref<Number> Number::fromInt(int64_t v, char code) {
  auto n = std::make_shared<Number>();
  n->kind_ = Kind::Int;
  n->code_ = code;
  n->i_ = v;
  return n;
}

Ref<Number> Number::fromUInt(uint64_t v, char code) {
  auto n = std::make_shared<Number>();
  n->kind_ = Kind::UInt;
  n->code_ = code;
  n->u_ = v;
  return n;
}

Ref<Number> Number::fromDouble(double v, char code) {
  auto n = std::make_shared<Number>();
  n->kind_ = Kind::Double;
  n->code_ = code;
  // An 'f' number is rounded to float precision when made, so its value, compare and hash match
  // what a float holds; 0.1 is stored as 0.100000001490116119384765625.
  n->d_ = code == 'f' ? static_cast<double>(static_cast<float>(v)) : v;
  return n;
}

// A NaN compares unequal to zero and so reads as true.
bool Number::boolValue() const {
  switch (kind_) {
    case Kind::Bool:
    case Kind::Int: return i_ != 0;
    case Kind::UInt: return u_ != 0;
    case Kind::Double: return d_ != 0;
  }
  return false;
}

// Doubles are clamped before the cast because converting a double outside int64_t's range is
// undefined; 9.2233720368547758e18 is 2^63. NaN gives 0, and the cast truncates toward zero, so
// -2.7 gives -2.
int64_t Number::longLongValue() const {
  switch (kind_) {
    case Kind::Bool:
    case Kind::Int: return i_;
    case Kind::UInt: return static_cast<int64_t>(u_);
    case Kind::Double:
      if (std::isnan(d_)) return 0;
      if (d_ >= 9.2233720368547758e18) return INT64_MAX;
      if (d_ <= -9.2233720368547758e18) return INT64_MIN;
      return static_cast<int64_t>(d_);
  }
  return 0;
}

// Bool and Int reinterpret i_, so -1 gives UINT64_MAX. Zero, negative and NaN doubles go through
// longLongValue, so -1.5 becomes -1 and then UINT64_MAX; 1.8446744073709552e19 is 2^64, where
// clamping starts.
uint64_t Number::unsignedLongLongValue() const {
  switch (kind_) {
    case Kind::UInt: return u_;
    case Kind::Double:
      if (std::isnan(d_) || d_ <= 0) return static_cast<uint64_t>(longLongValue());
      if (d_ >= 1.8446744073709552e19) return UINT64_MAX;
      return static_cast<uint64_t>(d_);
    default: return static_cast<uint64_t>(i_);
  }
}

// Integers above 2^53 are rounded to the nearest double.
double Number::doubleValue() const {
  switch (kind_) {
    case Kind::Bool:
    case Kind::Int: return static_cast<double>(i_);
    case Kind::UInt: return static_cast<double>(u_);
    case Kind::Double: return d_;
  }
  return 0;
}

std::string shortestDecimal(double v, bool single) {
  // Values without digits are answered first: the layout below expects to_chars to write an 'e',
  // which "nan" and "inf" lack. Zero keeps its sign as "-0".
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  // The shortest digits that read back as the same value, in scientific form
  // ("1.2345e+20"); laid out below the way "%.17g" lays out its digits.
  char buf[64];
  // Printing a single as float gives the float's own shortest digits, so 0.1f prints "0.1" and not
  // the seventeen digits of its double widening.
  std::to_chars_result r = single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v), std::chars_format::scientific)
                                  : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  // Splits "d.ddde±XX" into the digits without the point and the decimal exponent. Example:
  // "-1.2345e+20" gives negative, digits "12345" and exp 20.
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exp = 0;
  // Integer from_chars accepts '-' but not '+', so a '+' after the 'e' is stepped over.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);

  std::string out = negative ? "-" : "";
  const int n = static_cast<int>(digits.size());
  // The same choice %g makes at precision 17: scientific below 1e-4 or from 1e17, positional
  // otherwise. Example: digits "12345" with exp 20 give "1.2345e+20"; digits "1" with exp -7 give
  // "1e-07".
  if (exp < -4 || exp >= 17) {
    out += digits[0];
    if (n > 1) out += "." + digits.substr(1);
    char ebuf[16];
    std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    out += ebuf;
  } else if (exp < 0) {
    // Example: digits "5" with exp -1 give "0.5"; digits "12" with exp -3 give "0.0012".
    out += "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  } else if (n <= exp + 1) {
    // All digits sit before the point, so zeros pad to the exponent: digits "1" with exp 5 give
    // "100000".
    out += digits + std::string(static_cast<size_t>(exp + 1 - n), '0');
  } else {
    // The point falls inside the digits: "12345" with exp 2 gives "123.45".
    out += digits.substr(0, static_cast<size_t>(exp + 1)) + "." + digits.substr(static_cast<size_t>(exp + 1));
  }
  return out;
}

// Booleans share the Int branch and print as 1 or 0.
std::string Number::description() const {
  switch (kind_) {
    case Kind::Bool:
    case Kind::Int: return std::to_string(i_);
    case Kind::UInt: return std::to_string(u_);
    case Kind::Double: return shortestDecimal(d_, code_ == 'f');
  }
  return "";
}

int Number::compare(const Number& o) const {
  // Two integral numbers (Bool, Int or UInt) compare exactly; going through double would call 2^53
  // and 2^53 + 1 equal.
  bool bothIntegral = kind_ != Kind::Double && o.kind_ != Kind::Double;
  if (bothIntegral) {
    bool aU = kind_ == Kind::UInt, bU = o.kind_ == Kind::UInt;
    if (aU || bU) {
      // Compare through the sign first, then as unsigned.
      bool aNeg = !aU && i_ < 0, bNeg = !bU && o.i_ < 0;
      if (aNeg != bNeg) return aNeg ? -1 : 1;
      // Both values are non-negative here, so the signed one converts to unsigned unchanged. Int 5
      // against UInt 5 gives 0, while Int -1 against UInt UINT64_MAX was already decided by sign.
      uint64_t a = aU ? u_ : static_cast<uint64_t>(i_), b = bU ? o.u_ : static_cast<uint64_t>(o.i_);
      return a < b ? -1 : a > b ? 1 : 0;
    }
    return i_ < o.i_ ? -1 : i_ > o.i_ ? 1 : 0;
  }
  // Once either side is a double, both are read as doubles, so a UInt above 2^53 may compare equal
  // to a nearby double.
  double a = doubleValue(), b = o.doubleValue();
  // NaN orders below every other number and equals only NaN; plain
  // comparisons would call it equal to everything.
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) == std::isnan(b) ? 0 : std::isnan(a) ? -1 : 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

// Equality is numeric across kinds: Int 1, UInt 1, Bool true and Double 1.0 are all equal.
bool Number::isEqual(const Object* other) const {
  auto* o = dynamic_cast<const Number*>(other);
  return o && compare(*o) == 0;
}

namespace {
// Every NaN is one value to compare(), whatever its payload: one hash too.
size_t hashOfDouble(double d) { return std::isnan(d) ? 0x7ff8u : std::hash<double>{}(d); }
}  // namespace

// Must agree with isEqual across kinds, so a whole value hashes as int64 whatever its kind: Int 3,
// UInt 3 and Double 3.0 share a hash. The 9e18 bound keeps the cast inside int64_t's range; NaN,
// infinities and fractions hash as doubles.
size_t Number::hash() const {
  double d = doubleValue();
  if (d == std::floor(d) && std::abs(d) < 9e18) return std::hash<int64_t>{}(static_cast<int64_t>(d));
  return hashOfDouble(d);
}

// ---------------------------------------------------------------------------
// Null, Data, Date

Ref<Null> Null::null() {
  // Never destroyed: worker threads may use it until the process ends.
  static auto* instance = new Ref<Null>(std::make_shared<Null>());
  return *instance;
}

// Example: bytes 48 65 6c 6c 6f give "<48656c6c 6f>", with a space before the fifth, ninth and
// each later fourth byte; empty data gives "<>".
std::string Data::description() const {
  static const char* hex = "0123456789abcdef";
  std::string s = "<";
  for (size_t i = 0; i < bytes_.size(); ++i) {
    if (i > 0 && i % 4 == 0) s += ' ';
    s += hex[bytes_[i] >> 4];
    s += hex[bytes_[i] & 15];
  }
  s += '>';
  return s;
}

bool Data::isEqual(const Object* other) const {
  auto* o = dynamic_cast<const Data*>(other);
  return o && o->bytes_ == bytes_;
}

// Hashes at most the first 80 bytes, so long data hashes in bounded time; equal data have equal
// prefixes and so equal hashes.
size_t Data::hash() const {
  return std::hash<std::string_view>{}(view().substr(0, 80));
}

namespace {
// The mutex and the clock below are heap objects that are never deleted, so they outlive static
// destruction.
std::mutex& clockMutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::function<double()>& clockOverride() {
  static auto* f = new std::function<double()>;
  return *f;
}
}  // namespace

void Date::setClockForTesting(std::function<double()> clock) {
  std::lock_guard lock(clockMutex());
  clockOverride() = std::move(clock);
}

// The override runs while the mutex is held, so a clock function that calls currentReferenceTime
// or setClockForTesting would deadlock. An empty function, as after passing nullptr, falls through
// to the system clock.
double Date::currentReferenceTime() {
  {
    std::lock_guard lock(clockMutex());
    if (clockOverride()) return clockOverride()();
  }
  auto now = std::chrono::system_clock::now().time_since_epoch();
  // system_clock counts from the Unix epoch; subtracting kUnixToReference moves the count to the
  // reference date.
  return std::chrono::duration<double>(now).count() - kUnixToReference;
}

Ref<Date> Date::now() { return fromReference(currentReferenceTime()); }

// Negative for a date in the past.
double Date::timeIntervalSinceNow() const { return t_ - currentReferenceTime(); }

std::string Date::description() const {
  double unix = timeIntervalSince1970();
  // Past time_t's range the conversion is undefined; past gmtime's years it fails.
  if (!std::isfinite(unix) || unix < -9.2e18 || unix > 9.2e18) return "(invalid date)";
  // Floor rather than truncation, so -0.5 seconds since 1970 prints as 1969-12-31 23:59:59; t_ 0
  // prints as 2001-01-01 00:00:00 +0000.
  time_t secs = static_cast<time_t>(std::floor(unix));
  std::tm tm{};
  if (!gmtime_r(&secs, &tm)) return "(invalid date)";
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
  return buf;
}

// Dates compare like numbers: a NaN date equals itself (and every other NaN
// date), so that a collection keyed by one can find it again.
bool Date::isEqual(const Object* other) const {
  auto* o = dynamic_cast<const Date*>(other);
  if (!o) return false;
  if (std::isnan(t_) || std::isnan(o->t_)) return std::isnan(t_) && std::isnan(o->t_);
  return o->t_ == t_;
}

// Every NaN date hashes alike, matching isEqual.
size_t Date::hash() const { return hashOfDouble(t_); }

// ---------------------------------------------------------------------------
// Collections and their old-style text forms.

namespace {

// Inside a collection's text form a text stands bare only when it is a plain
// word of ASCII letters and digits; anything else is quoted ("a b", "1.5",
// "-1", "<null>", "com.example.app").
bool isPlainWord(std::string_view s) {
  // The empty text is not a plain word and prints quoted, as two quote marks.
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// Quoted form: backslash escapes for quote, backslash and line breaks,
// "\Uxxxx" (UTF-16 units, lower-case hex) for everything outside ASCII.
std::string quoteText(std::string_view s) {
  // Plain words come back bare, and everything else is wrapped in quotes.
  if (isPlainWord(s)) return std::string(s);
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
          // Other control characters become three-digit octal escapes, so byte 0x1B gives \033.
          if (b < 0x20) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\%03o", b);
            out += buf;
          } else {
            out += static_cast<char>(b);
          }
      }
      continue;
    }
    // Non-ASCII bytes are decoded, with an invalid byte becoming U+FFFD, and written as UTF-16
    // units.
    char32_t cp = decode(s, i);
    auto emit = [&](char32_t u) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\U%04x", static_cast<unsigned>(u));
      out += buf;
    };
    // Code points above U+FFFF split into a surrogate pair: U+1F600 gives \Ud83d\Ude00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      emit(0xD800 | (cp >> 10));
      emit(0xDC00 | (cp & 0x3FF));
    } else {
      emit(cp);
    }
  }
  out += '"';
  return out;
}

// Declared ahead because describeArray and describeDictionary recurse through it.
void describeInto(std::string& out, const Id& obj, int level);

// Four spaces per nesting level.
std::string pad(int level) { return std::string(static_cast<size_t>(level) * 4, ' '); }

// A collection at nesting level L opens with L indents of its own (none at
// the top), lists its items at L + 1 and closes at L. Inside a parent this
// gives the platform's familiar look: "key =     (" and "        {".
void describeArray(std::string& out, const Array& a, int level) {
  // Example at level 0: the items 1 and "a b" print as "(", then "    1," and "    "a b"", then
  // ")". The text 1 stays bare and "a b" is quoted.
  out += pad(level) + "(\n";
  for (size_t i = 0; i < a.count(); ++i) {
    out += pad(level + 1);
    describeInto(out, a.items()[i], level + 1);
    // Every item but the last is followed by a comma.
    if (i + 1 < a.count()) out += ',';
    out += '\n';
  }
  out += pad(level) + ")";
}

void describeDictionary(std::string& out, const Dictionary& d, int level) {
  // Sorts pointers so that neither the entries are copied nor the dictionary's own order changes.
  // An empty dictionary counts as both all-text and all-number and has nothing to sort; mixed key
  // kinds keep insertion order.
  std::vector<const Dictionary::Entry*> entries;
  bool allText = true, allNumbers = true;
  for (auto& e : d.entries()) {
    entries.push_back(&e);
    if (!dynamic_cast<const String*>(e.key.get())) allText = false;
    if (!dynamic_cast<const Number*>(e.key.get())) allNumbers = false;
  }
  // Keys that can be compared with each other are listed in ascending order:
  // texts by UTF-16 code units, numbers by value.
  if (allText && !entries.empty()) {
    // Each key is converted to UTF-16 once rather than in every comparison. UTF-16 order differs
    // from byte order: U+1F600, whose leading surrogate is D83D, sorts before U+FF01 here although
    // its UTF-8 bytes are higher.
    std::vector<std::pair<std::u16string, const Dictionary::Entry*>> keyed;
    for (auto* e : entries) keyed.emplace_back(static_cast<const String&>(*e->key).utf16(), e);
    std::stable_sort(keyed.begin(), keyed.end(), [](auto& x, auto& y) { return x.first < y.first; });
    for (size_t i = 0; i < keyed.size(); ++i) entries[i] = keyed[i].second;
  } else if (allNumbers) {
    // Numbers sort by compare, so Int 2 comes before Double 2.5 and a NaN key comes first.
    std::stable_sort(entries.begin(), entries.end(), [](auto* x, auto* y) {
      return static_cast<const Number&>(*x->key).compare(static_cast<const Number&>(*y->key)) < 0;
    });
  }
  // Example: one entry a -> 1 at level 0 prints "{", "    a = 1;", "}". Every entry, the last
  // included, ends in a semicolon.
  out += pad(level) + "{\n";
  for (auto* e : entries) {
    out += pad(level + 1);
    describeInto(out, e->key, level + 1);
    out += " = ";
    describeInto(out, e->value, level + 1);
    out += ";\n";
  }
  out += pad(level) + "}";
}

void describeInto(std::string& out, const Id& obj, int level) {
  // Nil prints as "(null)", unquoted.
  if (!obj) {
    out += "(null)";
  } else if (auto* s = dynamic_cast<const String*>(obj.get())) {
    // Texts and collections are matched by type first, and Data is matched before the fallback so
    // that its hex form is not quoted.
    out += quoteText(s->utf8());
  } else if (auto* a = dynamic_cast<const Array*>(obj.get())) {
    describeArray(out, *a, level);
  } else if (auto* d = dynamic_cast<const Dictionary*>(obj.get())) {
    describeDictionary(out, *d, level);
  } else if (dynamic_cast<const Data*>(obj.get())) {
    out += obj->description();  // "<0102 ...>" stands bare
  } else {
    // Numbers, the null object, dates and other objects: their text form,
    // quoted by the same rule as texts.
    out += quoteText(obj->description());
  }
}

}  // namespace

// Example: index 3 of two items reports "beyond bounds [0 .. 1]". On an empty array the bound
// reads -1 because the size is made signed before subtracting.
Id Array::objectAtIndex(size_t i) const {
  if (i >= items_.size())
    rt::raise(rt::kRangeException, "*** -[__NSArrayM objectAtIndex:]: index " + std::to_string(i) + " beyond bounds [0 .. " +
                                       std::to_string(static_cast<int64_t>(items_.size()) - 1) + "]");
  return items_[i];
}

void Array::addObject(Id obj) {
  if (!obj) rt::raise(rt::kInvalidArgumentException, "*** -[__NSArrayM insertObject:atIndex:]: object cannot be nil");
  items_.push_back(std::move(obj));
  // Every call that changes items_ increments mutations_; calls that change nothing, such as
  // removeLastObject on an empty array, leave it alone.
  ++mutations_;
}

void Array::insertObject(Id obj, size_t index) {
  if (!obj) rt::raise(rt::kInvalidArgumentException, "*** -[__NSArrayM insertObject:atIndex:]: object cannot be nil");
  // The index may equal the count, which appends at the end.
  if (index > items_.size())
    rt::raise(rt::kRangeException, "*** -[__NSArrayM insertObject:atIndex:]: index " + std::to_string(index) +
                                       " beyond bounds [0 .. " + std::to_string(items_.size()) + "]");
  items_.insert(items_.begin() + static_cast<ptrdiff_t>(index), std::move(obj));
  ++mutations_;
}

void Array::removeObjectAtIndex(size_t index) {
  if (index >= items_.size())
    rt::raise(rt::kRangeException, "*** -[__NSArrayM removeObjectAtIndex:]: index " + std::to_string(index) +
                                       " beyond bounds");
  items_.erase(items_.begin() + static_cast<ptrdiff_t>(index));
  ++mutations_;
}

void Array::removeObject(const Id& obj) {
  // erase_if answers how many elements it removed, so mutations_ grows only when something
  // matched. Matching uses equalObjects, so Int 1 also removes Double 1.0.
  if (std::erase_if(items_, [&](const Id& x) { return equalObjects(x, obj); }) > 0) ++mutations_;
}

void Array::removeLastObject() {
  if (items_.empty()) return;
  items_.pop_back();
  ++mutations_;
}

bool Array::containsObject(const Id& obj) const { return indexOfObject(obj) >= 0; }

// A linear search by equalObjects that answers the first match.
int64_t Array::indexOfObject(const Id& obj) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (equalObjects(items_[i], obj)) return static_cast<int64_t>(i);
  return -1;
}

std::string Array::description() const {
  std::string out;
  describeArray(out, *this, 0);
  return out;
}

// Compares element by element in order, so the same items in another order are unequal.
bool Array::isEqual(const Object* other) const {
  auto* o = dynamic_cast<const Array*>(other);
  if (!o || o->items_.size() != items_.size()) return false;
  for (size_t i = 0; i < items_.size(); ++i)
    if (!equalObjects(items_[i], o->items_[i])) return false;
  return true;
}

namespace {

// The text of an object that is a String (a final class: its exact type
// says it); nullptr for nil and any other object.
const std::string* keyText(const rt::Object* key) {
  // The null check comes first because typeid of a dereferenced null pointer throws
  // std::bad_typeid.
  return key && typeid(*key) == typeid(String) ? &static_cast<const String*>(key)->utf8() : nullptr;
}

}  // namespace

// Below kIndexFrom entries the search scans in insertion order; from kIndexFrom on it looks up
// textIndex_. Non-text keys are never matched by a text.
int64_t Dictionary::findText(std::string_view key) const {
  if (entries_.size() < kIndexFrom) {
    for (size_t i = 0; i < entries_.size(); ++i) {
      const std::string* text = keyText(entries_[i].key.get());
      if (text && *text == key) return static_cast<int64_t>(i);
    }
    return -1;
  }
  auto it = textIndex_.find(key);
  return it == textIndex_.end() ? -1 : static_cast<int64_t>(it->second);
}

// Rebuilt from scratch because erasing an entry shifts every later position. Below kIndexFrom the
// index stays empty, matching findText's linear branch.
void Dictionary::reindex() {
  textIndex_.clear();
  if (entries_.size() < kIndexFrom) return;
  for (size_t j = 0; j < entries_.size(); ++j)
    if (const std::string* text = keyText(entries_[j].key.get())) textIndex_.emplace(*text, j);
}

// Text keys go to findText, which is enough because a String equals only another String. Other
// keys scan with isEqual, so Number 1 finds an entry keyed by Double 1.0.
int64_t Dictionary::find(const Object* key) const {
  if (!key) return -1;
  if (const std::string* text = keyText(key)) return findText(*text);
  for (size_t i = 0; i < entries_.size(); ++i)
    if (key->isEqual(entries_[i].key.get())) return static_cast<int64_t>(i);
  return -1;
}

Id Dictionary::objectForKey(const Id& key) const {
  int64_t i = find(key.get());
  // An absent key answers nil.
  return i < 0 ? nullptr : entries_[static_cast<size_t>(i)].value;
}

Id Dictionary::objectForKey(std::string_view key) const {
  int64_t i = findText(key);
  return i < 0 ? nullptr : entries_[static_cast<size_t>(i)].value;
}

void Dictionary::setObject(Id value, Id key) {
  if (!key) rt::raise(rt::kInvalidArgumentException, "*** -[__NSDictionaryM setObject:forKey:]: key cannot be nil");
  if (!value)
    rt::raise(rt::kInvalidArgumentException, "*** -[__NSDictionaryM setObject:forKey:]: object cannot be nil (key: " +
                                                 key->description() + ")");
  int64_t i = find(key.get());
  // Replacing a value keeps the existing key object and its position, so the index needs no
  // change.
  if (i >= 0) {
    entries_[static_cast<size_t>(i)].value = std::move(value);
    return;
  }
  // Keys are copied, as the platform copies them; a String is immutable and
  // its copy is itself, so it is kept as given.
  Id k = keyText(key.get()) ? std::move(key) : key->copy();
  entries_.push_back({std::move(k), std::move(value)});
  // The ninth insertion builds the whole index; each later insertion adds only its own text key,
  // at position count - 1.
  if (entries_.size() == kIndexFrom) {
    reindex();
  } else if (entries_.size() > kIndexFrom) {
    if (const std::string* text = keyText(entries_.back().key.get())) textIndex_.emplace(*text, entries_.size() - 1);
  }
}

// The text is wrapped in a new String, so the key stored is a String object.
void Dictionary::setObject(Id value, std::string_view key) { setObject(std::move(value), str(std::string(key))); }

void Dictionary::removeObjectForKey(const Id& key) {
  int64_t i = find(key.get());
  if (i < 0) return;
  // Erasing moves every later entry down one place, so the index is rebuilt rather than patched.
  entries_.erase(entries_.begin() + i);
  reindex();
}

void Dictionary::removeObjectForKey(std::string_view key) { removeObjectForKey(str(std::string(key))); }

void Dictionary::removeAllObjects() {
  entries_.clear();
  textIndex_.clear();
}

// Keys in insertion order, the same order allValues uses, so their positions pair up.
std::vector<Id> Dictionary::allKeys() const {
  std::vector<Id> out;
  out.reserve(entries_.size());
  for (auto& e : entries_) out.push_back(e.key);
  return out;
}

std::vector<Id> Dictionary::allValues() const {
  std::vector<Id> out;
  out.reserve(entries_.size());
  for (auto& e : entries_) out.push_back(e.value);
  return out;
}

std::string Dictionary::description() const {
  std::string out;
  describeDictionary(out, *this, 0);
  return out;
}

// Insertion order is ignored: each value must equal the one stored under the same key in the
// other. A missing key answers nil, which never equals a stored value.
bool Dictionary::isEqual(const Object* other) const {
  auto* o = dynamic_cast<const Dictionary*>(other);
  if (!o || o->count() != count()) return false;
  for (auto& e : entries_)
    if (!equalObjects(e.value, o->objectForKey(e.key))) return false;
  return true;
}

Id Dictionary::copy() const {
  auto d = make();
  d->entries_ = entries_;  // the same key objects: the index's views stay valid
  d->textIndex_ = textIndex_;
  return d;
}

// ---------------------------------------------------------------------------
// ValueBox, Error

std::string ValueBox::description() const {
  // Floating fields go through shortestDecimal and NSRange's integers through to_string, so a
  // point (1.5, 2) gives "NSPoint: {1.5, 2}". Any other alternative prints "<NSValue>".
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        auto d = [](double x) { return shortestDecimal(x, false); };
        if constexpr (std::is_same_v<V, rt::Point>) return "NSPoint: {" + d(v.x) + ", " + d(v.y) + "}";
        else if constexpr (std::is_same_v<V, rt::Size>) return "NSSize: {" + d(v.width) + ", " + d(v.height) + "}";
        else if constexpr (std::is_same_v<V, rt::Rect>)
          return "NSRect: {{" + d(v.origin.x) + ", " + d(v.origin.y) + "}, {" + d(v.size.width) + ", " +
                 d(v.size.height) + "}}";
        else if constexpr (std::is_same_v<V, rt::Range>)
          return "NSRange: {" + std::to_string(v.location) + ", " + std::to_string(v.length) + "}";
        else if constexpr (std::is_same_v<V, rt::Offset>)
          return "UIOffset: {" + d(v.horizontal) + ", " + d(v.vertical) + "}";
        else if constexpr (std::is_same_v<V, rt::EdgeInsets>)
          return "UIEdgeInsets: {" + d(v.top) + ", " + d(v.left) + ", " + d(v.bottom) + ", " + d(v.right) + "}";
        else if constexpr (std::is_same_v<V, rt::AffineTransform>)
          return "CGAffineTransform: {{" + d(v.a) + ", " + d(v.b) + ", " + d(v.c) + ", " + d(v.d) + "}, {" + d(v.tx) +
                 ", " + d(v.ty) + "}}";
        else return "<NSValue>";
      },
      value_);
}

// Only the boxed values are compared; code_ takes no part in equality.
bool ValueBox::isEqual(const Object* other) const {
  auto* o = dynamic_cast<const ValueBox*>(other);
  return o && o->value_ == value_;
}

// An empty description leaves userInfo nil, so localizedDescription falls back to the text it
// builds.
Ref<Error> Error::make(std::string domain, int64_t code, std::string description) {
  Ref<Dictionary> info;
  if (!description.empty()) {
    info = Dictionary::make();
    info->setObject(str(std::move(description)), kLocalizedDescriptionKey);
  }
  return std::make_shared<Error>(std::move(domain), code, std::move(info));
}

std::string Error::localizedDescription() const {
  if (userInfo_)
    if (auto t = textOf(userInfo_->objectForKey(kLocalizedDescriptionKey))) return *t;
  // Example: domain "D" with code 4 gives a sentence that ends "(D error 4.)".
  return "The operation couldn\xE2\x80\x99t be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
}

// Example: Error("D", 4) with no userInfo gives Error Domain=D Code=4 followed by the quoted
// fallback text. Any userInfo entries follow in insertion order as key=value, each printed by its
// own description and not quoted.
std::string Error::description() const {
  std::string s = "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" + localizedDescription() + "\"";
  if (userInfo_ && userInfo_->count() > 0) {
    s += " UserInfo={";
    bool first = true;
    for (auto& e : userInfo_->entries()) {
      if (!first) s += ", ";
      first = false;
      s += describe(e.key) + "=" + describe(e.value);
    }
    s += "}";
  }
  return s;
}

// ---------------------------------------------------------------------------
// Short-hands

std::optional<std::string> textOf(const Id& obj) {
  // Only an object whose exact type is String gives its text.
  if (const std::string* text = keyText(obj.get())) return *text;
  return std::nullopt;
}

std::string describe(const Id& obj) { return obj ? obj->description() : "(null)"; }

bool isNull(const Id& obj) { return obj && typeid(*obj) == typeid(Null); }  // Null is final

// The same pointer, two nils included, is equal without calling isEqual; one nil against an object
// is unequal.
bool equalObjects(const Id& a, const Id& b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return a->isEqual(b.get());
}

// Nil values are skipped rather than passed to setObject, which would raise. A repeated key keeps
// its first position and takes the last value.
Ref<Dictionary> dict(std::initializer_list<std::pair<std::string_view, Id>> entries) {
  auto d = Dictionary::make();
  for (auto& [k, v] : entries)
    if (v) d->setObject(v, k);
  return d;
}

// Nil items are skipped rather than passed to addObject, which would raise.
Ref<Array> array(std::initializer_list<Id> items) {
  auto a = Array::make();
  for (auto& i : items)
    if (i) a->addObject(i);
  return a;
}

}  // namespace ns

RT_DEFINE_CLASS_PLAIN(ns::String)
RT_DEFINE_CLASS_PLAIN(ns::Number)
RT_DEFINE_CLASS_PLAIN(ns::Null)
RT_DEFINE_CLASS_PLAIN(ns::Data)
RT_DEFINE_CLASS_PLAIN(ns::Date)
RT_DEFINE_CLASS_PLAIN(ns::Array)
RT_DEFINE_CLASS_PLAIN(ns::Dictionary)
RT_DEFINE_CLASS_PLAIN(ns::ValueBox)
RT_DEFINE_CLASS_PLAIN(ns::Error)

namespace ns {
void registerValueClasses() {
  String::classObject();
  Number::classObject();
  Null::classObject();
  Data::classObject();
  Date::classObject();
  Array::classObject();
  Dictionary::classObject();
  ValueBox::classObject();
  Error::classObject();
  // The root "description" answers a text object, so it is added here: the
  // runtime knows no value class. Adding it twice changes nothing.
  rt::Object::classObject().addInstanceMethod(
      "description", "@@:", [](const Id& self, std::span<const rt::Value>) -> rt::Value {
        // Wraps describe's result in a new String, so every object answers its text form as an
        // object, and a nil self gives "(null)".
        return rt::Value(Id(str(describe(self))));
      });
}
}  // namespace ns
