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
struct FormatArg {
  std::variant<rt::Id, const char*, std::string, int64_t, uint64_t, double, const void*> v;
  FormatArg(const rt::Id& o) : v(o) {}
  template <class T, std::enable_if_t<std::is_base_of_v<rt::Object, T>, int> = 0>
  FormatArg(const std::shared_ptr<T>& o) : v(rt::Id(o)) {}
  FormatArg(std::nullptr_t) : v(rt::Id()) {}
  FormatArg(const char* s) : v(s) {}
  FormatArg(std::string s) : v(std::move(s)) {}
  FormatArg(std::string_view s) : v(std::string(s)) {}
  FormatArg(bool x) : v(static_cast<int64_t>(x)) {}
  FormatArg(char x) : v(static_cast<int64_t>(x)) {}
  FormatArg(signed char x) : v(static_cast<int64_t>(x)) {}
  FormatArg(unsigned char x) : v(static_cast<uint64_t>(x)) {}
  FormatArg(short x) : v(static_cast<int64_t>(x)) {}
  FormatArg(unsigned short x) : v(static_cast<uint64_t>(x)) {}
  FormatArg(int x) : v(static_cast<int64_t>(x)) {}
  FormatArg(unsigned x) : v(static_cast<uint64_t>(x)) {}
  FormatArg(long x) : v(static_cast<int64_t>(x)) {}
  FormatArg(unsigned long x) : v(static_cast<uint64_t>(x)) {}
  FormatArg(long long x) : v(static_cast<int64_t>(x)) {}
  FormatArg(unsigned long long x) : v(static_cast<uint64_t>(x)) {}
  FormatArg(float x) : v(static_cast<double>(x)) {}
  FormatArg(double x) : v(x) {}
  FormatArg(const void* p) : v(p) {}
};

// Formats with a list of arguments. Conversions: %@ %s %d %i %u %x %X %o %c
// %f %F %e %E %g %G %p %% with flags (- + space # 0), width, precision (also
// "*"), and length modifiers (hh h l ll q z t j L), which are accepted and
// ignored since the arguments carry their own types. A conversion without an
// argument, or an unknown conversion, is written as it stands.
std::string formatList(std::string_view format, const std::vector<FormatArg>& args);

template <class... A>
std::string format(std::string_view fmt, A&&... args) {
  return formatList(fmt, std::vector<FormatArg>{FormatArg(std::forward<A>(args))...});
}

}  // namespace ns
