/*
 * Keeps the name-to-class and name-to-object maps behind one mutex, and clears the cached dispatch
 * table on every change. Registering stores a new HYClass, then loads its method table on a
 * background queue. handlerFor_ answers page calls from the cache or resolves them against the
 * maps. The cache is dropped whenever the runtime's method-table generation moves or it reaches
 * its entry limit. initializeJSObject registers a fixed set of runtime classes by sending to the
 * registry by name.
 */
#include "brivel/bridge/HYRegister.h"

#include "brivel/bridge/HYJSObject.h"
#include "brivel/log/HYLogger.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/value.h"

// The operations by their full names, so that they can be sent by name (the
// load-time registration sends them) and exchanged like any other.
RT_DEFINE_CLASS(HYRegister, [](rt::ClassBuilder<HYRegister>& b) {
  // A name argument that is not a text becomes nullopt, so the instance forms answer nil and
  // change nothing.
  auto name = [](const rt::Id& text) -> HYRegister::Name { return ns::textOf(text); };
  b.method(HYRegister::kRegistClassOperation, [name](HYRegister& r, rt::ClassRef cls, rt::Id jsName) {
    return r.registClass_(cls.cls, name(jsName));
  });
  b.method(HYRegister::kRegistObjectOperation, [](HYRegister& r, rt::Id object) { return r.registObject_(object); });
  b.method("removeObject:", [](HYRegister& r, rt::Id object) { return r.removeObject_(object); });
  b.method("removeClass:", [name](HYRegister& r, rt::Id jsName) { return r.removeClass_(name(jsName)); });
  b.method("getClass:", [name](HYRegister& r, rt::Id jsName) { return r.getClass_(name(jsName)); });
  b.method("getJSObject:", [name](HYRegister& r, rt::Id jsName) { return r.getJSObject_(name(jsName)); });
  b.method("initializeJSObject", &HYRegister::initializeJSObject);
  b.classMethod("sharedInstance", &HYRegister::sharedInstance);
})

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
  // dispatch::once runs the creation once even under concurrent first calls; the heap Ref is never
  // freed, so no static destructor runs at exit.
  dispatch::once(flag, [] { shared = new rt::Ref<HYRegister>(std::make_shared<HYRegister>()); });
  return *shared;
}

// The HYClass is built outside the lock; storing it replaces any earlier entry of the name, and
// clearing the cache makes the next call resolve against it.
rt::Ref<HYClass> HYRegister::registClass_(rt::Class* cls, const Name& jsName) {
  if (!cls || !jsName) return nullptr;
  auto description = HYClass::newClass(cls, *jsName);
  {
    std::lock_guard lock(m_lock);
    m_classMap[*jsName] = description;
    changedLocked();
  }
  // The task holds the description until its table is built, so replacing or
  // removing the name meanwhile is harmless.
  description->markLoadPending();
  dispatch::Queue::global(dispatch::Priority::High)->async([description] { description->loadMethods(); });
  return description;
}

// A description with no class or no name answers nil through the first overload's checks.
rt::Ref<HYClass> HYRegister::registClass_(const rt::Ref<HYClass>& description) {
  if (!description) return nullptr;
  return registClass_(description->getNavClass(), description->getJSClz());
}

// Both the object step and the class step clear the dispatch cache, so a handler resolved between
// them is dropped by the second.
rt::Ref<HYClass> HYRegister::registObject_(const rt::Id& object) {
  if (!object) return nullptr;
  std::optional<std::string> name = HYJSObjectNameOf(object);
  if (!name) return nullptr;
  {
    std::lock_guard lock(m_lock);
    m_jsObjectMap[*name] = object;
    changedLocked();
  }
  return registClass_(&object->getClass(), *name);
}

// The name is asked of the object again, so an object whose name changed since registration
// removes the entries of its current name.
rt::Ref<HYClass> HYRegister::removeObject_(const rt::Id& object) {
  if (!object) return nullptr;
  std::optional<std::string> name = HYJSObjectNameOf(object);
  if (!name) return nullptr;
  {
    std::lock_guard lock(m_lock);
    m_jsObjectMap.erase(*name);
    changedLocked();
  }
  // Called after the scope ends because removeClass_ takes the same lock, and std::mutex is not
  // recursive.
  return removeClass_(*name);
}

// An unknown name answers nil without clearing the cache; only an actual removal clears it.
rt::Ref<HYClass> HYRegister::removeClass_(const Name& jsName) {
  if (!jsName) return nullptr;
  std::lock_guard lock(m_lock);
  auto it = m_classMap.find(*jsName);
  if (it == m_classMap.end()) return nullptr;
  rt::Ref<HYClass> removed = std::move(it->second);
  m_classMap.erase(it);
  changedLocked();
  return removed;
}

// A cache hit answers the stored Handler, a negative one included, so unknown calls are not
// resolved again on each call. A change in the method-table generation drops the whole cache
// first.
HYRegister::Handler HYRegister::handlerFor_(std::string_view jsName, std::string_view method) {
  std::lock_guard lock(m_lock);
  uint64_t methods = rt::methodTablesGeneration();
  if (methods != m_dispatchMethods) {
    changedLocked();
    m_dispatchMethods = methods;
  }
  auto byName = m_dispatch.find(jsName);
  if (byName != m_dispatch.end()) {
    auto found = byName->second.find(method);
    if (found != byName->second.end()) return found->second;
  }
  Handler handler = resolveLocked(jsName, method);
  // A long pair, for example a 200-character name with a 100-character method (300 > 256), is
  // answered but never stored.
  if (jsName.size() + method.size() > kMaxDispatchKey) return handler;
  // At 512 entries the whole table is emptied rather than evicting one; byName is reset because
  // clearing invalidated it.
  if (m_dispatchEntries >= kMaxDispatchEntries) {
    changedLocked();
    byName = m_dispatch.end();
  }
  if (byName == m_dispatch.end()) byName = m_dispatch.emplace(std::string(jsName), TextMap<Handler>{}).first;
  byName->second.emplace(std::string(method), handler);
  ++m_dispatchEntries;
  return handler;
}

// With method "open" the operation is "open:argList:". It is looked up on the class object first,
// then on the object registered under the name. An entry with no target means the name is known
// but the method is not.
HYRegister::Handler HYRegister::resolveLocked(std::string_view jsName, std::string_view method) const {
  Handler handler;
  auto entry = m_classMap.find(jsName);
  if (entry == m_classMap.end()) return handler;
  handler.entry = entry->second;
  rt::Class* cls = handler.entry->getNavClass();
  if (!cls) return handler;
  std::string operation = std::string(method) + kHandlerSuffix;
  rt::Id classObject = cls->self();
  if (rt::MethodRef op = rt::lookupMethod(classObject, operation)) {
    handler.target = std::move(classObject);
    handler.operation = std::move(op);
    return handler;
  }
  auto object = m_jsObjectMap.find(jsName);
  if (object == m_jsObjectMap.end()) return handler;
  if (rt::MethodRef op = rt::lookupMethod(object->second, operation)) {
    handler.target = object->second;
    handler.operation = std::move(op);
  }
  return handler;
}

// The reference is copied under the lock; the entry may be replaced right after it is returned.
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
  // Sent by name, as the registry's own messages to itself; a registry that
  // no reference holds (a test's local one) cannot be sent to and is called.
  rt::Id me = self();
  auto registClass = [this, &me](rt::Class* cls, const char* jsName) {
    // void(...) discards the answer so the lambda keeps a void return type.
    if (!me) return void(registClass_(cls, jsName));
    // The class travels as a ClassRef value and the name as a string object, which the registered
    // method turns back into a Name.
    rt::send(me, kRegistClassOperation,
             {rt::ValueTraits<rt::ClassRef>::toValue(rt::ClassRef{cls}), rt::Value(rt::Id(ns::str(jsName)))});
  };
  auto registObject = [this, &me](const rt::Id& object) {
    if (!me) return void(registObject_(object));
    rt::send(me, kRegistObjectOperation, {rt::Value(object)});
  };
  // Each class is registered independently, so a missing one leaves the others in place.
  if (rt::Class* cls = classFor("HYApiBridgeManager")) registClass(cls, "jsBridgeClient");
  if (rt::Class* cls = classFor("HYApiBridge")) registClass(cls, "ApiBridge");
  if (rt::Class* cls = classFor("HYXMLHttpRequestDispatcher")) {
    // createInstance may answer nil; then the registry has no object under that name.
    rt::Id dispatcher = cls->createInstance();
    if (!dispatcher) {
      HYLogF("class %s cannot make an instance; skipped", "HYXMLHttpRequestDispatcher");
    } else {
      registObject(dispatcher);
    }
  }
}
