// Key-value access: reading and writing an object's values by name, with the
// platform's search order and its boxing of scalars and structures.
//
// Reading "key": the operations "getKey", "key", "isKey", "_key" (taking no
// arguments), then the ivars "_key", "_isKey", "key", "isKey". Writing: the
// operations "setKey:", "_setKey:", then the same ivars. Scalars come out as
// ns::Number (booleans, integers and doubles kept apart), structures as
// ns::ValueBox. Going in, numbers and numeric texts are read into the
// declared scalar type; nil for a scalar goes to the class's
// "setNilValueForKey:" or raises NSInvalidArgumentException. A key that
// nothing answers goes to "valueForUndefinedKey:" / "setValue:forUndefinedKey:"
// when the class has them, else raises NSUnknownKeyException.
// A dictionary reads and writes its entries; an array maps over its elements.
//
// Callers that pass outside input check it first: the platform's rules raise
// for unknown keys and for values with no reading into the declared type.
#pragma once

#include <optional>
#include <string_view>

#include "platform/foundation/value.h"

namespace ns {

rt::Id valueForKey(const rt::Id& obj, std::string_view key);
void setValueForKey(const rt::Id& obj, const rt::Id& value, std::string_view key);
// The operation that setValueForKey sends to an instance of `cls` for `key`
// ("setKey:", else "_setKey:", taking one argument), for callers that set
// one key of many objects of a class; nullptr when setValueForKey would use
// an ivar or the undefined-key path instead. Valid while
// rt::methodTablesGeneration() stays the same.
rt::MethodRef setterForKey(const rt::Class& cls, std::string_view key);
// Keys joined by "."; nil as soon as one step gives nil.
rt::Id valueForKeyPath(const rt::Id& obj, std::string_view keyPath);

// The object form of a value of the given type code: objects as they are,
// scalars as ns::Number, structures (and operation names, C texts) as
// ns::ValueBox, nothing for "v" or an empty value. With an empty or unknown
// code the value's own kind decides.
rt::Id boxValue(const rt::Value& value, std::string_view typeCode);
// The value of the given type code that an object stands for: the object
// itself for object codes; a number's or a text's numeric reading for scalar
// codes; a boxed structure of that type. nullopt when the object has no such
// reading (nil included, for scalar codes).
std::optional<rt::Value> unboxValue(const rt::Id& obj, std::string_view typeCode);

}  // namespace ns
