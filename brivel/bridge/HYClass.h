// One registered class and its method table: the class's own class-level and
// instance-level operations grouped by JS method name ("open:argList:" is
// listed under "open"), each entry tagged with modifier bits.
//
// Dispatch does not read these tables; they are the registry's description of
// what a registered class offers. A table is filled once, by a task on the
// global high-priority queue that the registry starts at registration.
// Threads: the table is guarded by the description's own lock and is built
// whole under it. A read made while the load is still queued builds the
// table itself (the queued task then finds it built), so a reader never sees
// a half-built table and never waits on the queue, which may be busy or
// already stopped.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/runtime.h"

class HYArgList;

// Modifier bits of a method entry.
class HYModifier : public rt::Object {
  RT_CLASS(HYModifier, rt::Object)
 public:
  static constexpr int32_t kPublic = 1;
  static constexpr int32_t kPrivate = 2;
  static constexpr int32_t kStatic = 4;

  // init: no bits.
  HYModifier() = default;
  static rt::Ref<HYModifier> make() { return std::make_shared<HYModifier>(); }

  void markPublic() { m_modifier |= kPublic; }
  void markPrivate() { m_modifier |= kPrivate; }
  void markStatic() { m_modifier |= kStatic; }
  // Every bit there is (7).
  static int32_t methodModifiers() { return kPublic | kPrivate | kStatic; }
  bool isStatic() const { return (m_modifier & kStatic) != 0; }
  int32_t getModifiers() const { return m_modifier; }

  // Equal to another modifier holding the same bits.
  bool isEqual(const rt::Object* other) const override;
  size_t hash() const override { return static_cast<size_t>(m_modifier); }
  // The bits in decimal.
  std::string description() const override;

 private:
  int32_t m_modifier = 0;
};

// One entry of a method table.
class HYMethod : public rt::Object {
  RT_CLASS(HYMethod, rt::Object)
 public:
  // initWithSEL:modifier: -- a null modifier becomes a new one without bits.
  HYMethod(std::string sel, rt::Ref<HYModifier> modifier);
  // createMethod:modifier:
  static rt::Ref<HYMethod> createMethod(std::string sel, rt::Ref<HYModifier> modifier);

  // The JS method name of an operation name: the text up to its first ":",
  // the whole name when it has none.
  static std::string jsMethodNameOf(std::string_view sel);

  const std::string& getNavMethod() const { return m_method; }
  const std::string& getJSMethodName() const { return m_jsMethodName; }
  const rt::Ref<HYModifier>& modifier() const { return m_modifier; }
  bool isStatic() const { return m_modifier->isStatic(); }
  // The same operation name with an equal modifier.
  bool isSameMethod(std::string_view sel, const rt::Ref<HYModifier>& modifier) const;
  // invoke: -- performs the entry's operation on the target with the
  // arguments when the target answers it; nil for a nil target or an
  // operation the target does not answer.
  rt::Id invoke(const rt::Id& target, const rt::ValueList& args = {}) const;
  // createIdentity:methodName:argsKeys: -- "<a>_<b>_" (the third part is
  // always empty).
  std::string createIdentity(const std::optional<std::string>& a, const std::optional<std::string>& b,
                             const std::optional<std::string>& argsKeys) const;
  // Nothing sets the identity: always nullopt.
  const std::optional<std::string>& getIdentity() const { return m_indentity; }

  std::string description() const override;

 private:
  std::string m_method;
  std::string m_jsMethodName;
  rt::Ref<HYModifier> m_modifier;
  std::optional<std::string> m_indentity;
};

class HYClass : public rt::Object {
  RT_CLASS(HYClass, rt::Object)
 public:
  using MethodList = std::vector<rt::Ref<HYMethod>>;

  HYClass(rt::Class* cls, std::string jsName);
  // newClass:withJSObjName: -- a description with an empty table.
  static rt::Ref<HYClass> newClass(rt::Class* cls, std::string jsName);

  // The native class (classes live for the whole process).
  rt::Class* getNavClass() const { return m_clz; }
  const std::string& getJSClz() const { return m_jsClzName; }

  // Sent by the message pump for every dispatched call; has no effect.
  void addJSMethod(const std::optional<std::string>& jsMethodName, const rt::Ref<HYArgList>& args) const;

  // The table's list for a JS method name (a copy), nullopt when there is
  // none. Builds the table first when its load is queued but not yet done.
  std::optional<MethodList> getMethods(std::string_view jsMethodName) const;
  std::optional<MethodList> getMutableMethods(std::string_view jsMethodName) const {
    return getMethods(jsMethodName);
  }
  // Every JS method name of the table, in name order (after the load).
  std::vector<std::string> methodNames() const;

  // Fills the table: the class's own class-level operations marked static,
  // then its own instance-level operations without bits, each in the
  // runtime's order. Ends a pending load; once filled, the table never
  // changes, so a second call does nothing.
  void loadMethods();
  // Adds one operation unless the list of its JS name already holds the same
  // operation with an equal modifier; answers the new entry or the last
  // matching one (nil for a nil method record).
  rt::Ref<HYMethod> loadMethod(const rt::MethodRef& method, const rt::Ref<HYModifier>& modifier);

  // Called by the registry before it queues the load: from now on a reader
  // that comes before the queued task builds the table itself.
  void markLoadPending();
  bool isLoaded() const;

  std::string description() const override;

 private:
  // Both change only the table, which a reader may build (hence const).
  rt::Ref<HYMethod> loadMethodLocked(std::string_view sel, const rt::Ref<HYModifier>& modifier) const;
  void fillLocked() const;

  std::string m_jsClzName;
  rt::Class* m_clz;
  mutable std::mutex m_lock;
  // A load is queued and has not run; the table has been filled.
  mutable bool m_loadPending = false;
  mutable bool m_filled = false;
  mutable std::map<std::string, MethodList, std::less<>> m_methods;
};
