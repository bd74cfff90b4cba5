// The object model: objects held by std::shared_ptr, classes that are objects
// themselves, method tables with type encodings, properties, ivars, protocols,
// invocation by operation name, associated values and named exceptions.
//
// A class takes part by deriving (directly or not) from rt::Object, putting
// RT_CLASS(Name, Super) in its body and RT_DEFINE_CLASS(Name, builder) in one
// source file. The builder lambda registers operations and properties through
// templates that derive the type encodings from the C++ signatures.
//
// Nothing here knows a class of the system or of the value layer: the root
// class carries only the operations that need no other class.
#pragma once

#include <atomic>
#include <cctype>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace rt {

class Object;
class Class;

using Id = std::shared_ptr<Object>;
template <class T>
using Ref = std::shared_ptr<T>;
template <class T>
using WeakRef = std::weak_ptr<T>;
using WeakId = std::weak_ptr<Object>;

// ---------------------------------------------------------------------------
// Geometry and range structures, with the platform's encodings.

struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};
struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};
struct Rect {
  Point origin;
  Size size;
  bool operator==(const Rect&) const = default;
};
struct Range {
  uint64_t location = 0, length = 0;
  bool operator==(const Range&) const = default;
};
struct Offset {
  double horizontal = 0, vertical = 0;
  bool operator==(const Offset&) const = default;
};
struct EdgeInsets {
  double top = 0, left = 0, bottom = 0, right = 0;
  bool operator==(const EdgeInsets&) const = default;
};
struct AffineTransform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  bool operator==(const AffineTransform&) const = default;
};

inline constexpr const char* kPointEncoding = "{CGPoint=dd}";
inline constexpr const char* kSizeEncoding = "{CGSize=dd}";
inline constexpr const char* kRectEncoding = "{CGRect={CGPoint=dd}{CGSize=dd}}";
inline constexpr const char* kRangeEncoding = "{_NSRange=QQ}";
inline constexpr const char* kOffsetEncoding = "{UIOffset=dd}";
inline constexpr const char* kEdgeInsetsEncoding = "{UIEdgeInsets=dddd}";
inline constexpr const char* kAffineTransformEncoding = "{CGAffineTransform=dddddd}";

// An operation name ("open:argList:") carried as a value (type code ':').
struct Selector {
  std::string name;
  bool operator==(const Selector&) const = default;
};

// A zero-terminated text carried as a value (type code '*'); absent is NULL.
struct CString {
  std::optional<std::string> text;
  bool operator==(const CString&) const = default;
};

// The platform's 32-bit long and unsigned long (codes 'l' and 'L'). A C++
// long is 64 bits here and encodes as 'q', as on the 64-bit platform.
struct Long32 {
  int32_t value = 0;
  Long32() = default;
  Long32(int32_t v) : value(v) {}
  operator int32_t() const { return value; }
};
struct ULong32 {
  uint32_t value = 0;
  ULong32() = default;
  ULong32(uint32_t v) : value(v) {}
  operator uint32_t() const { return value; }
};

// One argument or result of an operation invoked by name. Integers of every
// width travel as int64_t (signed codes) or uint64_t (unsigned codes); float
// and double as double; objects and classes as Id. The declared type encoding
// decides how a value is narrowed when it reaches an implementation.
using Value = std::variant<std::monostate, bool, int64_t, uint64_t, double, Id, Selector, CString,
                           Point, Size, Rect, Range, Offset, EdgeInsets, AffineTransform>;

using ValueList = std::vector<Value>;

// The implementation of one operation: receiver (an instance, or the Class for
// class-level operations) and the arguments after self and the operation name.
using Imp = std::function<Value(const Id& self, std::span<const Value> args)>;

// ---------------------------------------------------------------------------
// Named exceptions.

class Exception : public std::exception {
 public:
  Exception(std::string name, std::string reason, Id userInfo = nullptr);
  const char* what() const noexcept override { return what_.c_str(); }
  const std::string& name() const { return name_; }
  const std::string& reason() const { return reason_; }
  const Id& userInfo() const { return userInfo_; }
  // Symbol lines of the call stack at creation, innermost first.
  const std::vector<std::string>& callStackSymbols() const { return callStack_; }
  const std::vector<uintptr_t>& callStackReturnAddresses() const { return addresses_; }

 private:
  std::string name_, reason_, what_;
  Id userInfo_;
  std::vector<std::string> callStack_;
  std::vector<uintptr_t> addresses_;
};

inline constexpr const char* kInvalidArgumentException = "NSInvalidArgumentException";
inline constexpr const char* kRangeException = "NSRangeException";
inline constexpr const char* kInternalInconsistencyException = "NSInternalInconsistencyException";
inline constexpr const char* kUnknownKeyException = "NSUnknownKeyException";
inline constexpr const char* kGenericException = "NSGenericException";

[[noreturn]] void raise(std::string name, std::string reason, Id userInfo = nullptr);

// The uncaught-exception path. The handler is called once with an
// rt::Exception that nobody caught, just before the process ends. Setting an
// empty handler removes it. Thread-safe.
using UncaughtExceptionHandler = std::function<void(const Exception&)>;
void setUncaughtExceptionHandler(UncaughtExceptionHandler handler);
UncaughtExceptionHandler uncaughtExceptionHandler();
// Installs a std::terminate handler: when the exception that ends the process
// is an rt::Exception it calls the uncaught-exception handler, writes
// "*** Terminating app due to uncaught exception '<name>', reason: '<reason>'"
// to standard error and aborts; any other ending goes to the handler that was
// installed before. Idempotent.
void installTerminateHook();

// ---------------------------------------------------------------------------
// Method, property, ivar records.

class MethodSignature;

class Method {
 public:
  Method(std::string name, std::string types, Imp imp);
  const std::string& name() const { return name_; }
  const std::string& typeEncoding() const { return types_; }
  // The parsed encoding; nullptr when the record has no usable encoding
  // (an implementation added without one).
  const std::shared_ptr<const MethodSignature>& signature() const { return signature_; }
  Imp implementation() const;
  // Replaces the implementation, answering the previous one.
  Imp setImplementation(Imp imp);

 private:
  std::string name_, types_;
  std::shared_ptr<const MethodSignature> signature_;
  mutable std::mutex mutex_;
  Imp imp_;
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
  // the class record of that class, built on first use. A class is found by
  // name only once its record is built, so this reaches the property's class
  // even before anything else has used it.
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
// Method signatures and invocations.

// Splits a type encoding such as "v@:@@" or "@24@0:8@16" into the return type
// and the argument types (self and the operation name included).
class MethodSignature {
 public:
  static std::shared_ptr<MethodSignature> fromTypes(std::string_view types);
  const std::string& methodReturnType() const { return returnType_; }
  size_t numberOfArguments() const { return argTypes_.size(); }
  // Raises NSInvalidArgumentException when out of range.
  const std::string& argumentTypeAtIndex(size_t index) const;
  const std::vector<std::string>& argumentTypes() const { return argTypes_; }

 private:
  std::string returnType_;
  std::vector<std::string> argTypes_;
};

// Splits a concatenation of type codes into single codes ("@:{CGRect=...}i").
std::vector<std::string> splitTypeEncoding(std::string_view types);

// Narrows a value to the type that a code declares: integers are cut to their
// width, floats rounded to single precision, objects kept, structures checked.
// Codes the runtime does not model (pointers, other structures) take the value
// as it is. Answers false when the value cannot stand for that type.
bool coerceValue(std::string_view typeCode, Value& value);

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

// ---------------------------------------------------------------------------
// Classes.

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

// Process-wide name -> class registry. Classes register when their
// classObject() is first built; the boot function touches every class that
// must be findable by name before main work starts.
Class* classNamed(std::string_view name);
std::vector<Class*> allClasses();
void registerClass(Class* cls);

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

// ---------------------------------------------------------------------------
// Type traits that map C++ types to values and encodings.

template <class T>
struct IsRef : std::false_type {};
template <class T>
struct IsRef<std::shared_ptr<T>> : std::true_type {
  using element = T;
};
template <class T>
struct IsRef<std::weak_ptr<T>> : std::true_type {
  using element = T;
};

template <class T, class = void>
struct ValueTraits;

template <>
struct ValueTraits<void> {
  static std::string encoding() { return "v"; }
};

int64_t valueAsInt(const Value& v);
double valueAsDouble(const Value& v);

#define RT_INTEGER_TRAITS(T, CODE, STORE)                                        \
  template <>                                                                   \
  struct ValueTraits<T> {                                                       \
    static std::string encoding() { return CODE; }                              \
    static Value toValue(T v) { return Value(static_cast<STORE>(v)); }          \
    static T fromValue(const Value& v) { return static_cast<T>(valueAsInt(v)); } \
  };

RT_INTEGER_TRAITS(char, "c", int64_t)
RT_INTEGER_TRAITS(signed char, "c", int64_t)
RT_INTEGER_TRAITS(unsigned char, "C", uint64_t)
RT_INTEGER_TRAITS(short, "s", int64_t)
RT_INTEGER_TRAITS(unsigned short, "S", uint64_t)
RT_INTEGER_TRAITS(int, "i", int64_t)
RT_INTEGER_TRAITS(unsigned int, "I", uint64_t)
// On the 64-bit platform long and long long both encode as q / Q.
RT_INTEGER_TRAITS(long, "q", int64_t)
RT_INTEGER_TRAITS(unsigned long, "Q", uint64_t)
RT_INTEGER_TRAITS(long long, "q", int64_t)
RT_INTEGER_TRAITS(unsigned long long, "Q", uint64_t)
#undef RT_INTEGER_TRAITS

template <>
struct ValueTraits<Long32> {
  static std::string encoding() { return "l"; }
  static Value toValue(Long32 v) { return Value(static_cast<int64_t>(v.value)); }
  static Long32 fromValue(const Value& v) { return Long32(static_cast<int32_t>(valueAsInt(v))); }
};
template <>
struct ValueTraits<ULong32> {
  static std::string encoding() { return "L"; }
  static Value toValue(ULong32 v) { return Value(static_cast<uint64_t>(v.value)); }
  static ULong32 fromValue(const Value& v) { return ULong32(static_cast<uint32_t>(valueAsInt(v))); }
};
template <>
struct ValueTraits<bool> {
  static std::string encoding() { return "B"; }
  static Value toValue(bool v) { return Value(v); }
  static bool fromValue(const Value& v) { return valueAsInt(v) != 0 || valueAsDouble(v) != 0; }
};
template <>
struct ValueTraits<float> {
  static std::string encoding() { return "f"; }
  static Value toValue(float v) { return Value(static_cast<double>(v)); }
  static float fromValue(const Value& v) { return static_cast<float>(valueAsDouble(v)); }
};
template <>
struct ValueTraits<double> {
  static std::string encoding() { return "d"; }
  static Value toValue(double v) { return Value(v); }
  static double fromValue(const Value& v) { return valueAsDouble(v); }
};
template <>
struct ValueTraits<Selector> {
  static std::string encoding() { return ":"; }
  static Value toValue(const Selector& v) { return Value(v); }
  static Selector fromValue(const Value& v) {
    auto* s = std::get_if<Selector>(&v);
    return s ? *s : Selector{};
  }
};
template <>
struct ValueTraits<CString> {
  static std::string encoding() { return "*"; }
  static Value toValue(const CString& v) { return Value(v); }
  static CString fromValue(const Value& v) {
    auto* s = std::get_if<CString>(&v);
    return s ? *s : CString{};
  }
};

#define RT_STRUCT_TRAITS(T, ENC)                          \
  template <>                                             \
  struct ValueTraits<T> {                                 \
    static std::string encoding() { return ENC; }         \
    static Value toValue(const T& v) { return Value(v); } \
    static T fromValue(const Value& v) {                  \
      auto* s = std::get_if<T>(&v);                       \
      return s ? *s : T{};                                \
    }                                                     \
  };
RT_STRUCT_TRAITS(Point, kPointEncoding)
RT_STRUCT_TRAITS(Size, kSizeEncoding)
RT_STRUCT_TRAITS(Rect, kRectEncoding)
RT_STRUCT_TRAITS(Range, kRangeEncoding)
RT_STRUCT_TRAITS(Offset, kOffsetEncoding)
RT_STRUCT_TRAITS(EdgeInsets, kEdgeInsetsEncoding)
RT_STRUCT_TRAITS(AffineTransform, kAffineTransformEncoding)
#undef RT_STRUCT_TRAITS

// Marker for a class argument or result (type code '#').
struct ClassRef {
  Class* cls = nullptr;
};
template <>
struct ValueTraits<ClassRef> {
  static std::string encoding() { return "#"; }
  static Value toValue(const ClassRef& v);
  static ClassRef fromValue(const Value& v);
};
// A class held by reference is a class too (type code '#').
template <>
struct ValueTraits<std::shared_ptr<Class>> {
  static std::string encoding() { return "#"; }
  static std::string propertyEncoding() { return "#"; }
  static Value toValue(const std::shared_ptr<Class>& v) { return Value(std::static_pointer_cast<Object>(v)); }
  static std::shared_ptr<Class> fromValue(const Value& v);
};

template <class T>
struct ValueTraits<std::shared_ptr<T>, std::enable_if_t<std::is_base_of_v<Object, T> && !std::is_same_v<T, Class>>> {
  static std::string encoding() { return "@"; }
  // The property form names the class: @"NSString".
  static std::string propertyEncoding() {
    if constexpr (std::is_same_v<T, Object>) {
      return "@";
    } else {
      return std::string("@\"") + T::kClassName + "\"";
    }
  }
  static Value toValue(const std::shared_ptr<T>& v) { return Value(std::static_pointer_cast<Object>(v)); }
  static std::shared_ptr<T> fromValue(const Value& v) {
    auto* id = std::get_if<Id>(&v);
    if (!id || !*id) return nullptr;
    return std::dynamic_pointer_cast<T>(*id);
  }
};

// A weak reference (weak properties, delegates) reads as the object or nil.
template <class T>
struct ValueTraits<std::weak_ptr<T>, std::enable_if_t<std::is_base_of_v<Object, T>>> {
  static std::string encoding() { return "@"; }
  static std::string propertyEncoding() { return ValueTraits<std::shared_ptr<T>>::propertyEncoding(); }
  static Value toValue(const std::weak_ptr<T>& v) { return ValueTraits<std::shared_ptr<T>>::toValue(v.lock()); }
  static std::weak_ptr<T> fromValue(const Value& v) { return ValueTraits<std::shared_ptr<T>>::fromValue(v); }
};

template <class T>
std::string propertyTypeEncoding() {
  if constexpr (IsRef<T>::value) {
    return ValueTraits<T>::propertyEncoding();
  } else {
    return ValueTraits<T>::encoding();
  }
}

template <class T>
using Plain = std::remove_cvref_t<T>;

template <class T>
struct IsWeak : std::false_type {};
template <class T>
struct IsWeak<std::weak_ptr<T>> : std::true_type {};

namespace detail {
template <class R, class... A>
std::string encodeSignature() {
  std::string s = ValueTraits<Plain<R>>::encoding();
  s += "@:";
  ((s += ValueTraits<Plain<A>>::encoding()), ...);
  return s;
}

template <class... A, size_t... I, class F>
Value callWith(F&& f, std::span<const Value> args, std::index_sequence<I...>) {
  using R = std::invoke_result_t<F, Plain<A>...>;
  if constexpr (std::is_void_v<R>) {
    f(ValueTraits<Plain<A>>::fromValue(args[I])...);
    return Value{};
  } else {
    return ValueTraits<Plain<R>>::toValue(f(ValueTraits<Plain<A>>::fromValue(args[I])...));
  }
}

[[noreturn]] void raiseArgumentCount(size_t expected, size_t given);

// The signature of a callable, for lambdas registered as operations.
template <class F>
struct CallableTraits : CallableTraits<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct CallableTraits<R (C::*)(A...) const> {
  using Result = R;
  using Args = std::tuple<A...>;
};
template <class C, class R, class... A>
struct CallableTraits<R (C::*)(A...)> {
  using Result = R;
  using Args = std::tuple<A...>;
};
template <class R, class... A>
struct CallableTraits<R (*)(A...)> {
  using Result = R;
  using Args = std::tuple<A...>;
};

// What a property declaration amounts to: the attribute text in the
// platform's order (T, R, C/&/W, N, G, S, V) and the accessors to register.
struct PropertyPlan {
  std::string attributes;
  std::string getter;  // operation name of the getter
  std::string setter;  // empty for a read-only property
  std::string ivar;    // backing variable name
  bool copies = false;
};
// typeEncoding: the property form of the type (@"NSString", i, ...);
// attrs: comma-separated attribute items in any order (R C & W N G<name>
// S<name> V<ivar>, and T<type> to name a type the C++ type cannot say).
PropertyPlan planProperty(const std::string& name, const std::string& typeEncoding, const std::string& attrs);
}  // namespace detail

// Registers operations, properties and ivars of one class.
template <class T>
class ClassBuilder {
 public:
  explicit ClassBuilder(Class& cls) : cls_(cls) {}
  Class& cls() { return cls_; }

  // Instance operation from a member function.
  template <class R, class... A>
  ClassBuilder& method(std::string sel, R (T::*fn)(A...)) {
    return addInstance<R, A...>(std::move(sel), [fn](T& obj, auto&&... a) { return (obj.*fn)(a...); });
  }
  template <class R, class... A>
  ClassBuilder& method(std::string sel, R (T::*fn)(A...) const) {
    return addInstance<R, A...>(std::move(sel), [fn](T& obj, auto&&... a) { return (obj.*fn)(a...); });
  }
  // Instance operation from a callable whose first parameter is the receiver
  // (T& or const T&), e.g. [](Dog& self, int n) { ... }.
  template <class F>
    requires(!std::is_member_function_pointer_v<F>)
  ClassBuilder& method(std::string sel, F f) {
    return methodFromCallable(std::move(sel), std::move(f),
                              static_cast<typename detail::CallableTraits<F>::Args*>(nullptr));
  }
  // Class-level operation from a free or static function, or a callable.
  template <class R, class... A>
  ClassBuilder& classMethod(std::string sel, R (*fn)(A...)) {
    return addClass<R, A...>(std::move(sel), fn);
  }
  template <class F>
    requires(!std::is_pointer_v<F>)
  ClassBuilder& classMethod(std::string sel, F f) {
    return classFromCallable(std::move(sel), std::move(f),
                             static_cast<typename detail::CallableTraits<F>::Args*>(nullptr));
  }
  // An operation with a hand-written encoding and implementation.
  ClassBuilder& rawMethod(std::string sel, std::string types, Imp imp) {
    cls_.addInstanceMethod(std::move(sel), std::move(types), std::move(imp));
    return *this;
  }
  ClassBuilder& rawClassMethod(std::string sel, std::string types, Imp imp) {
    cls_.addClassMethod(std::move(sel), std::move(types), std::move(imp));
    return *this;
  }

  // An instance variable backed by a data member.
  template <class M>
  ClassBuilder& ivar(std::string name, M T::*member) {
    cls_.addIvar(makeIvar(std::move(name), member));
    return *this;
  }

  // A property backed by a data member: attribute text, ivar (default
  // "_name"), getter (default "name") and setter (default "setName:", none
  // when read-only). attrs lists the attribute items after the type in any
  // order, e.g. "C,N", "&,N", "R,N", "N,GisOn", "W,N"; without attrs an
  // object property is "&,N", a weak one "W,N" and any other "N". The attribute text is written
  // in the platform's order whatever the order given.
  template <class M>
  ClassBuilder& property(std::string name, M T::*member, std::optional<std::string> attrs = std::nullopt) {
    std::string enc = propertyTypeEncoding<M>();
    std::string attributeText = attrs ? *attrs : IsWeak<M>::value ? "W,N" : IsRef<M>::value ? "&,N" : "N";
    detail::PropertyPlan plan = detail::planProperty(name, enc, attributeText);
    cls_.addIvar(makeIvar(plan.ivar, member));
    cls_.addProperty(Property{name, plan.attributes, classResolverFor<M>()});
    cls_.addInstanceMethod(plan.getter, ValueTraits<M>::encoding() + "@:",
                           [member](const Id& self, std::span<const Value>) -> Value {
                             return ValueTraits<M>::toValue(static_cast<T&>(*self).*member);
                           });
    if (!plan.setter.empty()) {
      bool copies = plan.copies;
      cls_.addInstanceMethod(plan.setter, "v@:" + ValueTraits<M>::encoding(),
                             [member, copies](const Id& self, std::span<const Value> args) -> Value {
                               if (args.empty()) detail::raiseArgumentCount(1, 0);
                               Value v = args[0];
                               if constexpr (IsRef<M>::value) {
                                 if (copies) {
                                   if (auto* id = std::get_if<Id>(&v); id && *id) v = Value((*id)->copy());
                                 }
                               }
                               static_cast<T&>(*self).*member = ValueTraits<M>::fromValue(v);
                               return Value{};
                             });
    }
    return *this;
  }
  // A property descriptor alone (accessors registered separately, or none).
  ClassBuilder& rawProperty(std::string name, std::string attributes) {
    cls_.addProperty(Property{std::move(name), std::move(attributes), {}});
    return *this;
  }
  ClassBuilder& protocol(std::string name) {
    cls_.addProtocol(std::move(name));
    return *this;
  }

 private:
  // The class record behind a member that holds objects of a named class.
  template <class M>
  static std::function<Class*()> classResolverFor() {
    if constexpr (IsRef<M>::value) {
      using E = typename IsRef<M>::element;
      if constexpr (!std::is_same_v<E, Object> && !std::is_same_v<E, Class> && std::is_base_of_v<Object, E>) {
        return [] { return &E::classObject(); };
      }
    }
    return {};
  }

  template <class M>
  static Ivar makeIvar(std::string name, M T::*member) {
    return Ivar{std::move(name), propertyTypeEncoding<M>(),
                [member](const Id& self) -> Value { return ValueTraits<M>::toValue(static_cast<T&>(*self).*member); },
                [member](const Id& self, const Value& v) {
                  static_cast<T&>(*self).*member = ValueTraits<M>::fromValue(v);
                }};
  }

  template <class R, class... A, class F>
  ClassBuilder& addInstance(std::string sel, F f) {
    std::string types = detail::encodeSignature<R, A...>();
    cls_.addInstanceMethod(std::move(sel), std::move(types), [f](const Id& self, std::span<const Value> args) -> Value {
      if (args.size() < sizeof...(A)) detail::raiseArgumentCount(sizeof...(A), args.size());
      T& obj = static_cast<T&>(*self);
      auto bound = [&obj, &f](Plain<A>... a) { return f(obj, a...); };
      return detail::callWith<A...>(bound, args, std::index_sequence_for<A...>{});
    });
    return *this;
  }
  template <class R, class... A, class F>
  ClassBuilder& addClass(std::string sel, F f) {
    std::string types = detail::encodeSignature<R, A...>();
    cls_.addClassMethod(std::move(sel), std::move(types), [f](const Id&, std::span<const Value> args) -> Value {
      if (args.size() < sizeof...(A)) detail::raiseArgumentCount(sizeof...(A), args.size());
      return detail::callWith<A...>(f, args, std::index_sequence_for<A...>{});
    });
    return *this;
  }
  template <class F, class Self, class... A>
  ClassBuilder& methodFromCallable(std::string sel, F f, std::tuple<Self, A...>*) {
    static_assert(std::is_same_v<Plain<Self>, T>, "the first parameter is the receiver");
    using R = typename detail::CallableTraits<F>::Result;
    return addInstance<R, A...>(std::move(sel), [f](T& obj, auto&&... a) { return f(obj, a...); });
  }
  template <class F, class... A>
  ClassBuilder& classFromCallable(std::string sel, F f, std::tuple<A...>*) {
    using R = typename detail::CallableTraits<F>::Result;
    return addClass<R, A...>(std::move(sel), std::move(f));
  }
  Class& cls_;
};

namespace detail {
template <class T>
Class::Factory factoryFor() {
  if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T>) {
    return [] { return std::static_pointer_cast<Object>(std::make_shared<T>()); };
  } else {
    return {};
  }
}
// Builds and registers a class record once; used by RT_DEFINE_CLASS.
Class& makeClass(const char* name, Class* superclass, Class::Factory factory,
                 const std::function<void(Class&)>& build);
}  // namespace detail

// The object's class name; a class object answers its own name, nil "nil".
std::string classNameOf(const Id& obj);

template <class T>
std::shared_ptr<T> cast(const Id& obj) {
  return std::dynamic_pointer_cast<T>(obj);
}

}  // namespace rt

// In the class body: declares the class record of Name with superclass Super.
#define RT_CLASS(Name, Super) RT_CLASS_NAMED(Name, #Name, Super)

// The same with a runtime name that differs from the C++ name (the platform's
// value classes: ns::String is "NSString").
#define RT_CLASS_NAMED(Name, RuntimeName, Super)         \
 public:                                                 \
  using super = Super;                                   \
  static constexpr const char* kClassName = RuntimeName; \
  static ::rt::Class& classObject();                     \
  ::rt::Class& getClass() const override { return classObject(); }

// In one source file: builds the class record on first use. BUILDER is a
// callable taking rt::ClassBuilder<Name>& (or omit with RT_DEFINE_CLASS_PLAIN).
#define RT_DEFINE_CLASS(Name, BUILDER)                                                                             \
  ::rt::Class& Name::classObject() {                                                                               \
    static ::rt::Class& cls = ::rt::detail::makeClass(Name::kClassName, &Name::super::classObject(),               \
                                                      ::rt::detail::factoryFor<Name>(), [](::rt::Class& c) {       \
                                                        ::rt::ClassBuilder<Name> b(c);                             \
                                                        (BUILDER)(b);                                              \
                                                      });                                                          \
    return cls;                                                                                                    \
  }

#define RT_DEFINE_CLASS_PLAIN(Name) RT_DEFINE_CLASS(Name, [](::rt::ClassBuilder<Name>&) {})
