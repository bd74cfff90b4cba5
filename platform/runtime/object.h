// The root of the object model: objects held by std::shared_ptr, with the
// platform's text form, equality, copies and associated values.
#pragma once

#include "platform/runtime/types.h"

namespace rt {

// ---------------------------------------------------------------------------
// Objects.

class Object : public std::enable_shared_from_this<Object> {
 public:
  static constexpr const char* kClassName = "NSObject";
  static Class& classObject();
  virtual Class& getClass() const;

  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object();

  // The platform's text form: "<ClassName: 0x...>" unless a class says more.
  virtual std::string description() const;
  virtual bool isEqual(const Object* other) const { return other == this; }
  virtual size_t hash() const { return reinterpret_cast<uintptr_t>(this); }
  // A copy for copy properties and copy association; the object itself when
  // the class has no copy of its own (immutable values).
  virtual Id copy() const;
  virtual bool isClassObject() const { return false; }

  Id self() const;  // the owning pointer of this object (nullptr while constructing)
  bool isKindOfClass(const Class& cls) const;
  bool isMemberOfClass(const Class& cls) const;
  bool respondsToSelector(std::string_view sel) const;

  // Associated values. The enumerators carry the platform's raw policy
  // values. Assign holds a weak reference: a value that has gone away reads
  // as nil instead of a dangling object.
  enum class AssociationPolicy : uintptr_t {
    Assign = 0,
    RetainNonatomic = 1,
    CopyNonatomic = 3,
    Retain = 01401,
    Copy = 01403,
  };
  // Reads a raw policy as the platform does: the low byte 1 retains, 3 copies,
  // anything else assigns; the atomic bits keep their meaning.
  static AssociationPolicy policyFromRaw(uintptr_t raw);
  // Nil removes the value stored under the key.
  void setAssociatedObject(const void* key, const Id& value, AssociationPolicy policy);
  Id getAssociatedObject(const void* key) const;
  void removeAssociatedObjects();

 private:
  struct Association {
    AssociationPolicy policy;
    Id strong;
    WeakId weak;
  };
  mutable std::mutex assocMutex_;
  std::unique_ptr<std::map<const void*, Association>> associations_;
};

namespace detail {
// "0x..." as the platform prints an address in its texts.
std::string addressText(const void* p);
}  // namespace detail

}  // namespace rt
