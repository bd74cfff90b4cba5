#include "brivel/bridge/HYRegister.h"

#include "brivel/bridge/HYJSObject.h"
#include "brivel/log/HYLogger.h"
#include "platform/dispatch/dispatch.h"

RT_DEFINE_CLASS_PLAIN(HYRegister)

namespace {
// The starting capacity of both maps: a sizing hint, not a limit.
constexpr size_t kInitialCapacity = 20;
}  // namespace

HYRegister::HYRegister() {
  m_classMap.reserve(kInitialCapacity);
  m_jsObjectMap.reserve(kInitialCapacity);
}

rt::Ref<HYRegister> HYRegister::sharedInstance() {
  static dispatch::OnceFlag flag;
  // Kept until the process ends, so late callers never see it destroyed.
  static rt::Ref<HYRegister>* shared = nullptr;
  dispatch::once(flag, [] { shared = new rt::Ref<HYRegister>(std::make_shared<HYRegister>()); });
  return *shared;
}

rt::Ref<HYClass> HYRegister::registClass_(rt::Class* cls, const Name& jsName) {
  if (!cls || !jsName) return nullptr;
  auto description = HYClass::newClass(cls, *jsName);
  {
    std::lock_guard lock(m_lock);
    m_classMap[*jsName] = description;
  }
  // The task holds the description until its table is built, so replacing or
  // removing the name meanwhile is harmless.
  description->markLoadPending();
  dispatch::Queue::global(dispatch::Priority::High)->async([description] { description->loadMethods(); });
  return description;
}

rt::Ref<HYClass> HYRegister::registClass_(const rt::Ref<HYClass>& description) {
  if (!description) return nullptr;
  return registClass_(description->getNavClass(), description->getJSClz());
}

rt::Ref<HYClass> HYRegister::registObject_(const rt::Id& object) {
  if (!object) return nullptr;
  std::optional<std::string> name = HYJSObjectNameOf(object);
  if (!name) return nullptr;
  {
    std::lock_guard lock(m_lock);
    m_jsObjectMap[*name] = object;
  }
  return registClass_(&object->getClass(), *name);
}

rt::Ref<HYClass> HYRegister::removeObject_(const rt::Id& object) {
  if (!object) return nullptr;
  std::optional<std::string> name = HYJSObjectNameOf(object);
  if (!name) return nullptr;
  {
    std::lock_guard lock(m_lock);
    m_jsObjectMap.erase(*name);
  }
  return removeClass_(*name);
}

rt::Ref<HYClass> HYRegister::removeClass_(const Name& jsName) {
  if (!jsName) return nullptr;
  std::lock_guard lock(m_lock);
  auto it = m_classMap.find(*jsName);
  if (it == m_classMap.end()) return nullptr;
  rt::Ref<HYClass> removed = std::move(it->second);
  m_classMap.erase(it);
  return removed;
}

rt::Ref<HYClass> HYRegister::getClass_(const Name& jsName) const {
  if (!jsName) return nullptr;
  std::lock_guard lock(m_lock);
  auto it = m_classMap.find(*jsName);
  return it == m_classMap.end() ? nullptr : it->second;
}

rt::Id HYRegister::getJSObject_(const Name& jsName) const {
  if (!jsName) return nullptr;
  std::lock_guard lock(m_lock);
  auto it = m_jsObjectMap.find(*jsName);
  return it == m_jsObjectMap.end() ? nullptr : it->second;
}

void HYRegister::initializeJSObject() {
  // The classes live in libraries above this one; they are found by name.
  auto classFor = [](const char* className) -> rt::Class* {
    rt::Class* cls = rt::classNamed(className);
    if (!cls) HYLogF("class %s is not registered with the runtime; skipped", className);
    return cls;
  };
  if (rt::Class* cls = classFor("HYApiBridgeManager")) registClass_(cls, "jsBridgeClient");
  if (rt::Class* cls = classFor("HYApiBridge")) registClass_(cls, "ApiBridge");
  if (rt::Class* cls = classFor("HYXMLHttpRequestDispatcher")) {
    rt::Id dispatcher = cls->createInstance();
    if (!dispatcher) {
      HYLogF("class %s cannot make an instance; skipped", "HYXMLHttpRequestDispatcher");
    } else {
      registObject_(dispatcher);
    }
  }
}
