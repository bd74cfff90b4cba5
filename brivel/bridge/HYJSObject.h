// Objects registered by their own JS object name.
//
// The protocol "HYJSObject" asks for one operation, "getJSObjectName", which
// answers the name under which the object is registered. The class HYJSObject
// adopts it and answers "not implementation"; classes whose instances are
// registered derive from it and override getJSObjectName. Any other object
// that answers "getJSObjectName" by name with a text can be registered too.
#pragma once

#include <optional>
#include <string>

#include "platform/runtime/runtime.h"

inline constexpr const char* kHYJSObjectProtocol = "HYJSObject";

class HYJSObject : public rt::Object {
  RT_CLASS(HYJSObject, rt::Object)
 public:
  HYJSObject() = default;
  // nullopt stands for no name: such an object cannot be registered.
  virtual std::optional<std::string> getJSObjectName() const { return "not implementation"; }
};

// The JS object name of any object: HYJSObject's own, or the text that an
// object answering "getJSObjectName" by name gives; nullopt for nil, for an
// object without the operation and for an answer that is not a text.
std::optional<std::string> HYJSObjectNameOf(const rt::Id& object);
