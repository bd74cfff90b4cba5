/*
 * Implements the root object's behaviour: a text form with the object's address, identity-based
 * copy, class membership checks and a per-object table of associated values. The table is created
 * on first store and guarded by assocMutex_; values that are replaced or removed are destroyed
 * only after the lock is released.
 */
#include "platform/runtime/runtime.h"

#include <cstdio>

namespace rt {

// ---------------------------------------------------------------------------
// Objects.

namespace detail {
std::string addressText(const void* p) {
  char buf[32];
  // %p is the C library's pointer text; 32 bytes leave room for any 64-bit pointer.
  std::snprintf(buf, sizeof buf, "%p", p);
  return buf;
}
}  // namespace detail

Object::~Object() = default;

std::string Object::description() const {
  return "<" + getClass().name() + ": " + detail::addressText(this) + ">";
}

// An object not owned by a std::shared_ptr, or still in its constructor, has no owning pointer, so
// its copy is nullptr.
Id Object::copy() const { return self(); }

Id Object::self() const {
  auto w = weak_from_this();
  // weak_from_this is empty until a shared_ptr takes ownership; the cast drops const because
  // callers get a plain Id.
  return std::const_pointer_cast<Object>(w.lock());
}

bool Object::isKindOfClass(const Class& cls) const { return getClass().isSubclassOfClass(cls); }
bool Object::isMemberOfClass(const Class& cls) const { return &getClass() == &cls; }

bool Object::respondsToSelector(std::string_view sel) const {
  if (isClassObject()) return static_cast<const Class*>(this)->respondsToClassSelector(sel);
  return getClass().instancesRespondToSelector(sel);
}

Object::AssociationPolicy Object::policyFromRaw(uintptr_t raw) {
  // Example: Retain is 01401, whose low byte is 1 and whose upper bits fall in the mask, so it
  // reads back as Retain; a raw 1 alone reads as RetainNonatomic.
  bool atomic = (raw & 01400) != 0;
  switch (raw & 0xff) {
    case 1: return atomic ? AssociationPolicy::Retain : AssociationPolicy::RetainNonatomic;
    case 3: return atomic ? AssociationPolicy::Copy : AssociationPolicy::CopyNonatomic;
    default: return AssociationPolicy::Assign;
  }
}

void Object::setAssociatedObject(const void* key, const Id& value, AssociationPolicy policy) {
  Id held = value;
  // The copy is made before the lock is taken, since copy() runs class code.
  if (value && (policy == AssociationPolicy::Copy || policy == AssociationPolicy::CopyNonatomic)) held = value->copy();
  // The previous value is released after the lock is let go: its destructor
  // may touch this object's associations again.
  Association old{};
  {
    std::lock_guard lock(assocMutex_);
    if (!associations_) associations_ = std::make_unique<std::map<const void*, Association>>();
    auto it = associations_->find(key);
    if (it != associations_->end()) {
      old = std::move(it->second);
      associations_->erase(it);
    }
    if (value) {
      Association a{policy, nullptr, {}};
      // Assign keeps only a weak reference, so storing does not keep the value alive.
      if (policy == AssociationPolicy::Assign) a.weak = held;
      else a.strong = held;
      associations_->emplace(key, std::move(a));
    }
  }
}

Id Object::getAssociatedObject(const void* key) const {
  std::lock_guard lock(assocMutex_);
  if (!associations_) return nullptr;
  auto it = associations_->find(key);
  if (it == associations_->end()) return nullptr;
  if (it->second.policy == AssociationPolicy::Assign) return it->second.weak.lock();
  return it->second.strong;
}

void Object::removeAssociatedObjects() {
  std::unique_ptr<std::map<const void*, Association>> gone;
  {
    std::lock_guard lock(assocMutex_);
    // Moving the map out under the lock and letting gone destroy it after unlocking keeps value
    // destructors from running while assocMutex_ is held.
    gone = std::move(associations_);
  }
}

}  // namespace rt
