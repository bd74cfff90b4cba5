// Sending operations by name and invocation objects.
#pragma once

#include "platform/runtime/class.h"
#include "platform/runtime/types.h"

namespace rt {

// ---------------------------------------------------------------------------
// Sending operations by name.

// True when the receiver answers the operation: class-level operations for a
// Class receiver, instance-level operations otherwise. Nil answers nothing.
bool respondsTo(const Id& receiver, std::string_view sel);
// The method record that a send would run, or nullptr.
MethodRef lookupMethod(const Id& receiver, std::string_view sel);
// Performs the operation with the arguments (after self and the operation);
// each argument is narrowed to its declared type first and arguments past the
// declared ones are not read. A message to nil answers an empty value.
// Raises NSInvalidArgumentException for an operation the receiver does not
// answer ("unrecognized selector"), too few arguments or arguments that do
// not fit their declared types.
Value send(const Id& receiver, std::string_view sel, std::span<const Value> args = {});
inline Value send(const Id& receiver, std::string_view sel, std::initializer_list<Value> args) {
  return send(receiver, sel, std::span<const Value>(args.begin(), args.size()));
}
// send() with the method record already looked up (lookupMethod of the same
// receiver): the same argument and result handling, without the search.
Value sendMethod(const Id& receiver, const MethodRef& method, std::span<const Value> args = {});

// One operation's look-up for receivers that are mostly of one class (a
// delegate asked again and again): lookupMethod's answer, searched again
// only when the receiver's class or methodTablesGeneration() has changed.
// Not thread-safe: one cache per owner and thread.
class CachedLookup {
 public:
  MethodRef find(const Id& receiver, std::string_view sel) {
    if (!receiver || receiver->isClassObject()) return lookupMethod(receiver, sel);
    const Class* cls = &receiver->getClass();
    uint64_t generation = methodTablesGeneration();
    if (cls != class_ || generation != generation_ || sel != sel_) {
      method_ = lookupMethod(receiver, sel);
      class_ = cls;
      generation_ = generation;
      sel_ = std::string(sel);
    }
    return method_;
  }

 private:
  const Class* class_ = nullptr;
  uint64_t generation_ = 0;
  std::string sel_;
  MethodRef method_;
};

class Invocation {
 public:
  static std::shared_ptr<Invocation> withSignature(std::shared_ptr<const MethodSignature> signature);
  // The signature of an operation the receiver answers; nullptr otherwise.
  static std::shared_ptr<const MethodSignature> signatureFor(const Id& receiver, std::string_view sel);

  const MethodSignature& methodSignature() const { return *signature_; }
  void setTarget(Id target) { setArgument(Value(std::move(target)), 0); }
  Id target() const;
  void setSelector(std::string sel) { setArgument(Value(Selector{std::move(sel)}), 1); }
  std::string selector() const;
  // Index 0 is the target, 1 the operation, 2.. the arguments. An index at or
  // past the signature's argument count raises NSRangeException. A value is
  // narrowed to the declared type as it is stored; one that cannot stand for
  // that type is kept as given and refused when the invocation runs.
  void setArgument(Value value, size_t index);
  const Value& getArgument(size_t index) const;
  // Object arguments are always held by the invocation; kept for the
  // platform's call shape.
  void retainArguments() { retained_ = true; }
  bool argumentsRetained() const { return retained_; }
  void invoke();
  void invokeWithTarget(Id target);
  const Value& returnValue() const { return returnValue_; }
  void setReturnValue(Value v) { returnValue_ = std::move(v); }

 private:
  std::shared_ptr<const MethodSignature> signature_;
  std::vector<Value> arguments_;
  Value returnValue_;
  bool retained_ = false;
};

}  // namespace rt
