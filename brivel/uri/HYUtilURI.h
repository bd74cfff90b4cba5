// Path utilities of the URI classes: dot-segment removal and joining the
// items of a stack.
#pragma once

#include <string>
#include <string_view>

#include "platform/runtime/runtime.h"

class HYStack;

class HYUtilURI : public rt::Object {
  RT_CLASS(HYUtilURI, rt::Object)
 public:
  // The "." and ".." segments removed by RFC 3986 section 5.2.4; a path
  // without such segments comes back unchanged.
  static std::string removeDotSegments(std::string_view path);
  // The text forms of the stack's items from the bottom up, joined by the
  // delimiter (none for join); the empty text for an empty stack.
  static std::string join(const HYStack& stack);
  static std::string join(const HYStack& stack, std::string_view delimiter);
};
