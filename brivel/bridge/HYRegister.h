// The process-wide registry of JS object names: name -> native class (as an
// HYClass with its method table) and name -> registered object. A new
// registration under a name replaces the old entry (last registration wins).
// The registry is the bridge's allow-list: nothing is reachable from a page
// that was not registered here.
//
// Every operation exists twice: a class-level form with the plain name, which
// sends to the shared instance and is what the rest of the system uses, and
// the instance form of the same name ending in "_", which works on one
// registry (tests make their own).
//
// Dispatch asks handlerFor: which operation a page call of a method on a
// name runs. The answer comes from a dispatch table of its own (HYClass's
// method tables, grouped by JS name, are not consulted): one entry per name
// and exact operation "<method>:argList:", resolved as the runtime answers
// that operation (inherited operations included), the class-level one of the
// registered class first, then the instance-level one of the object
// registered under the name. Every registration or removal empties the
// table, and so does any class gaining an operation, so a change is seen
// from the next call on.
//
// Threads: registration, removal and look-up run on the main thread; the
// maps are locked all the same, so a stray call from elsewhere cannot corrupt
// them. Each registration queues the load of its method table on the global
// high-priority queue (see HYClass).
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "brivel/bridge/HYClass.h"
#include "platform/runtime/runtime.h"

class HYRegister : public rt::Object {
  RT_CLASS(HYRegister, rt::Object)
 public:
  using Name = std::optional<std::string>;
  static constexpr const char* kRegistClassOperation = "registClass:withJSObjName:";
  static constexpr const char* kRegistObjectOperation = "registObject:";

  HYRegister();
  // The shared registry, created once on first use (safe against concurrent
  // first calls) and kept until the process ends.
  static rt::Ref<HYRegister> sharedInstance();

  // registClass:withJSObjName: -- nil, and nothing changes, when the class or
  // the name is missing. Otherwise stores a new HYClass under the name,
  // queues the load of its method table and answers it.
  rt::Ref<HYClass> registClass_(rt::Class* cls, const Name& jsName);
  // registClass: -- the same with the description's class and name (a new
  // description is made and stored).
  rt::Ref<HYClass> registClass_(const rt::Ref<HYClass>& description);
  // registObject: -- stores the object under its JS object name, then
  // registers its class under that name. Nil for a nil object or one without
  // a name; nothing changes then.
  rt::Ref<HYClass> registObject_(const rt::Id& object);
  // removeObject: -- removes the object entry of the object's JS name and the
  // class entry of that name (answering the class entry).
  rt::Ref<HYClass> removeObject_(const rt::Id& object);
  // removeClass: -- removes and answers the class entry of the name.
  rt::Ref<HYClass> removeClass_(const Name& jsName);
  rt::Ref<HYClass> getClass_(const Name& jsName) const;
  rt::Id getJSObject_(const Name& jsName) const;

  // The handler of a page call: the class entry of the name (nil: the name
  // is not registered), and the receiver and operation "<method>:argList:"
  // that the call runs (nil when neither the class nor the object answers).
  struct Handler {
    rt::Ref<HYClass> entry;
    rt::Id target;
    rt::MethodRef operation;
  };
  Handler handlerFor_(std::string_view jsName, std::string_view method);
  static constexpr const char* kHandlerSuffix = ":argList:";

  // Registers the container's own JS objects: class "HYApiBridgeManager"
  // under "jsBridgeClient", class "HYApiBridge" under "ApiBridge", and a new
  // instance of class "HYXMLHttpRequestDispatcher" under its own name
  // ("XMLHttpRequest"). The classes are looked up by name in the runtime, so
  // the boot function calls this after every class has been touched; a class
  // that the runtime does not know is skipped with a log line. The
  // registrations are sent to the registry by name.
  void initializeJSObject();

  // The class-level twins, on the shared registry.
  static rt::Ref<HYClass> registClass(rt::Class* cls, const Name& jsName) {
    return sharedInstance()->registClass_(cls, jsName);
  }
  static rt::Ref<HYClass> registClass(const rt::Ref<HYClass>& description) {
    return sharedInstance()->registClass_(description);
  }
  static rt::Ref<HYClass> registObject(const rt::Id& object) { return sharedInstance()->registObject_(object); }
  static rt::Ref<HYClass> removeObject(const rt::Id& object) { return sharedInstance()->removeObject_(object); }
  static rt::Ref<HYClass> removeClass(const Name& jsName) { return sharedInstance()->removeClass_(jsName); }
  static rt::Ref<HYClass> getClass(const Name& jsName) { return sharedInstance()->getClass_(jsName); }
  static rt::Id getJSObject(const Name& jsName) { return sharedInstance()->getJSObject_(jsName); }
  static Handler handlerFor(std::string_view jsName, std::string_view method) {
    return sharedInstance()->handlerFor_(jsName, method);
  }

 private:
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  template <class V>
  using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;
  // Entries kept by the dispatch table, and the longest name and method
  // pair kept: a page may call any number of names, the table stays small.
  static constexpr size_t kMaxDispatchEntries = 512;
  static constexpr size_t kMaxDispatchKey = 256;
  Handler resolveLocked(std::string_view jsName, std::string_view method) const;
  void changedLocked() {
    m_dispatch.clear();
    m_dispatchEntries = 0;
  }

  mutable std::mutex m_lock;
  TextMap<rt::Ref<HYClass>> m_classMap;
  TextMap<rt::Id> m_jsObjectMap;
  // name -> method -> handler, as of the runtime's method tables at
  // m_dispatchMethods.
  TextMap<TextMap<Handler>> m_dispatch;
  size_t m_dispatchEntries = 0;
  uint64_t m_dispatchMethods = 0;
};
