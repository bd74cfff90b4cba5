/*
 * Implements the automatic coder declared in the header. Each public entry walks a class's
 * property list and hands every property name to encodeProperty or decodeProperty. Those look up
 * the accessor or the setter on that class, read its type code through getMethodReturnType or
 * getMethodArgumentType, and switch on the code's first letter to pick a keyed coder call, writing
 * a log line for the result. Exceptions are caught per property, so a failing property only yields
 * the "undefined" log line and the loop goes on to the next one.
 */
#include "brivel/model/NSObject+HYCoding.h"

#include <cctype>

#include "brivel/log/HYLogger.h"
#include "platform/foundation/kvc.h"

namespace HYCoding {

namespace {

// The longest type code the two type readers keep; the switches below look only at the first
// letter, and the rest appears only in log lines.
constexpr size_t kMaxTypeLength = 9;

void encodeProperty(const rt::Id& self, ns::Coder& coder, const rt::Class& cls, const std::string& name) {
  rt::MethodRef getter = cls.instanceMethod(name);
  if (!getter) return;
  std::string type = getMethodReturnType(*getter);
  const std::string& clsName = cls.name();
  try {
    // An empty code, which comes from a method without a signature, becomes '\0'. It falls to
    // default and so to the undefined-type log line.
    char letter = type.empty() ? '\0' : type[0];
    switch (letter) {
      case 'I': {
        // Narrowing to uint32_t keeps the low 32 bits, and widening then gives a non-negative
        // value; e.g. a sent value of -1 is archived as 4294967295.
        uint64_t v = static_cast<uint32_t>(rt::valueAsInt(rt::send(self, name)));
        coder.encodeInteger(static_cast<int64_t>(v), name);
        HYLogF("Encode %@ %@ int value:%llu", clsName, name, v);
        return;
      }
      case 'i': {
        // Narrowing through int32_t restores the sign of a 32-bit value, e.g. 4294967295 from the
        // runtime is stored as -1.
        int64_t v = static_cast<int32_t>(rt::valueAsInt(rt::send(self, name)));
        coder.encodeInteger(v, name);
        HYLogF("Encode %@ %@ int value:%lld", clsName, name, v);
        return;
      }
      case 'L': case 'Q': {
        rt::Value raw = rt::send(self, name);
        // A value the runtime already holds as uint64_t is taken as it is, so values above
        // INT64_MAX bypass valueAsInt; the coder then stores the same bits as int64_t.
        uint64_t v = std::holds_alternative<uint64_t>(raw) ? std::get<uint64_t>(raw)
                                                           : static_cast<uint64_t>(rt::valueAsInt(raw));
        coder.encodeInt64(static_cast<int64_t>(v), name);
        HYLogF("Encode %@ %@ longlong value:%llu", clsName, name, v);
        return;
      }
      case 'l': case 'q': {
        int64_t v = rt::valueAsInt(rt::send(self, name));
        coder.encodeInt64(v, name);
        HYLogF("Encode %@ %@ longlong value:%lld", clsName, name, v);
        return;
      }
      case 'c': case 'B': {
        // Any non-zero value counts as true, so a char property holding 2 is archived and later
        // decoded as true.
        bool v = rt::valueAsInt(rt::send(self, name)) != 0;
        coder.encodeBool(v, name);
        HYLogF("Encode %@ %@ BOOL value:%d", clsName, name, v);
        return;
      }
      case 'd': case 'f': {
        // Float properties are widened and use the double entry, as d does.
        double v = rt::valueAsDouble(rt::send(self, name));
        coder.encodeDouble(v, name);
        HYLogF("Encode %@ %@ double value:%.f", clsName, name, v);
        return;
      }
      case '@': case '#': {
        // The sent value is wrapped as an object according to the type code before the
        // archivability check.
        rt::Id v = ns::boxValue(rt::send(self, name), type);
        // The archiver would stop part-way through a value it cannot hold.
        if (!ns::KeyedArchiver::isArchivable(v))
          rt::raise(rt::kInvalidArgumentException, rt::classNameOf(v) + " cannot be archived");
        coder.encodeObject(v, name);
        HYLogF("Encode %@ %@  value:%@", clsName, name, v);
        return;
      }
      default:
        break;
    }
  } catch (const rt::Exception&) {
  }
  // A type without a coder entry, or an exception while coding.
  HYLogF("Encode Return Value Type undefined in %@, %@ for %@", clsName, name, type);
}

// Mirrors encodeProperty but is driven by the setter. Argument index 2 is the setter's first real
// argument, and a property with no setter operation on this class is skipped.
void decodeProperty(const rt::Id& self, ns::Coder& coder, const rt::Class& cls, const std::string& name) {
  std::string setterName = getSetMethodName(name);
  rt::MethodRef setter = cls.instanceMethod(setterName);
  if (!setter) return;
  std::string type = getMethodArgumentType(*setter, 2);
  const std::string& clsName = cls.name();
  try {
    char letter = type.empty() ? '\0' : type[0];
    switch (letter) {
      case 'I': {
        // Applies the same low-32-bit narrowing as on encoding, so an unsigned int value survives
        // a round trip unchanged.
        uint64_t v = static_cast<uint32_t>(coder.decodeIntegerForKey(name));
        rt::send(self, setterName, {rt::Value(v)});
        HYLogF("Decode %@ %@   unsigned intValue:%llu", clsName, name, v);
        return;
      }
      case 'i': {
        int64_t v = static_cast<int32_t>(coder.decodeIntegerForKey(name));
        rt::send(self, setterName, {rt::Value(v)});
        HYLogF("Decode %@ %@  intValue:%lld", clsName, name, v);
        return;
      }
      case 'L': case 'Q': case 'l': case 'q': {
        // Reads all four 64-bit kinds through decodeInt64ForKey and passes them as int64_t,
        // whatever their signedness.
        int64_t v = coder.decodeInt64ForKey(name);
        rt::send(self, setterName, {rt::Value(v)});
        HYLogF("Decode %@ %@  llValue:%lld", clsName, name, v);
        return;
      }
      case 'c': case 'B': {
        bool v = coder.decodeBoolForKey(name);
        rt::send(self, setterName, {rt::Value(v)});
        HYLogF("Decode %@ %@  boolValue:%d", clsName, name, v);
        return;
      }
      case 'd': case 'f': {
        double v = coder.decodeDoubleForKey(name);
        rt::send(self, setterName, {rt::Value(v)});
        HYLogF("Decode %@ %@  doubleValue:%f", clsName, name, v);
        return;
      }
      case '@': case '#': {
        // An absent entry decodes to null, so the setter is not called and the property keeps its
        // current value.
        rt::Id v = coder.decodeObjectForKey(name);
        if (v) {
          // A typed property holds only objects of its class.
          // Operation encodings name no class; the property's type does.
          auto property = cls.findProperty(name);
          rt::Class* expected = property ? property->valueClass() : nullptr;
          // A class mismatch raises, and the catch below turns it into the undefined-type log line
          // instead of a set.
          if (expected && !v->isKindOfClass(*expected))
            rt::raise(rt::kInvalidArgumentException, rt::classNameOf(v) + " is no " + expected->name());
          rt::send(self, setterName, {rt::Value(v)});
        }
        // An absent entry has no class: its name is written as nil is.
        rt::Id valueClassName = v ? rt::Id(ns::str(rt::classNameOf(v))) : nullptr;
        HYLogF("Decode %@ %@  value(%@):%@", clsName, name, valueClassName, v);
        return;
      }
      default:
        break;
    }
  } catch (const rt::Exception&) {
  }
  HYLogF("Decode Argument Value Type undefined in %@, %@ for %@", clsName, name, type);
}

}  // namespace

// The property list and the type codes come from cls, while values are read or set by messages to
// self. A null object codes nothing.
void encodeAutoWithCoder(const rt::Id& self, ns::Coder& coder, const rt::Class& cls) {
  if (!self) return;
  for (auto& p : cls.properties()) encodeProperty(self, coder, cls, p.name);
}

// Codes against the object's own class.
void encodeAutoWithCoder(const rt::Id& self, ns::Coder& coder) {
  if (self) encodeAutoWithCoder(self, coder, self->getClass());
}

void decodeAutoWithAutoCoder(const rt::Id& self, ns::Coder& coder, const rt::Class& cls) {
  if (!self) return;
  for (auto& p : cls.properties()) decodeProperty(self, coder, cls, p.name);
}

void decodeAutoWithAutoCoder(const rt::Id& self, ns::Coder& coder) {
  if (self) decodeAutoWithAutoCoder(self, coder, self->getClass());
}

std::string getMethodReturnType(const rt::Method& method) {
  const auto& sig = method.signature();
  if (!sig) return "";
  // Returns the signature's return type cut to kMaxTypeLength characters, e.g. a ten-character
  // code keeps its first nine.
  return sig->methodReturnType().substr(0, kMaxTypeLength);
}

std::string getMethodArgumentType(const rt::Method& method, size_t index) {
  const auto& sig = method.signature();
  // An index at or past numberOfArguments gives an empty code, which the decoder treats as an
  // unknown type.
  if (!sig || index >= sig->numberOfArguments()) return "";
  return sig->argumentTypes()[index].substr(0, kMaxTypeLength);
}

std::string getSetMethodName(std::string_view propertyName) {
  if (propertyName.empty()) return "";
  // Upper-cases the first byte through unsigned char so that toupper never receives a negative
  // char, e.g. "name" -> "setName:".
  std::string first(1, static_cast<char>(std::toupper(static_cast<unsigned char>(propertyName[0]))));
  return ns::format("set%@%@:", first, propertyName.substr(1));
}

}  // namespace HYCoding
