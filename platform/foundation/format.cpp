#include "platform/foundation/format.h"

#include "platform/foundation/utf8.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <locale.h>

#include "platform/foundation/value.h"

namespace ns {

namespace {

// Width and precision beyond this are clamped: no format of the system asks
// for more, and it keeps a mistaken format from asking for gigabytes.
constexpr int kMaxWidth = 1 << 16;

// The C locale, made once and never freed (worker threads may format until
// the process ends).
locale_t cLocale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

// Switches the calling thread to the C locale for the length of a format and
// back afterwards; other threads and the process locale are untouched.
class CLocaleScope {
 public:
  CLocaleScope() : previous_(cLocale() ? uselocale(cLocale()) : static_cast<locale_t>(nullptr)) {}
  ~CLocaleScope() {
    if (previous_) uselocale(previous_);
  }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  locale_t previous_;
};

struct Conversion {
  std::string flags;  // subset of "-+ #0", each at most once
  int width = -1;
  int precision = -1;
  char conversion = 0;
  bool leftAlign() const { return flags.find('-') != std::string::npos; }
};

// snprintf of one conversion whose conv we built ourselves.
template <class T>
std::string printOne(const Conversion& conv, const char* length, char conversion, T value) {
  std::string fmt = "%" + conv.flags;
  if (conv.width >= 0) fmt += std::to_string(conv.width);
  if (conv.precision >= 0) fmt += "." + std::to_string(conv.precision);
  fmt += length;
  fmt += conversion;
  char small[128];
  int n = std::snprintf(small, sizeof small, fmt.c_str(), value);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), fmt.c_str(), value);
  big.resize(static_cast<size_t>(n));
  return big;
}

// Number of UTF-16 code units of one UTF-8 sequence starting with byte b.
size_t utf8SequenceLength(unsigned char b) {
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xF8) == 0xF0) return 4;
  return 1;  // a stray byte counts as one character
}

// Cuts the text to at most `limit` UTF-16 code units without splitting a
// character, and answers the code units kept.
size_t cutToUnits(std::string& text, size_t limit) {
  size_t units = 0, i = 0;
  while (i < text.size()) {
    size_t len = std::min(utf8SequenceLength(static_cast<unsigned char>(text[i])), text.size() - i);
    size_t u = len == 4 ? 2 : 1;
    if (units + u > limit) break;
    units += u;
    i += len;
  }
  text.resize(i);
  return units;
}

size_t countUnits(const std::string& text) {
  size_t units = 0;
  for (size_t i = 0; i < text.size();) {
    size_t len = std::min(utf8SequenceLength(static_cast<unsigned char>(text[i])), text.size() - i);
    units += len == 4 ? 2 : 1;
    i += len;
  }
  return units;
}

std::string padText(std::string text, const Conversion& conv) {
  size_t units = conv.precision >= 0 ? cutToUnits(text, static_cast<size_t>(conv.precision)) : countUnits(text);
  if (conv.width > 0 && units < static_cast<size_t>(conv.width)) {
    std::string fill(static_cast<size_t>(conv.width) - units, ' ');
    text = conv.leftAlign() ? text + fill : fill + text;
  }
  return text;
}

// ---------------------------------------------------------------------------
// Reading an argument as the kind a conversion wants.

// An argument read as a number: integral (signed or not) or floating.
struct NumberValue {
  enum class Kind { Signed, Unsigned, Floating } kind = Kind::Signed;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  uint8_t bytes = 8;
};

int64_t clampToInt64(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9.2233720368547758e18) return INT64_MAX;
  if (d <= -9.2233720368547758e18) return INT64_MIN;
  return static_cast<int64_t>(d);
}

NumberValue readNumber(const FormatArg& arg) {
  NumberValue n;
  n.bytes = arg.bytes;
  auto fromText = [&](std::string_view text) {
    // The leading number of a text, as the platform reads texts.
    String s{std::string(text)};
    double d = s.doubleValue();
    if (d == std::floor(d) && std::abs(d) < 9e18) {
      n.i = s.longLongValue();
    } else {
      n.kind = NumberValue::Kind::Floating;
      n.d = d;
    }
  };
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, int64_t>) {
          n.i = v;
        } else if constexpr (std::is_same_v<V, uint64_t>) {
          n.kind = NumberValue::Kind::Unsigned;
          n.u = v;
        } else if constexpr (std::is_same_v<V, double>) {
          n.kind = NumberValue::Kind::Floating;
          n.d = v;
        } else if constexpr (std::is_same_v<V, const void*>) {
          n.kind = NumberValue::Kind::Unsigned;
          n.u = reinterpret_cast<uintptr_t>(v);
        } else if constexpr (std::is_same_v<V, const char*>) {
          if (v) fromText(v);
        } else if constexpr (std::is_same_v<V, std::string>) {
          fromText(v);
        } else {  // rt::Id
          if (auto* num = dynamic_cast<const Number*>(v.get())) {
            switch (num->kind()) {
              case Number::Kind::Double:
                n.kind = NumberValue::Kind::Floating;
                n.d = num->doubleValue();
                break;
              case Number::Kind::UInt:
                n.kind = NumberValue::Kind::Unsigned;
                n.u = num->unsignedLongLongValue();
                break;
              default: n.i = num->longLongValue();
            }
          } else if (auto* s = dynamic_cast<const String*>(v.get())) {
            fromText(s->utf8());
          }
        }
      },
      arg.v);
  return n;
}

int64_t asSigned(const NumberValue& n) {
  switch (n.kind) {
    case NumberValue::Kind::Signed: return n.i;
    case NumberValue::Kind::Unsigned: return static_cast<int64_t>(n.u);
    case NumberValue::Kind::Floating: return clampToInt64(n.d);
  }
  return 0;
}

// The bits an unsigned conversion prints: a negative int prints its 32 bits.
uint64_t asUnsigned(const NumberValue& n) {
  switch (n.kind) {
    case NumberValue::Kind::Signed:
      return n.bytes == 4 ? static_cast<uint64_t>(static_cast<uint32_t>(n.i)) : static_cast<uint64_t>(n.i);
    case NumberValue::Kind::Unsigned: return n.u;
    case NumberValue::Kind::Floating: return static_cast<uint64_t>(clampToInt64(n.d));
  }
  return 0;
}

double asDouble(const NumberValue& n) {
  switch (n.kind) {
    case NumberValue::Kind::Signed: return static_cast<double>(n.i);
    case NumberValue::Kind::Unsigned: return static_cast<double>(n.u);
    case NumberValue::Kind::Floating: return n.d;
  }
  return 0;
}

std::string pointerText(uint64_t address) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(address));
  return buf;
}

// The text form of an argument for %@ and %s.
std::string textOfArg(const FormatArg& arg, bool objectConversion) {
  return std::visit(
      [&](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, rt::Id>) {
          if (!objectConversion)
            if (auto t = textOf(v)) return *t;
          return describe(v);
        } else if constexpr (std::is_same_v<V, const char*>) {
          return v ? std::string(v) : std::string("(null)");
        } else if constexpr (std::is_same_v<V, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<V, int64_t>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<V, uint64_t>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<V, double>) {
          return shortestDecimal(v);
        } else {  // const void*
          return v ? pointerText(reinterpret_cast<uintptr_t>(v)) : std::string("(null)");
        }
      },
      arg.v);
}

uint64_t addressOf(const FormatArg& arg) {
  return std::visit(
      [](const auto& v) -> uint64_t {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, rt::Id>) return reinterpret_cast<uintptr_t>(v.get());
        else if constexpr (std::is_same_v<V, const char*> || std::is_same_v<V, const void*>)
          return reinterpret_cast<uintptr_t>(v);
        else if constexpr (std::is_same_v<V, std::string>) return reinterpret_cast<uintptr_t>(v.data());
        else if constexpr (std::is_same_v<V, int64_t>) return static_cast<uint64_t>(v);
        else if constexpr (std::is_same_v<V, uint64_t>) return v;
        else return static_cast<uint64_t>(clampToInt64(v));
      },
      arg.v);
}

std::string convert(const Conversion& conv, const FormatArg& arg) {
  switch (conv.conversion) {
    case '@': return padText(textOfArg(arg, true), conv);
    case 's': return padText(textOfArg(arg, false), conv);
    case 'd':
    case 'i': return printOne(conv, "ll", 'd', static_cast<long long>(asSigned(readNumber(arg))));
    case 'u':
    case 'x':
    case 'X':
    case 'o':
      return printOne(conv, "ll", conv.conversion, static_cast<unsigned long long>(asUnsigned(readNumber(arg))));
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A': return printOne(conv, "", conv.conversion, asDouble(readNumber(arg)));
    case 'c':
    case 'C': {
      // %c takes the argument's low byte as printf does, %C a UTF-16 unit; the
      // character is written as UTF-8 (a byte above 0x7F as Latin-1), so the
      // result is always valid UTF-8.
      uint64_t code = asUnsigned(readNumber(arg)) & (conv.conversion == 'c' ? 0xFFu : 0xFFFFu);
      std::string ch;
      utf8::append(ch, static_cast<char32_t>(code));
      Conversion s = conv;
      s.precision = -1;
      return padText(ch, s);
    }
    case 'p': {
      // The platform writes "0x0" for a null pointer where glibc writes "(nil)".
      std::string text = pointerText(addressOf(arg));
      Conversion s = conv;
      s.precision = -1;
      if (s.flags.find('0') != std::string::npos && !s.leftAlign() && s.width > static_cast<int>(text.size()))
        text = "0x" + std::string(static_cast<size_t>(s.width) - text.size(), '0') + text.substr(2);
      return padText(text, s);
    }
  }
  return {};
}

bool isConversion(char c) {
  switch (c) {
    case '@': case 's': case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': case 'f': case 'F':
    case 'e': case 'E': case 'g': case 'G': case 'a': case 'A': case 'c': case 'C': case 'p':
      return true;
    default: return false;
  }
}

int clampedInt(int64_t v) { return static_cast<int>(std::min<int64_t>(v, kMaxWidth)); }

}  // namespace

std::string formatList(std::string_view format, const std::vector<FormatArg>& args) {
  CLocaleScope locale;
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  size_t next = 0;  // next argument
  size_t i = 0;
  while (i < format.size()) {
    size_t pct = format.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(format.substr(i));
      break;
    }
    out.append(format.substr(i, pct - i));
    size_t p = pct + 1;
    Conversion conv;
    // Flags.
    while (p < format.size() && std::string_view("-+ #0'").find(format[p]) != std::string_view::npos) {
      // The grouping flag does nothing in the C locale.
      if (format[p] != '\'' && conv.flags.find(format[p]) == std::string::npos) conv.flags += format[p];
      ++p;
    }
    // Width: digits or "*".
    int stars = 0;
    bool widthStar = false, precisionStar = false;
    if (p < format.size() && format[p] == '*') {
      widthStar = true;
      ++stars;
      ++p;
    } else {
      int64_t w = -1;
      while (p < format.size() && format[p] >= '0' && format[p] <= '9') {
        w = std::min<int64_t>((w < 0 ? 0 : w) * 10 + (format[p] - '0'), kMaxWidth);
        ++p;
      }
      if (w >= 0) conv.width = clampedInt(w);
    }
    // Precision.
    if (p < format.size() && format[p] == '.') {
      ++p;
      if (p < format.size() && format[p] == '*') {
        precisionStar = true;
        ++stars;
        ++p;
      } else {
        int64_t pr = 0;
        while (p < format.size() && format[p] >= '0' && format[p] <= '9') {
          pr = std::min<int64_t>(pr * 10 + (format[p] - '0'), kMaxWidth);
          ++p;
        }
        conv.precision = clampedInt(pr);
      }
    }
    // Length modifiers: the arguments carry their own types.
    while (p < format.size() && std::string_view("hlqztjL").find(format[p]) != std::string_view::npos) ++p;

    if (p >= format.size()) {  // a "%" conv cut off by the end of the format
      out.append(format.substr(pct));
      break;
    }
    char c = format[p];
    std::string_view whole = format.substr(pct, p + 1 - pct);
    i = p + 1;
    if (c == '%') {
      out += '%';
      continue;
    }
    if (!isConversion(c) || next + static_cast<size_t>(stars) + 1 > args.size()) {
      out.append(whole);
      continue;
    }
    conv.conversion = c;
    if (widthStar) {
      int64_t w = asSigned(readNumber(args[next++]));
      if (w < 0) {  // a negative "*" width means left alignment
        if (!conv.leftAlign()) conv.flags += '-';
        w = w == INT64_MIN ? INT64_MAX : -w;
      }
      conv.width = clampedInt(w);
    }
    if (precisionStar) {
      int64_t pr = asSigned(readNumber(args[next++]));
      conv.precision = pr < 0 ? -1 : clampedInt(pr);  // negative: as if omitted
    }
    out += convert(conv, args[next++]);
  }
  return out;
}

std::string escapedForLog(std::string_view text, size_t maxBytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(std::min(text.size(), maxBytes) + 16);
  size_t i = 0;
  while (i < text.size() && out.size() < maxBytes) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      out += "\\\\";
      ++i;
    } else if (c == '\n' || c == '\r' || c == '\t') {
      out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else {
      size_t next = i;
      const char32_t cp = utf8::decode(text, next);
      if (next - i == 1) {  // a byte that starts no UTF-8 character
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      } else if (cp >= 0x80 && cp <= 0x9F) {
        out += "\\u00";
        out += kHex[cp >> 4];
        out += kHex[cp & 0xF];
      } else {
        out.append(text.substr(i, next - i));
      }
      i = next;
    }
  }
  if (i < text.size()) out += " ... (" + std::to_string(text.size()) + " bytes)";
  return out;
}

}  // namespace ns
