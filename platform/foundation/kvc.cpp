/*
 * Reads and writes a named property of a runtime object. Dictionaries answer by key and arrays
 * repeat the operation over their elements; other objects are tried through accessor operations,
 * then instance variables, then the receiver's undefined-key hooks, and the platform's key-value
 * exceptions are raised last. Scalars cross between runtime values and objects through boxValue
 * and unboxValue, chosen by the declared type code. valueForKeyPath applies valueForKey one dotted
 * segment at a time. Getter lookups are cached per thread and dropped whenever method tables
 * change.
 */
#include "platform/foundation/kvc.h"

#include <array>
#include <cstdio>
#include <string>
#include <unordered_map>

namespace ns {

namespace {

// The type code without its qualifiers (const, in, out, ...).
std::string_view bareCode(std::string_view code) {
  // Qualifier letters may repeat and only leading ones are removed, so "rn@" gives "@" and "ri"
  // gives "i".
  while (!code.empty() && std::string_view("rnNoORV").find(code.front()) != std::string_view::npos)
    code.remove_prefix(1);
  return code;
}

// '#' (a class) counts as an object, so it passes through unconverted like '@'.
bool isObjectCode(std::string_view code) { return !code.empty() && (code[0] == '@' || code[0] == '#'); }
bool isSignedCode(char c) { return c == 'c' || c == 's' || c == 'i' || c == 'l' || c == 'q'; }
bool isUnsignedCode(char c) { return c == 'C' || c == 'S' || c == 'I' || c == 'L' || c == 'Q'; }
// Struct codes ('{') are not scalars; unboxValue handles them only through ValueBox.
bool isScalarCode(std::string_view code) {
  if (code.empty()) return false;
  char c = code[0];
  return isSignedCode(c) || isUnsignedCode(c) || c == 'B' || c == 'f' || c == 'd';
}

std::string addressOf(const void* p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%p", p);
  return buf;
}

// "<Cls 0x...>", as the platform names the receiver in its key-value errors.
std::string receiverText(const rt::Id& obj) { return "<" + rt::classNameOf(obj) + " " + addressOf(obj.get()) + ">"; }

// The platform's reading operation for a scalar type, for error texts.
const char* readingName(char c) {
  // Codes not listed, such as structs, fall back to the generic reading name.
  switch (c) {
    case 'c': return "charValue";
    case 'C': return "unsignedCharValue";
    case 's': return "shortValue";
    case 'S': return "unsignedShortValue";
    case 'i': return "intValue";
    case 'I': return "unsignedIntValue";
    case 'l': return "longValue";
    case 'L': return "unsignedLongValue";
    case 'q': return "longLongValue";
    case 'Q': return "unsignedLongLongValue";
    case 'f': return "floatValue";
    case 'd': return "doubleValue";
    case 'B': return "boolValue";
    default: return "getValue:";
  }
}

// Only the first byte is changed, so "url" becomes "Url" and a key starting with a non-letter is
// left as it is.
std::string capitalized(std::string_view key) {
  std::string s(key);
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

// A key-value accessor is an operation of exactly `arity` arguments.
rt::MethodRef accessorOf(rt::MethodRef m, size_t arity) {
  // The signature counts two arguments before the explicit ones; setters read their value type at
  // argumentTypes()[2]. So a getter has 2 and a one-argument setter has 3, and anything else is
  // rejected.
  if (!m) return nullptr;
  const auto& sig = m->signature();
  if (!sig || sig->numberOfArguments() != arity + 2) return nullptr;
  return m;
}
rt::MethodRef accessor(const rt::Id& obj, const std::string& name, size_t arity) {
  return accessorOf(rt::lookupMethod(obj, name), arity);
}

// The setter names of a key, in the order they are looked for.
std::array<std::string, 2> setterNames(std::string_view key) {
  // For "name" this gives "setName:" then "_setName:"; setValueForKey uses the first that exists.
  std::string cap = capitalized(key);
  return {"set" + cap + ":", "_set" + cap + ":"};
}

// The getter that reads `key` on the receiver: the first of "get<Key>",
// "<key>", "is<Key>" and "_<key>" that it answers with no arguments, or
// nullptr. Finding it walks the class chain by name for each candidate, so
// the outcome is kept per class (and side: class object or instance) and key,
// on each thread, until some class gains an operation.
rt::MethodRef getterFor(const rt::Id& obj, std::string_view key) {
  struct Entry {
    const void* cls;
    bool classSide;
    std::string key;
    bool operator==(const Entry&) const = default;
  };
  struct Hash {
    size_t operator()(const Entry& e) const {
      // The class pointer and the key's hash are mixed with the side flag, so one class's
      // class-side and instance-side entries hash apart.
      return std::hash<const void*>()(e.cls) ^ (std::hash<std::string>()(e.key) * 31 + e.classSide);
    }
  };
  // When the cache reaches this size it is cleared whole rather than evicting single entries.
  constexpr size_t kMaxEntries = 4096;  // a bound on what a thread keeps
  thread_local std::unordered_map<Entry, rt::MethodRef, Hash> cache;
  thread_local uint64_t generation = 0;
  const uint64_t now = rt::methodTablesGeneration();
  // A change to any method table makes every cached answer suspect, so the whole cache is dropped
  // and the new generation is recorded.
  if (generation != now || cache.size() >= kMaxEntries) {
    cache.clear();
    generation = now;
  }
  const bool classSide = obj->isClassObject();
  // On the class side the class object itself is the identity; for instances it is their class, so
  // all instances of a class share one entry per key.
  Entry entry{classSide ? static_cast<const void*>(obj.get()) : static_cast<const void*>(&obj->getClass()), classSide,
              std::string(key)};
  if (auto it = cache.find(entry); it != cache.end()) return it->second;
  std::string cap = capitalized(key);
  rt::MethodRef found;
  // Getter names carry no colon. The first name that resolves to a zero-argument accessor wins, so
  // "getCount" hides "count".
  for (const std::string& name : {"get" + cap, entry.key, "is" + cap, "_" + entry.key}) {
    if ((found = accessor(obj, name, 0))) break;
  }
  // Misses are cached as nullptr too, so an unknown key does not walk the class chain on each
  // call.
  cache.emplace(std::move(entry), found);
  return found;
}

std::optional<rt::Ivar> findIvar(const rt::Id& obj, std::string_view key) {
  // Class objects have no instance variables to fall back on.
  if (obj->isClassObject()) return std::nullopt;
  std::string cap = capitalized(key);
  const rt::Class& cls = obj->getClass();
  for (const std::string& name : {"_" + std::string(key), "_is" + cap, std::string(key), "is" + cap})
    if (auto iv = cls.findIvar(name)) return iv;
  return std::nullopt;
}

// The value that `value` gives for a declared type, raising as the platform
// does when there is none.
rt::Value convertForKey(const rt::Id& obj, const rt::Id& value, std::string_view key, std::string_view type,
                        bool& handledAsNil) {
  // The flag tells the caller to skip the store. Set only when the value is nil for a scalar type
  // and setNilValueForKey: has taken its place.
  handledAsNil = false;
  std::string_view code = bareCode(type);
  // Object types take the value unchanged, nil included.
  if (isObjectCode(code)) return rt::Value(value);
  if (!value) {
    handledAsNil = true;
    // When the receiver has the nil hook it is called with the key and an empty value is returned;
    // the caller must not store it.
    if (rt::respondsTo(obj, "setNilValueForKey:")) {
      rt::send(obj, "setNilValueForKey:", {rt::Value(rt::Id(str(std::string(key))))});
      return {};
    }
    rt::raise(rt::kInvalidArgumentException, "[" + receiverText(obj) +
                                                 " setNilValueForKey]: could not set nil as the value for the key " +
                                                 std::string(key) + ".");
  }
  // If unboxValue refuses, for example a dictionary given for an 'i' setter, the error names the
  // value's class and "intValue", as the platform reports the missing reading.
  if (auto v = unboxValue(value, code)) return *v;
  rt::raise(rt::kInvalidArgumentException, "-[" + rt::classNameOf(value) + " " +
                                               readingName(code.empty() ? '?' : code[0]) +
                                               "]: unrecognized selector sent to instance " + addressOf(value.get()));
}

rt::Id undefinedKeyInfo(const rt::Id& obj, std::string_view key) {
  return dict({{"NSTargetObjectUserInfoKey", obj}, {"NSUnknownUserInfoKey", str(std::string(key))}});
}

}  // namespace

// Ids pass through whatever the code says; a void code always answers nil.
rt::Id boxValue(const rt::Value& value, std::string_view typeCode) {
  std::string_view code = bareCode(typeCode);
  char c = code.empty() ? '\0' : code[0];
  if (c == 'v') return nullptr;
  if (auto* id = std::get_if<rt::Id>(&value)) return *id;
  if (std::holds_alternative<std::monostate>(value)) return nullptr;
  if (isSignedCode(c)) return Number::fromInt(rt::valueAsInt(value), c);
  if (isUnsignedCode(c)) {
    uint64_t u = std::holds_alternative<uint64_t>(value) ? std::get<uint64_t>(value)
                                                          : static_cast<uint64_t>(rt::valueAsInt(value));
    return Number::fromUInt(u, c);
  }
  // True when either the integer or the real reading is non-zero, so 0.5 boxes as true even though
  // its integer reading is 0.
  if (c == 'B') return Number::fromBool(rt::valueAsInt(value) != 0 || rt::valueAsDouble(value) != 0);
  if (c == 'f' || c == 'd') return Number::fromDouble(rt::valueAsDouble(value), c);
  // No usable code: the value's own kind decides.
  return std::visit(
      [&](const auto& x) -> rt::Id {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, bool>) return Number::fromBool(x);
        else if constexpr (std::is_same_v<X, int64_t>) return Number::fromInt(x, 'q');
        else if constexpr (std::is_same_v<X, uint64_t>) return Number::fromUInt(x, 'Q');
        else if constexpr (std::is_same_v<X, double>) return Number::fromDouble(x, 'd');
        else if constexpr (std::is_same_v<X, std::monostate> || std::is_same_v<X, rt::Id>) return nullptr;
        else return ValueBox::make(value, code.empty() ? rt::ValueTraits<X>::encoding() : std::string(code));
      },
      value);
}

std::optional<rt::Value> unboxValue(const rt::Id& obj, std::string_view typeCode) {
  std::string_view code = bareCode(typeCode);
  // Object codes accept any object, nil included; only scalar and struct codes convert.
  if (isObjectCode(code)) return rt::Value(obj);
  if (!obj || code.empty()) return std::nullopt;
  char c = code[0];
  rt::Value v;
  // Numbers are read at their widest signed, unsigned, bool or double reading; narrowing to the
  // exact type is left to coerceValue.
  if (auto* n = dynamic_cast<const Number*>(obj.get()); n && isScalarCode(code)) {
    if (isSignedCode(c)) v = n->longLongValue();
    else if (isUnsignedCode(c)) v = n->unsignedLongLongValue();
    else if (c == 'B') v = n->boolValue();
    else v = n->doubleValue();
  } else if (auto* s = dynamic_cast<const String*>(obj.get()); s && isScalarCode(code)) {
    // The platform's text has only the int, long long, float, double and bool
    // readings; the other integer types use the integer reading rather than
    // failing on a missing operation.
    if (c == 'i') v = static_cast<int64_t>(s->intValue());
    else if (isSignedCode(c) || isUnsignedCode(c)) v = s->longLongValue();
    else if (c == 'B') v = s->boolValue();
    else if (c == 'f') v = static_cast<double>(s->floatValue());
    else v = s->doubleValue();
  } else if (auto* box = dynamic_cast<const ValueBox*>(obj.get()); box && c == '{') {
    // Only struct codes accept a ValueBox; its value is returned as stored, subject to the
    // coercion check below.
    v = box->value();
  } else {
    return std::nullopt;
  }
  // When coerceValue rejects the value for this code, no value is answered and the setter path
  // raises.
  if (!rt::coerceValue(code, v)) return std::nullopt;
  return v;
}

rt::Id valueForKey(const rt::Id& obj, std::string_view key) {
  if (!obj) return nullptr;
  // Dictionaries never reach getters or hooks: the key is only looked up among the entries.
  if (auto d = as<Dictionary>(obj)) return d->objectForKey(key);
  if (auto a = as<Array>(obj)) {
    auto out = Array::make();
    for (const rt::Id& item : a->items()) {
      rt::Id v = valueForKey(item, key);
      // A nil result becomes the null object, so the answer has one element for each element of
      // the receiver, in order.
      out->addObject(v ? v : Null::null());
    }
    return out;
  }
  // The getter's result is boxed according to its declared return type.
  if (rt::MethodRef m = getterFor(obj, key)) return boxValue(rt::sendMethod(obj, m), m->signature()->methodReturnType());
  std::string k(key);
  if (auto iv = findIvar(obj, key)) return boxValue(iv->get(obj), iv->typeEncoding);
  if (rt::respondsTo(obj, "valueForUndefinedKey:"))
    return boxValue(rt::send(obj, "valueForUndefinedKey:", {rt::Value(rt::Id(str(k)))}), "@");
  rt::raise(rt::kUnknownKeyException,
            "[" + receiverText(obj) +
                " valueForUndefinedKey:]: this class is not key value coding-compliant for the key " + k + ".",
            undefinedKeyInfo(obj, key));
}

void setValueForKey(const rt::Id& obj, const rt::Id& value, std::string_view key) {
  if (!obj) return;
  if (auto d = as<Dictionary>(obj)) {
    // Setting nil on a dictionary removes the entry instead of storing anything.
    if (value) d->setObject(value, key);
    else d->removeObjectForKey(key);
    return;
  }
  if (auto a = as<Array>(obj)) {
    // Each element gets the same value. An element that lacks the key raises, and elements already
    // set keep the new value.
    for (const rt::Id& item : a->items()) setValueForKey(item, value, key);
    return;
  }
  std::string k(key);
  bool nilHandled = false;
  for (const std::string& name : setterNames(key)) {
    // The first setter found ends the search, even when converting the value then raises.
    if (rt::MethodRef m = accessor(obj, name, 1)) {
      rt::Value v = convertForKey(obj, value, key, m->signature()->argumentTypes()[2], nilHandled);
      if (!nilHandled) rt::send(obj, name, {v});
      return;
    }
  }
  if (auto iv = findIvar(obj, key)) {
    rt::Value v = convertForKey(obj, value, key, iv->typeEncoding, nilHandled);
    if (!nilHandled) iv->set(obj, v);
    return;
  }
  if (rt::respondsTo(obj, "setValue:forUndefinedKey:")) {
    // The value is handed to the hook unconverted, nil included.
    rt::send(obj, "setValue:forUndefinedKey:", {rt::Value(value), rt::Value(rt::Id(str(k)))});
    return;
  }
  rt::raise(rt::kUnknownKeyException,
            "[" + receiverText(obj) +
                " setValue:forUndefinedKey:]: this class is not key value coding-compliant for the key " + k + ".",
            undefinedKeyInfo(obj, key));
}

// Looks only at the class's instance methods and caches nothing. Unlike setValueForKey, it does
// not fall back to instance variables.
rt::MethodRef setterForKey(const rt::Class& cls, std::string_view key) {
  for (const std::string& name : setterNames(key))
    if (rt::MethodRef m = accessorOf(cls.instanceMethod(name), 1)) return m;
  return nullptr;
}

rt::Id valueForKeyPath(const rt::Id& obj, std::string_view keyPath) {
  rt::Id current = obj;
  size_t start = 0;
  while (current) {
    size_t dot = keyPath.find('.', start);
    // For "address.city" the first pass reads "address" up to index 7, the second reads "city"
    // from index 8 and stops. A trailing dot ends with a lookup of the empty key.
    std::string_view key = keyPath.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // A nil result ends the loop and is the answer, so later segments are never looked up on nil.
    current = valueForKey(current, key);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return current;
}

}  // namespace ns
