/*
 * Builds invocations for operations named at run time and performs them synchronously on the
 * calling thread. invocationWithSelector checks that the receiver answers the operation, reads its
 * signature and coerces one list value per declared argument. performSelector runs that invocation
 * and copies out any result, and performSelectorWithArgs boxes that result by the signature's
 * return type. The object-list form builds its invocation straight from the signature, sets the
 * objects from index 2 on, and refuses the call if any object did not fit. No state is kept
 * between calls.
 */
#include "brivel/bridge/NSObject+Selector.h"

#include "brivel/log/HYLogger.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/format.h"
#include "platform/foundation/kvc.h"

namespace Selector {

namespace {

// The declared types read from the list, by their whole type text. "B", "l"
// and "L" are read as the integers they are; every other text is logged as
// the platform does and its value taken as given.
bool isReadType(std::string_view type) {
  // Membership only decides whether invocationWithSelector logs the type text; a type missing from
  // this list is still coerced and set.
  static const char* const kTypes[] = {
      "@", "c", "C", "s", "S", "i", "I", "l", "L", "q", "Q", "B", "#", ":", "d", "f", "*",
      rt::kPointEncoding, rt::kSizeEncoding, rt::kRangeEncoding, rt::kOffsetEncoding, rt::kRectEncoding,
      rt::kEdgeInsetsEncoding, rt::kAffineTransformEncoding,
  };
  for (const char* t : kTypes)
    if (type == t) return true;
  return false;
}

// The return type code "v" marks an operation without a result; any other code is read back.
bool returnsValue(const rt::MethodSignature& sig) { return sig.methodReturnType() != "v"; }

}  // namespace

std::shared_ptr<rt::Invocation> invocationWithSelector(const rt::Id& self, std::string_view sel,
                                                       const rt::ValueList& args) {
  if (!rt::respondsTo(self, sel)) return nullptr;
  auto sig = rt::Invocation::signatureFor(self, sel);
  if (!sig || sig->numberOfArguments() < 2) return nullptr;
  // The signature counts the receiver and the operation as its first two arguments. For example, a
  // signature of 4 arguments takes args[0] and args[1] into slots 2 and 3, and any further list
  // values are never read.
  size_t declared = sig->numberOfArguments() - 2;
  if (args.size() < declared) {
    HYLogF("%@ declares %lu arguments but %lu were given; not performed", ns::str(std::string(sel)), declared,
           args.size());
    return nullptr;
  }
  auto inv = rt::Invocation::withSignature(sig);
  inv->setTarget(self);
  inv->setSelector(std::string(sel));
  for (size_t i = 0; i < declared; ++i) {
    const std::string& type = sig->argumentTypes()[i + 2];
    if (!isReadType(type)) dispatch::systemLog(ns::format("Punting... %s", type));
    rt::Value value = args[i];
    // coerceValue changes a copy of the list value in place to the declared type; the first value
    // that fails refuses the whole call before anything is invoked.
    if (!rt::coerceValue(type, value)) {
      HYLogF("argument %lu of %@ does not fit its type %s; not performed", i + 1, ns::str(std::string(sel)), type);
      return nullptr;
    }
    inv->setArgument(std::move(value), i + 2);
  }
  return inv;
}

bool performSelector(const rt::Id& self, std::string_view sel, rt::Value* returnValue, const rt::ValueList& args) {
  auto inv = invocationWithSelector(self, sel, args);
  if (!inv) return false;
  inv->retainArguments();
  inv->invoke();
  // For an operation that returns nothing, *returnValue is left as the caller set it.
  if (returnValue && returnsValue(inv->methodSignature())) *returnValue = inv->returnValue();
  return true;
}

rt::Id performSelectorWithArgs(const rt::Id& self, std::string_view sel, const rt::ValueList& args) {
  rt::Value result;
  if (!performSelector(self, sel, &result, args)) return nullptr;
  // A scalar or structure result comes back boxed rather than as an object
  // made from its bits.
  auto type = returnTypeForSelector(self, sel);
  // Without a signature, the empty type text is handed to boxValue.
  return ns::boxValue(result, type ? *type : "");
}

rt::Id performSelectorSafetyWithArgs(const rt::Id& self, std::string_view sel, const rt::ValueList& args) {
  if (!rt::respondsTo(self, sel)) return nullptr;
  return performSelectorWithArgs(self, sel, args);
}

std::optional<std::string> returnTypeForSelector(const rt::Id& self, std::string_view sel) {
  auto sig = rt::Invocation::signatureFor(self, sel);
  if (!sig) return std::nullopt;
  return sig->methodReturnType();
}

rt::Id performSelectorWithArgs(const rt::Id& self, std::string_view sel, const rt::Id& first,
                               const std::vector<rt::Id>& further) {
  return performSelectorWithArgs_withObjectFormat_arguments(self, sel, first, further);
}

rt::Id performSelectorWithArgs_withObjectFormat_arguments(const rt::Id& self, std::string_view sel,
                                                          const rt::Id& first, const std::vector<rt::Id>& further) {
  auto sig = rt::Invocation::signatureFor(self, sel);
  if (!sig) return nullptr;
  auto inv = rt::Invocation::withSignature(sig);
  inv->setTarget(self);
  inv->setSelector(std::string(sel));
  // Once an object fails, fits stays false, and the && keeps coerceValue from being tried on later
  // objects.
  bool fits = true;
  if (first) {
    size_t index = 2;
    auto set = [&](const rt::Id& obj) {
      inv->setArgument(rt::Value(obj), index);  // past the declared ones: NSRangeException
      // The check coerces a copy, so the invocation keeps the object itself and only the verdict
      // is used.
      rt::Value probe(obj);
      fits = fits && rt::coerceValue(sig->argumentTypes()[index], probe);
      ++index;
    };
    set(first);
    for (const rt::Id& obj : further) {
      if (!obj) break;
      set(obj);
    }
  }
  if (!fits) {
    HYLogF("an object given to %@ does not fit its declared type; not performed", ns::str(std::string(sel)));
    return nullptr;
  }
  inv->retainArguments();
  inv->invoke();
  if (!returnsValue(*sig)) return nullptr;
  return ns::boxValue(inv->returnValue(), sig->methodReturnType());
}

}  // namespace Selector
