#include "brivel/bridge/HYJSObject.h"

#include "platform/foundation/value.h"

RT_DEFINE_CLASS(HYJSObject, [](rt::ClassBuilder<HYJSObject>& b) {
  b.protocol(kHYJSObjectProtocol);
  // Answered by name too, so that objects are found by the same operation
  // whether they derive from this class or only adopt the protocol.
  b.method("getJSObjectName", [](HYJSObject& self) -> rt::Ref<ns::String> {
    auto name = self.getJSObjectName();
    return name ? ns::str(*name) : nullptr;
  });
})

std::optional<std::string> HYJSObjectNameOf(const rt::Id& object) {
  if (!object) return std::nullopt;
  if (auto* jsObject = dynamic_cast<const HYJSObject*>(object.get())) return jsObject->getJSObjectName();
  if (object->isClassObject() || !rt::respondsTo(object, "getJSObjectName")) return std::nullopt;
  auto signature = rt::Invocation::signatureFor(object, "getJSObjectName");
  // Only a zero-argument operation answering an object can be asked.
  if (!signature || signature->numberOfArguments() != 2 || signature->methodReturnType() != "@") return std::nullopt;
  rt::Value answer = rt::send(object, "getJSObjectName");
  auto* id = std::get_if<rt::Id>(&answer);
  if (!id) return std::nullopt;
  return ns::textOf(*id);
}
