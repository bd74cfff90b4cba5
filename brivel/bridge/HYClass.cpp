/*
 * Implements the modifier bits, the method entries and each registered class's method table, a map
 * from JS method name to entries. The table is built under m_lock by fillLocked, called either by
 * loadMethods from the queued load or by the first reader (getMethods, methodNames) while a load
 * is pending. m_filled lets the fill run once; m_loadPending only tells a reader to build the
 * table itself. loadMethodLocked keeps one entry per selector and modifier within each name's
 * list.
 */
#include "brivel/bridge/HYClass.h"

#include "brivel/bridge/NSObject+Selector.h"
#include "platform/foundation/format.h"

RT_DEFINE_CLASS_PLAIN(HYModifier)
RT_DEFINE_CLASS_PLAIN(HYMethod)
RT_DEFINE_CLASS_PLAIN(HYClass)

// ---------------------------------------------------------------------------
// HYModifier

bool HYModifier::isEqual(const rt::Object* other) const {
  // dynamic_cast yields null for a null other or one that is not a modifier, so either compares
  // unequal.
  auto* m = dynamic_cast<const HYModifier*>(other);
  return m && m->m_modifier == m_modifier;
}

std::string HYModifier::description() const { return ns::format("%d", m_modifier); }

// ---------------------------------------------------------------------------
// HYMethod

HYMethod::HYMethod(std::string sel, rt::Ref<HYModifier> modifier)
    : m_method(std::move(sel)),
      m_jsMethodName(jsMethodNameOf(m_method)),
      m_modifier(modifier ? std::move(modifier) : HYModifier::make()) {}

rt::Ref<HYMethod> HYMethod::createMethod(std::string sel, rt::Ref<HYModifier> modifier) {
  return std::make_shared<HYMethod>(std::move(sel), std::move(modifier));
}

std::string HYMethod::jsMethodNameOf(std::string_view sel) {
  // Examples: "open:argList:" gives "open", "reload" gives "reload", ":x" gives an empty name.
  size_t colon = sel.find(':');
  return std::string(colon == std::string_view::npos ? sel : sel.substr(0, colon));
}

bool HYMethod::isSameMethod(std::string_view sel, const rt::Ref<HYModifier>& modifier) const {
  // The entry's own modifier is never null (the constructor substitutes an empty one); a null
  // argument fails the cast in isEqual and so never matches.
  return sel == m_method && m_modifier->isEqual(modifier.get());
}

rt::Id HYMethod::invoke(const rt::Id& target, const rt::ValueList& args) const {
  // A nil target answers nil without reaching the selector helper.
  if (!target) return nullptr;
  return Selector::performSelectorSafetyWithArgs(target, m_method, args);
}

std::string HYMethod::createIdentity(const std::optional<std::string>& a, const std::optional<std::string>& b,
                                     const std::optional<std::string>&) const {
  // The argument keys never take part: the third part is always empty.
  auto text = [](const std::optional<std::string>& s) -> ns::FormatArg {
    return s ? ns::FormatArg(*s) : ns::FormatArg(nullptr);
  };
  // With a "A" and b "m" the identity is "A_m_".
  return ns::formatList("%@_%@_%@", {text(a), text(b), ns::FormatArg("")});
}

std::string HYMethod::description() const {
  return ns::format("%@ (%@)", m_method, m_modifier->description());
}

// ---------------------------------------------------------------------------
// HYClass

HYClass::HYClass(rt::Class* cls, std::string jsName) : m_jsClzName(std::move(jsName)), m_clz(cls) {}

rt::Ref<HYClass> HYClass::newClass(rt::Class* cls, std::string jsName) {
  return std::make_shared<HYClass>(cls, std::move(jsName));
}

void HYClass::addJSMethod(const std::optional<std::string>&, const rt::Ref<HYArgList>&) const {}

std::optional<HYClass::MethodList> HYClass::getMethods(std::string_view jsMethodName) const {
  std::lock_guard lock(m_lock);
  // Building under the lock makes concurrent readers wait on the lock, never on the queue.
  if (m_loadPending) fillLocked();
  auto it = m_methods.find(jsMethodName);
  if (it == m_methods.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> HYClass::methodNames() const {
  std::lock_guard lock(m_lock);
  if (m_loadPending) fillLocked();
  std::vector<std::string> names;
  names.reserve(m_methods.size());
  for (const auto& [name, list] : m_methods) names.push_back(name);
  return names;
}

void HYClass::markLoadPending() {
  std::lock_guard lock(m_lock);
  // A table that is already filled is not marked again, so isLoaded stays true for it.
  if (!m_filled) m_loadPending = true;
}

bool HYClass::isLoaded() const {
  std::lock_guard lock(m_lock);
  // Also true for a table that was never marked and never filled.
  return !m_loadPending;
}

void HYClass::loadMethods() {
  std::lock_guard lock(m_lock);
  fillLocked();
}

void HYClass::fillLocked() const {
  // Cleared before the m_filled check, so a call on an already filled table still ends a pending
  // mark.
  m_loadPending = false;
  if (m_filled) return;
  m_filled = true;
  // A null class leaves the table empty yet counts as filled.
  if (!m_clz) return;
  // Own operations only (inherited ones are not listed), in the runtime's
  // order: class-level first, marked static, then instance-level.
  for (const auto& method : m_clz->classMethods()) {
    auto modifier = HYModifier::make();
    // The static bit separates a class-level operation from an instance-level one with the same
    // selector, so both entries survive the duplicate check.
    modifier->markStatic();
    loadMethodLocked(method->name(), modifier);
  }
  for (const auto& method : m_clz->instanceMethods()) loadMethodLocked(method->name(), HYModifier::make());
}

rt::Ref<HYMethod> HYClass::loadMethod(const rt::MethodRef& method, const rt::Ref<HYModifier>& modifier) {
  if (!method) return nullptr;
  std::lock_guard lock(m_lock);
  return loadMethodLocked(method->name(), modifier);
}

rt::Ref<HYMethod> HYClass::loadMethodLocked(std::string_view sel, const rt::Ref<HYModifier>& given) const {
  // A missing modifier means no bits, for the comparison as for the entry.
  rt::Ref<HYModifier> modifier = given ? given : HYModifier::make();
  std::string jsName = HYMethod::jsMethodNameOf(sel);
  auto it = m_methods.find(jsName);
  if (it != m_methods.end()) {
    rt::Ref<HYMethod> match;
    for (const auto& entry : it->second) {
      // The loop does not stop at a match: the last matching entry is the one answered.
      if (entry->isSameMethod(sel, modifier)) match = entry;
    }
    if (match) return match;
  } else {
    it = m_methods.emplace(jsName, MethodList{}).first;
    it->second.reserve(2);
  }
  auto entry = HYMethod::createMethod(std::string(sel), modifier);
  it->second.push_back(entry);
  return entry;
}

std::string HYClass::description() const {
  // A null class prints as "nil".
  return ns::format("<HYClass %@ -> %@>", m_jsClzName, m_clz ? m_clz->name() : std::string("nil"));
}
