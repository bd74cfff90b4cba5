// A value's full form, for tests that compare two readings of one text
// exactly: every number's kind and exact value, texts by bytes, arrays and
// dictionaries in their order. Values of other classes are named by `other`
// (asked first, also inside arrays and dictionaries), else "?".
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/value.h"

namespace zolvan_test {

using OtherForm = std::function<std::optional<std::string>(const ns::Id&)>;

inline std::string valueForm(const ns::Id& value, const OtherForm& other = nullptr) {
  if (!value) return "nil";
  if (other) {
    if (auto named = other(value)) return *named;
  }
  if (auto n = ns::as<ns::Number>(value)) {
    char buf[64];
    switch (n->kind()) {
      case ns::Number::Kind::Bool:
        return n->boolValue() ? "true" : "false";
      case ns::Number::Kind::Int:
        return "i" + std::to_string(n->longLongValue());
      case ns::Number::Kind::UInt:
        return "u" + std::to_string(n->unsignedLongLongValue());
      case ns::Number::Kind::Double:
        std::snprintf(buf, sizeof buf, "d%a", n->doubleValue());
        return buf;
    }
  }
  if (auto s = ns::as<ns::String>(value)) return "s" + std::to_string(s->utf8().size()) + ":" + s->utf8();
  if (ns::as<ns::Null>(value)) return "null";
  if (auto a = ns::as<ns::Array>(value)) {
    std::string out = "[";
    for (const auto& item : a->items()) out += valueForm(item, other) + ",";
    return out + "]";
  }
  if (auto d = ns::as<ns::Dictionary>(value)) {
    std::string out = "{";
    for (const auto& e : d->entries()) out += valueForm(e.key, other) + "=" + valueForm(e.value, other) + ",";
    return out + "}";
  }
  return "?";
}

}  // namespace zolvan_test
