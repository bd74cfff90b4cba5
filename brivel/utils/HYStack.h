// A last-in, first-out list of objects; the last element of the list is the
// top. Used by one thread at a time.
#pragma once

#include <cstdint>

#include "platform/foundation/value.h"
#include "platform/runtime/runtime.h"

class HYStack : public rt::Object {
  RT_CLASS(HYStack, rt::Object)
 public:
  // Appends the object; an empty stack starts a new list first. Like any
  // platform list, it refuses nil (NSInvalidArgumentException).
  void push(rt::Id object);
  // Removes and answers the top object; nil when the stack is empty.
  rt::Id pop();
  bool isEmpty() const;
  uint64_t size() const;
  void clearStack();
  // Writes the stack to the platform's general log, from the top down.
  void printStack() const;

  const rt::Ref<ns::Array>& stack() const { return m_stack; }
  void setStack(rt::Ref<ns::Array> list) { m_stack = std::move(list); }

  rt::Ref<ns::Array> m_stack;  // absent until the first push
};
