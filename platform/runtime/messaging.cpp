/*
 * Resolves an operation name to a method record through the receiver's class chain and runs it.
 * send() looks the record up and raises for an unknown name, then hands off to sendMethod(), which
 * narrows the arguments to the method's signature, calls the implementation and narrows the
 * result. Invocation keeps target, operation and arguments in one slot vector and replays them
 * through send().
 */
#include "platform/runtime/runtime.h"

#include <algorithm>
#include <array>

namespace rt {

// ---------------------------------------------------------------------------
// Sending.

MethodRef lookupMethod(const Id& receiver, std::string_view sel) {
  // Class objects search class-level methods (classMethod falls back to the root's instance
  // methods); any other object searches the instance methods of its class chain.
  if (!receiver) return nullptr;
  if (receiver->isClassObject()) return static_cast<const Class&>(*receiver).classMethod(sel);
  return receiver->getClass().instanceMethod(sel);
}

bool respondsTo(const Id& receiver, std::string_view sel) { return lookupMethod(receiver, sel) != nullptr; }

Value send(const Id& receiver, std::string_view sel, std::span<const Value> args) {
  if (!receiver) return Value{};  // a message to nil does nothing
  MethodRef m = lookupMethod(receiver, sel);
  bool isClass = receiver->isClassObject();
  if (!m) {
    // The text follows the platform's form, e.g. "-[Foo bar:]: unrecognized selector sent to
    // instance 0x…"; raise never returns, so m is set past this block.
    raise(kInvalidArgumentException, std::string(isClass ? "+[" : "-[") + classNameOf(receiver) + " " +
                                         std::string(sel) + "]: unrecognized selector sent to " +
                                         (isClass ? "class " : "instance ") + detail::addressText(receiver.get()));
  }
  return sendMethod(receiver, m, args);
}

Value sendMethod(const Id& receiver, const MethodRef& m, std::span<const Value> args) {
  if (!receiver || !m) return Value{};
  const std::string& sel = m->name();
  const auto& sig = m->signature();
  // A signature with fewer than two codes (receiver and operation) cannot describe arguments, so
  // such a method is handled like one without an encoding.
  const bool typed = sig && sig->numberOfArguments() >= 2;
  // Added without an encoding, a method gets the arguments as given.
  const size_t count = typed ? sig->numberOfArguments() - 2 : args.size();
  // Example: for types "v@:@i" count is 2; one argument raises, three pass and the third is never
  // read.
  if (typed && args.size() < count) detail::raiseArgumentCount(count, args.size());
  // The arguments as the method gets them; most methods take a few, which
  // are kept here without allocating.
  std::array<Value, 4> few;
  std::vector<Value> many;
  std::span<Value> coerced;
  // Up to four arguments go into the stack array, more into the vector; either way coerced views
  // exactly count copies, so narrowing below never changes the caller's values.
  if (count <= few.size()) {
    std::copy_n(args.begin(), count, few.begin());
    coerced = std::span<Value>(few.data(), count);
  } else {
    many.assign(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(count));
    coerced = many;
  }
  if (typed) {
    for (size_t i = 0; i < count; ++i) {
      // Argument codes are offset by two because the signature's first two codes stand for the
      // receiver and the operation.
      const std::string& type = sig->argumentTypes()[i + 2];
      if (!coerceValue(type, coerced[i]))
        raise(kInvalidArgumentException,
              "argument " + std::to_string(i) + " of " + std::string(sel) + " does not fit its type " + type);
    }
  }
  std::shared_ptr<const Imp> imp = m->implementationRef();  // held for the call: no copy of it
  // An empty implementation slot yields an empty value instead of a call.
  Value result = *imp ? (*imp)(receiver, std::span<const Value>(coerced)) : Value{};
  // A failed narrowing of the result is ignored and the value is returned as produced; a 'v'
  // return always becomes empty.
  if (sig) coerceValue(sig->methodReturnType(), result);
  return result;
}

// ---------------------------------------------------------------------------
// Invocations.

std::shared_ptr<Invocation> Invocation::withSignature(std::shared_ptr<const MethodSignature> signature) {
  if (!signature) return nullptr;
  auto inv = std::make_shared<Invocation>();
  // At least two slots, so target and operation can be stored even for a signature with fewer
  // codes.
  inv->arguments_.resize(std::max<size_t>(signature->numberOfArguments(), 2));
  inv->signature_ = std::move(signature);
  return inv;
}

std::shared_ptr<const MethodSignature> Invocation::signatureFor(const Id& receiver, std::string_view sel) {
  MethodRef m = lookupMethod(receiver, sel);
  return m ? m->signature() : nullptr;
}

Id Invocation::target() const {
  auto* id = std::get_if<Id>(&arguments_[0]);
  return id ? *id : nullptr;
}

std::string Invocation::selector() const {
  auto* s = std::get_if<Selector>(&arguments_[1]);
  return s ? s->name : std::string();
}

void Invocation::setArgument(Value value, size_t index) {
  size_t count = signature_->numberOfArguments();
  // Indexes 0 and 1 pass whatever the signature says; withSignature guarantees their slots exist.
  if (index >= count && index >= 2)
    raise(kRangeException, "-[NSInvocation setArgument:atIndex:]: index (" + std::to_string(index) +
                               ") out of bounds [-1, " + std::to_string(static_cast<int64_t>(count) - 1) + "]");
  if (index >= 2) {
    Value narrowed = value;
    if (coerceValue(signature_->argumentTypes()[index], narrowed)) value = std::move(narrowed);
  }
  arguments_[index] = std::move(value);
}

const Value& Invocation::getArgument(size_t index) const {
  // The bound is the slot count, the signature's argument count but never less than two.
  if (index >= arguments_.size())
    raise(kRangeException, "-[NSInvocation getArgument:atIndex:]: index (" + std::to_string(index) +
                               ") out of bounds [-1, " + std::to_string(arguments_.size() - 1) + "]");
  return arguments_[index];
}

void Invocation::invoke() { invokeWithTarget(target()); }

void Invocation::invokeWithTarget(Id target) {
  // Only slots from index 2 on are passed; target and operation travel as send()'s receiver and
  // name.
  std::vector<Value> args(arguments_.begin() + 2, arguments_.end());
  // returnValue_ is overwritten on every run; a nil target leaves it empty, and an unknown
  // operation raises before it changes.
  returnValue_ = send(target, selector(), args);
}

}  // namespace rt
