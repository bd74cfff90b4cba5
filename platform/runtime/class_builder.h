// Type traits that map C++ types to values and encodings, the class builder
// that registers a C++ class's operations, properties and ivars, and the
// RT_CLASS / RT_DEFINE_CLASS macros.
#pragma once

#include <type_traits>
#include <typeinfo>

#include "platform/runtime/class.h"
#include "platform/runtime/messaging.h"
#include "platform/runtime/types.h"

namespace rt {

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
// Raises NSInvalidArgumentException: "-[<class> <operation>]: an object of
// class <value's class> is no <expected>".
[[noreturn]] void raiseWrongClass(const Id& self, std::string_view operation, const Id& value,
                                  std::string_view expected);

// The value to store in a member of type M. A member that holds objects of
// one class cannot hold an object of another; casting it to nil would drop
// the member's old value without a word, so that raises instead.
template <class M>
M memberValue(const Id& self, std::string_view operation, const Value& v) {
  M stored = ValueTraits<M>::fromValue(v);
  if constexpr (IsRef<M>::value) {
    using E = typename IsRef<M>::element;
    const Id* given = std::get_if<Id>(&v);
    bool held;
    if constexpr (IsWeak<M>::value) held = !stored.expired();
    else held = stored != nullptr;
    if (given && *given && !held) {
      if constexpr (std::is_same_v<E, Class>) raiseWrongClass(self, operation, *given, "class");
      else if constexpr (std::is_base_of_v<Object, E>) raiseWrongClass(self, operation, *given, E::kClassName);
      else raiseWrongClass(self, operation, *given, "the member's type");
    }
  }
  return stored;
}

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
                             [member, copies, setter = plan.setter](const Id& self,
                                                                    std::span<const Value> args) -> Value {
                               if (args.empty()) detail::raiseArgumentCount(1, 0);
                               Value v = args[0];
                               if constexpr (IsRef<M>::value) {
                                 if (copies) {
                                   if (auto* id = std::get_if<Id>(&v); id && *id) v = Value((*id)->copy());
                                 }
                               }
                               static_cast<T&>(*self).*member = detail::memberValue<M>(self, setter, v);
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
    std::string operation = name;
    return Ivar{std::move(name), propertyTypeEncoding<M>(),
                [member](const Id& self) -> Value { return ValueTraits<M>::toValue(static_cast<T&>(*self).*member); },
                [member, operation](const Id& self, const Value& v) {
                  static_cast<T&>(*self).*member = detail::memberValue<M>(self, operation, v);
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
// Declares a linked class's name and the function that builds its record;
// run at load time by RT_DEFINE_CLASS. Answers true.
bool declareClass(const char* name, Class& (*build)());
// Builds and registers a class record once; used by RT_DEFINE_CLASS.
Class& makeClass(const char* name, Class* superclass, Class::Factory factory,
                 const std::function<void(Class&)>& build);
}  // namespace detail

// The object's class name; a class object answers its own name, nil "nil".
std::string classNameOf(const Id& obj);

// A final class is matched by its exact type, which is what dynamic_cast
// would find for it, at a fraction of the cost; others by dynamic_cast.
template <class T>
std::shared_ptr<T> cast(const Id& obj) {
  if constexpr (std::is_final_v<T>) {
    if (!obj || typeid(*obj) != typeid(T)) return nullptr;
    return std::static_pointer_cast<T>(obj);
  } else {
    return std::dynamic_pointer_cast<T>(obj);
  }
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

// In one source file: declares the class's name at load time and builds the
// class record on first use (classObject() or a look-up of the name). BUILDER
// is a callable taking rt::ClassBuilder<Name>& (or omit with
// RT_DEFINE_CLASS_PLAIN).
#define RT_DEFINE_CLASS(Name, BUILDER)                                                                             \
  ::rt::Class& Name::classObject() {                                                                               \
    static ::rt::Class& cls = ::rt::detail::makeClass(Name::kClassName, &Name::super::classObject(),               \
                                                      ::rt::detail::factoryFor<Name>(), [](::rt::Class& c) {       \
                                                        ::rt::ClassBuilder<Name> b(c);                             \
                                                        (BUILDER)(b);                                              \
                                                      });                                                          \
    return cls;                                                                                                    \
  }                                                                                                                \
  RT_DECLARE_CLASS_AT_LOAD_(Name, __COUNTER__)

#define RT_DECLARE_CLASS_AT_LOAD_(Name, N) RT_DECLARE_CLASS_AT_LOAD_2_(Name, N)
#define RT_DECLARE_CLASS_AT_LOAD_2_(Name, N)                 \
  namespace {                                                \
  [[maybe_unused]] const bool rtClassDeclared##N =           \
      ::rt::detail::declareClass(Name::kClassName, &Name::classObject); \
  }

#define RT_DEFINE_CLASS_PLAIN(Name) RT_DEFINE_CLASS(Name, [](::rt::ClassBuilder<Name>&) {})
