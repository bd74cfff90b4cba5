// Questions about a class answered from the runtime: its superclass chain,
// the operation, property, ivar and protocol names of each class in it, a
// readable dump of a class's declaration, display names of type codes, class
// look-up by name, and swapping or replacing operation implementations.
//
// Nothing here is reachable by name from a page: the bridge's registry is the
// only way in from outside, and these are plain functions.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/runtime.h"

// NSObject(HYObjectInfo)
namespace HYObjectInfo {

// superclasses -- the class, then each superclass in turn, the root included.
std::vector<rt::Class*> superclasses(const rt::Class& cls);
inline std::vector<rt::Class*> superclasses(const rt::Object& obj) { return superclasses(obj.getClass()); }

// typeForString: -- the display name of a type code: "(NSString *)" for
// @"NSString", "(int)" for i, "(CGRect)" for the rectangle structure,
// "(<code>)" for a code without a name of its own.
std::string typeForString(std::string_view type);

// dump -- the class's declaration: chain, protocols, ivars, properties,
// class operations and instance operations.
std::string dump(const rt::Class& cls);
inline std::string dump(const rt::Object& obj) { return dump(obj.getClass()); }

// The class's own declarations, in the runtime's order.
std::vector<std::string> getSelectorListForClass(const rt::Class& cls);
std::vector<std::string> getMetaSelectorListForClass(const rt::Class& cls);
std::vector<std::string> getPropertyListForClass(const rt::Class& cls);
std::vector<std::string> getIvarListForClass(const rt::Class& cls);
std::vector<std::string> getProtocolListForClass(const rt::Class& cls);

// The chain dictionaries of an object: class name -> that class's own list,
// for every class of the object's superclass chain.
using ChainLists = std::map<std::string, std::vector<std::string>>;
ChainLists selectors(const rt::Object& obj);
ChainLists properties(const rt::Object& obj);
ChainLists ivars(const rt::Object& obj);
ChainLists protocols(const rt::Object& obj);
// The name is a property (or ivar) of some class of the chain.
bool hasProperty(const rt::Object& obj, std::string_view name);
bool hasIvar(const rt::Object& obj, std::string_view name);

bool classExists(std::string_view name);
// A new instance of the named class made with its plain initialiser; nil when
// no class has the name or it has no plain initialiser.
rt::Id instanceOfClassNamed(std::string_view name);

// swizzleMethod:withMethod: -- swaps the implementations of two instance
// operations within the class itself: an inherited operation first gets an
// entry of its own, so the superclass is left alone. Logs "method not
// exists." and changes nothing when either is missing.
void swizzleMethod(rt::Class& cls, std::string_view a, std::string_view b);
// swizzle:with:store: -- replaces the implementation of an instance operation
// in the class (keeping its type encoding); the implementation that
// instances used before goes to *store when given. False when instances do
// not answer the operation.
bool swizzle(rt::Class& cls, std::string_view sel, rt::Imp imp, rt::Imp* store);
// exchangeMethond:: -- swaps the two operations' implementations where they
// are defined: an inherited one changes for every subclass of its class.
void exchangeMethond(rt::Class& cls, std::string_view a, std::string_view b);
// replaceMethod:: -- replaces the implementation in the class; answers the
// implementation that instances used before. An entry made for an inherited
// operation takes the inherited type encoding.
rt::Imp replaceMethod(rt::Class& cls, std::string_view sel, rt::Imp imp);

}  // namespace HYObjectInfo
