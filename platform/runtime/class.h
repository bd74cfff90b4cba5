// Class records: method, property, ivar and protocol tables in registration
// order, look-ups through the superclass chain, table changes and method
// exchange, and the process-wide registry of classes by name.
#pragma once

#include "platform/runtime/object.h"
#include "platform/runtime/types.h"

namespace rt {

// ---------------------------------------------------------------------------
// Method, property, ivar records.

class Method {
 public:
  Method(std::string name, std::string types, Imp imp);
  const std::string& name() const { return name_; }
  const std::string& typeEncoding() const { return types_; }
  // The parsed encoding; nullptr when the record has no usable encoding
  // (an implementation added without one).
  const std::shared_ptr<const MethodSignature>& signature() const { return signature_; }
  Imp implementation() const;
  // The implementation as the record holds it, for calling it without a
  // copy; a later setImplementation leaves this one as it is.
  std::shared_ptr<const Imp> implementationRef() const;
  // Replaces the implementation, answering the previous one.
  Imp setImplementation(Imp imp);

 private:
  std::string name_, types_;
  std::shared_ptr<const MethodSignature> signature_;
  mutable std::mutex mutex_;
  std::shared_ptr<const Imp> imp_;  // never null
};
using MethodRef = std::shared_ptr<Method>;

struct Ivar {
  std::string name;
  std::string typeEncoding;  // @"NSString" for objects of a named class
  std::function<Value(const Id&)> get;
  std::function<void(const Id&, const Value&)> set;
};

struct Property {
  std::string name;
  std::string attributes;  // e.g. T@"NSString",C,N,V_name
  // For a property declared with the builder from a member of a named class:
  // the class record of that class, built on first use, reached without a
  // look-up by name.
  std::function<Class*()> classResolver;
  // Parsed pieces of the attribute text.
  std::string typeEncoding() const;             // text after "T" up to the first ","
  std::string attributeValue(char code) const;  // the value of one attribute letter ("" if absent)
  bool hasAttribute(char code) const;
  // The class that the type names (@"Name"): the resolver's when it is that
  // class, else the class registered under the name; nullptr for scalars,
  // untyped objects and names of no class.
  Class* valueClass() const;
};

struct Protocol {
  std::string name;
};

// ---------------------------------------------------------------------------
// Classes.

// A number that changes whenever any class gains an operation entry (added
// or replacing an inherited one), so that a cache of look-ups made by name
// knows when to look again. Implementations swapped inside an entry do not
// change it: a cached entry runs whatever it holds at the call.
uint64_t methodTablesGeneration();

class Class final : public Object {
 public:
  static constexpr const char* kClassName = "Class";
  using Factory = std::function<Id()>;

  Class(std::string name, Class* superclass, Factory factory);
  bool isClassObject() const override { return true; }
  std::string description() const override { return name_; }

  const std::string& name() const { return name_; }
  Class* superclass() const { return superclass_; }
  bool isSubclassOfClass(const Class& other) const;  // itself included
  // A new instance made by the class's factory (its plain initialiser); nil
  // for classes that cannot be made without arguments.
  Id createInstance() const;
  bool canCreateInstances() const { return static_cast<bool>(factory_); }

  // Own tables, in registration order.
  std::vector<MethodRef> instanceMethods() const;
  std::vector<MethodRef> classMethods() const;
  std::vector<Property> properties() const;
  std::vector<Ivar> ivars() const;
  std::vector<Protocol> protocols() const;

  // Look-ups through the superclass chain. Class-level look-ups end, as on
  // the platform, with the root class's instance operations: every class
  // answers "description", "class" and the like.
  MethodRef instanceMethod(std::string_view sel) const;
  MethodRef classMethod(std::string_view sel) const;
  MethodRef ownInstanceMethod(std::string_view sel) const;
  MethodRef ownClassMethod(std::string_view sel) const;
  bool instancesRespondToSelector(std::string_view sel) const { return instanceMethod(sel) != nullptr; }
  bool respondsToClassSelector(std::string_view sel) const { return classMethod(sel) != nullptr; }
  // The signature of an instance operation (through the chain); nullptr when
  // instances do not answer it.
  std::shared_ptr<const MethodSignature> instanceMethodSignature(std::string_view sel) const;
  std::optional<Property> findProperty(std::string_view name) const;  // through the chain
  std::optional<Ivar> findIvar(std::string_view name) const;          // through the chain
  bool conformsToProtocol(std::string_view name) const;               // through the chain

  // Table changes. Adding an operation that the class already defines itself
  // answers false and changes nothing (as the platform's class_addMethod).
  // Every change that gives a class a new operation entry moves
  // methodTablesGeneration() on.
  bool addInstanceMethod(std::string sel, std::string types, Imp imp);
  bool addClassMethod(std::string sel, std::string types, Imp imp);
  void addProperty(Property property);
  void addIvar(Ivar ivar);
  void addProtocol(std::string name);
  // Replaces the implementation of an own instance operation, or adds the
  // operation (with `types`) when the class does not define it itself;
  // answers the implementation that instances used before (empty when none).
  Imp replaceInstanceMethod(std::string_view sel, Imp imp, std::string_view types);
  // Gives the class entries of its own for two instance operations (an
  // inherited one is copied in with its current implementation and encoding)
  // and exchanges their implementations, so that the superclass and its
  // other subclasses are left alone. False, and nothing changes, when
  // instances answer either operation not at all.
  bool exchangeOwnInstanceMethods(std::string_view a, std::string_view b);

 private:
  std::string name_;
  Class* superclass_;
  Factory factory_;
  mutable std::shared_mutex mutex_;
  std::vector<MethodRef> instanceMethods_, classMethods_;
  std::vector<Property> properties_;
  std::vector<Ivar> ivars_;
  std::vector<Protocol> protocols_;
};

// Exchanges the implementations of two method records where they are
// defined (an inherited record changes for every subclass).
void exchangeImplementations(const MethodRef& a, const MethodRef& b);

// Process-wide name -> class registry. Every linked class (RT_DEFINE_CLASS)
// declares its name at load time, before main; its record is built on first
// use, by classObject() or by the first look-up of its name, so a class is
// found by name whether or not anything has used it yet. Only the names are
// declared at load time: no class record is built and no other code runs.
Class* classNamed(std::string_view name);
// Every linked class, each record built.
std::vector<Class*> allClasses();
void registerClass(Class* cls);

}  // namespace rt
