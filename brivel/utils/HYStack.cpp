/*
 * Implements the stack over a platform array in m_stack, which stays absent until the first push.
 * isEmpty and size treat an absent array as empty, so every operation works before any push.
 */
#include "brivel/utils/HYStack.h"

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/format.h"

RT_DEFINE_CLASS(HYStack, [](rt::ClassBuilder<HYStack>& b) { b.property("stack", &HYStack::m_stack, "&,N"); })

void HYStack::push(rt::Id object) {
  // A fresh list is made whenever the stack is empty, not only when it is absent, so a cleared
  // stack starts over on a new list.
  if (isEmpty()) m_stack = ns::Array::make();
  m_stack->addObject(std::move(object));
}

rt::Id HYStack::pop() {
  // An empty stack answers nil rather than reading past the list.
  if (isEmpty()) return nullptr;
  rt::Id top = m_stack->lastObject();
  m_stack->removeLastObject();
  return top;
}

bool HYStack::isEmpty() const { return !m_stack || m_stack->count() == 0; }

uint64_t HYStack::size() const { return m_stack ? m_stack->count() : 0; }

void HYStack::clearStack() {
  if (m_stack) m_stack->removeAllObjects();
}

void HYStack::printStack() const {
  if (isEmpty()) {
    dispatch::generalLog("Stack is empty; cannot print");
    return;
  }
  const auto& items = m_stack->items();
  // i-- > 0 walks from the last index down to 0 without wrapping: three items log indices 2, 1, 0.
  for (size_t i = items.size(); i-- > 0;) {
    dispatch::generalLog(ns::format("Printing object at index %d", static_cast<int>(i)));
    dispatch::generalLog(ns::format("Stack object: %@", items[i]));
  }
}
