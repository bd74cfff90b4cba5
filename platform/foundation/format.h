// The platform's string formatting: printf conversions with flags, width and
// precision plus "%@" for an object's text form, always in the C locale.
// Arguments are typed values, so a format can never read past them: outside
// text must always be an argument, never the format itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/runtime/runtime.h"

namespace ns {

// One argument of a format. A C text may be null (printed "(null)").
// `bytes` is the width of an integer argument after the usual promotions
// (4 for bool, char, short and int; 8 for long and long long), so that %x and
// %u of a negative int print 32 bits as the platform does.
struct FormatArg {
  std::variant<rt::Id, const char*, std::string, int64_t, uint64_t, double, const void*> v;
  uint8_t bytes = 8;
  FormatArg(const rt::Id& o) : v(o) {}
  template <class T, std::enable_if_t<std::is_base_of_v<rt::Object, T>, int> = 0>
  FormatArg(const std::shared_ptr<T>& o) : v(rt::Id(o)) {}
  FormatArg(std::nullptr_t) : v(rt::Id()) {}
  FormatArg(const char* s) : v(s) {}
  FormatArg(std::string s) : v(std::move(s)) {}
  FormatArg(std::string_view s) : v(std::string(s)) {}
  FormatArg(bool x) : v(static_cast<int64_t>(x)), bytes(4) {}
  FormatArg(char x) : v(static_cast<int64_t>(x)), bytes(4) {}
  FormatArg(signed char x) : v(static_cast<int64_t>(x)), bytes(4) {}
  FormatArg(unsigned char x) : v(static_cast<uint64_t>(x)), bytes(4) {}
  FormatArg(short x) : v(static_cast<int64_t>(x)), bytes(4) {}
  FormatArg(unsigned short x) : v(static_cast<uint64_t>(x)), bytes(4) {}
  FormatArg(int x) : v(static_cast<int64_t>(x)), bytes(4) {}
  FormatArg(unsigned x) : v(static_cast<uint64_t>(x)), bytes(4) {}
  FormatArg(long x) : v(static_cast<int64_t>(x)) {}
  FormatArg(unsigned long x) : v(static_cast<uint64_t>(x)) {}
  FormatArg(long long x) : v(static_cast<int64_t>(x)) {}
  FormatArg(unsigned long long x) : v(static_cast<uint64_t>(x)) {}
  FormatArg(float x) : v(static_cast<double>(x)) {}
  FormatArg(double x) : v(x) {}
  FormatArg(const void* p) : v(p) {}
};

// Formats with a list of arguments. Conversions: %@ %s %d %i %u %x %X %o %c
// %C %f %F %e %E %g %G %a %A %p %% with flags (- + space # 0), width,
// precision (also "*"), and length modifiers (hh h l ll q z t j L), which are
// accepted and ignored since the arguments carry their own types. Numbers are
// always written in the C locale. Width and precision of %@ and %s count
// UTF-16 code units. An argument of another kind than the conversion expects
// is converted (a double to %d is truncated toward zero, an integer to %f
// widened, a number object to either read as its value, a text to %@ or %s
// written as it is). A conversion without an argument left, or an unknown
// conversion (%n included), is written as it stands and uses no argument.
std::string formatList(std::string_view format, const std::vector<FormatArg>& args);

template <class... A>
std::string format(std::string_view fmt, A&&... args) {
  return formatList(fmt, std::vector<FormatArg>{FormatArg(std::forward<A>(args))...});
}

// Outside text (a page's message, a URL) made fit for one log line: control
// characters (C0, DEL, C1) and bytes that are not UTF-8 are written as
// escapes ("\n", "\r", "\t", "\x1b", "\u0085"), a backslash as "\\", so
// the text can neither start a line of its own nor steer a terminal; the
// result is clipped to about `maxBytes` on a character boundary, with
// " ... (N bytes)" naming the whole length.
inline constexpr size_t kMaxLogTextBytes = 4096;
std::string escapedForLog(std::string_view text, size_t maxBytes = kMaxLogTextBytes);

}  // namespace ns
