// Small text helper of the container.
#pragma once

#include <cstdint>

#include "platform/foundation/value.h"
#include "platform/runtime/runtime.h"

class HYString : public rt::Object {
  RT_CLASS(HYString, rt::Object)
 public:
  // The index (in UTF-16 code units) of the last code unit of the text equal
  // to the character; -1 when there is none or the text is nil. Whole code
  // units are compared, so a character such as U+4E2F never matches "/".
  static int32_t lastIndexOfChar(char c, const rt::Ref<ns::String>& str);
};
