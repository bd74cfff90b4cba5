// Questions about a class's declared properties, answered from the runtime's
// property records (name and attribute text: "T@\"NSString\",C,N,V_name"):
// names along the superclass chain (cached), type texts, classes, read-only
// state, accessor names, retention kind, and values attached to any object
// under a key.
//
// Each query takes the class; for an object, ask with obj.getClass(). The two
// caches are process-wide, filled on first use, never emptied, and safe to use
// from any thread. Log lines go through HYLog with the caller's name and line.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/runtime.h"

// NSObject(HYPropertiesUseCache)
namespace HYPropertiesUseCache {

// propertyNamesAllClass: -- the class's own property names in declaration
// order, then those of each superclass in turn, ending below the root class
// (whose list is empty). The list is computed once per class that declares
// properties of its own and the same list is answered every time.
const std::vector<std::string>& propertyNamesAllClass(const rt::Class& cls);

// propertyClassAllForPropertyName:ofClass: -- the class that the property's
// type names, looked up along the superclass chain; nullptr for an undeclared
// property, a scalar or an untyped object. A hit is cached under
// "<declaring class name>:<property name>".
rt::Class* propertyClassAllForPropertyName(std::string_view name, const rt::Class& cls);

// The class name cached under a "Class:property" key, for tests.
std::optional<std::string> cachedPropertyClassName(const std::string& key);

}  // namespace HYPropertiesUseCache

// NSObject(HYProperties)
namespace HYProperties {

// True when the property, declared or inherited, carries "R"; false for an
// undeclared name.
bool isPropertyReadOnly(const rt::Class& cls, std::string_view name);
// The class declares at least one property of its own.
bool hasProperties(const rt::Class& cls);
// Declared by the class or inherited.
bool hasPropertyNamed(const rt::Class& cls, std::string_view name);
// Declared or inherited, and its type text (with the leading "T", as
// typeOfPropertyNamed gives it) equals `type`; false when there is no type
// text.
bool hasPropertyNamed(const rt::Class& cls, std::string_view name, std::string_view type);
// hasPropertyNamed of the key, else of the key with its first character
// lower-cased; an empty key has none.
bool hasPropertyForKVCKey(const rt::Class& cls, std::string_view key);
// The type attribute up to the first comma, "T" included (T@"NSString");
// nullopt for an undeclared property or an attribute text without a comma.
std::optional<std::string> typeOfPropertyNamed(const rt::Class& cls, std::string_view name);
// The class named between the quotation marks of the type attribute (first
// match of T@"(.*?)" in the attribute text), looked up by that exact name.
// Logs and answers nullptr for an undeclared property or when no class has
// the captured name (a scalar captures nothing; a protocol-qualified type
// names no class).
rt::Class* classOfPropertyNamed(const rt::Class& cls, std::string_view name);
// The custom getter ("G") or the property's own name. nullopt for an
// undeclared property. Raises NSInternalInconsistencyException when the
// default getter is used and instances do not answer it.
std::optional<std::string> getterForPropertyNamed(const rt::Class& cls, std::string_view name);
// The custom setter ("S") or "set" + Name + ":". nullopt for an undeclared
// property. Raises NSInternalInconsistencyException when the default setter
// is used and instances do not answer it (a read-only property).
std::optional<std::string> setterForPropertyNamed(const rt::Class& cls, std::string_view name);
// "retain" ("&"), "copy" ("C"), whichever comes first after the type, else
// "assign" (weak included); nullopt for an undeclared property.
std::optional<std::string> retentionMethodOfPropertyNamed(const rt::Class& cls, std::string_view name);
// propertyNames / propertyNamesWithClass: -- the class's own property names
// in declaration order; nullopt (not an empty list) when it declares none.
std::optional<std::vector<std::string>> propertyNamesWithClass(const rt::Class& cls);
inline std::optional<std::vector<std::string>> propertyNames(const rt::Class& cls) {
  return propertyNamesWithClass(cls);
}
// namesForPropertiesOfClass: -- the own property names of `cls` whose
// classOfPropertyNamed is `ofClass` or a subclass of it.
std::vector<std::string> namesForPropertiesOfClass(const rt::Class& cls, const rt::Class& ofClass);
// propertyStyleString: -- the first character lower-cased.
std::string propertyStyleString(std::string_view text);

// The setter rule of the reflective builds (HYObject's and the bean
// parser's): what a property whose type names the class `declared` stores
// when it is given `value`. Nil and a value of that class are stored as they
// are. A text property given a number or a boolean stores the value's "%@"
// text (12 -> "12", true -> "1", 0.5 -> "0.5"), since a text member cannot
// hold a number. Anything else (an array or a dictionary for a text, a text
// for a number, ...) answers nullopt: the property is not set.
std::optional<rt::Id> storableValue(const rt::Class& declared, const rt::Id& value);

}  // namespace HYProperties

// NSObject(HYProperty)
namespace HYProperty {

// propertiesForClass: -- property name -> type text without the leading "T"
// (@"NSString", i) for the class and each superclass below the root; a name
// declared at two levels keeps the superclass's type text.
std::map<std::string, std::string> propertiesForClass(const rt::Class& cls);
// propertyTypeDic -- propertiesForClass of the object's class.
inline std::map<std::string, std::string> propertyTypeDic(const rt::Object& obj) {
  return propertiesForClass(obj.getClass());
}

}  // namespace HYProperty

// NSObject(HYAddProperty): values attached to an object under a key address.
namespace HYAddProperty {

// Attaches the value under the key with the platform's raw policy (0 assign,
// 1 retain non-atomic, 3 copy non-atomic, 769 retain, 771 copy); nil
// detaches. The policy is not tested here.
void setProperty(rt::Object& self, const rt::Id& value, const void* key, uintptr_t policy);
rt::Id getPropertyForKey(const rt::Object& self, const void* key);
bool hasPropertyForKey(const rt::Object& self, const void* key);
// True for 0, 1, 3, 769 and 771 only.
bool isValidPolicy(int64_t policy);

}  // namespace HYAddProperty
