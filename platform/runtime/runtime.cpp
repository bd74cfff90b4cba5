/*
 * Implements the runtime core: number conversions of Value, parsing of type encodings into method
 * signatures, narrowing values to an encoded type, method records with swappable implementations,
 * property attribute handling, class records with lookup through the superclass chain, a
 * process-wide class registry, and sending with invocations. makeClass fills a class through its
 * build callback and only then registers it; send() finds a method via lookupMethod, narrows
 * arguments against the signature fromTypes parsed, calls the implementation and narrows the
 * result. Each class guards its tables with a shared mutex, each method its implementation with a
 * mutex.
 */
#include "platform/runtime/runtime.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <unordered_map>

namespace rt {

// ---------------------------------------------------------------------------
// Values.

int64_t valueAsInt(const Value& v) {
  // bool gives 0 or 1, uint64 is converted modulo 2^64 (so 2^64-1 gives -1), doubles truncate
  // toward zero (3.9 gives 3, -3.9 gives -3), and every non-numeric alternative gives 0.
  return std::visit(
      [](const auto& x) -> int64_t {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, bool>) return x ? 1 : 0;
        else if constexpr (std::is_same_v<X, int64_t>) return x;
        else if constexpr (std::is_same_v<X, uint64_t>) return static_cast<int64_t>(x);
        else if constexpr (std::is_same_v<X, double>) {
          // NaN is the only value unequal to itself; it reads as 0.
          if (!(x == x)) return 0;
          // 9.2233720368547758e18 is 2^63; converting a double at or past the int64 range is
          // undefined, so both ends are clamped first.
          if (x >= 9.2233720368547758e18) return INT64_MAX;
          if (x <= -9.2233720368547758e18) return INT64_MIN;
          return static_cast<int64_t>(x);
        } else return 0;
      },
      v);
}

double valueAsDouble(const Value& v) {
  return std::visit(
      [](const auto& x) -> double {
        using X = std::decay_t<decltype(x)>;
        // Non-numeric alternatives give 0.0; int64 and uint64 values beyond 2^53 lose precision.
        if constexpr (std::is_same_v<X, bool>) return x ? 1.0 : 0.0;
        else if constexpr (std::is_same_v<X, int64_t> || std::is_same_v<X, uint64_t> || std::is_same_v<X, double>)
          return static_cast<double>(x);
        else return 0.0;
      },
      v);
}

Value ValueTraits<ClassRef>::toValue(const ClassRef& v) {
  // A null ClassRef becomes an empty Id rather than an empty Value, so it still reads as an
  // object.
  return v.cls ? Value(v.cls->self()) : Value(Id{});
}

ClassRef ValueTraits<ClassRef>::fromValue(const Value& v) {
  auto* id = std::get_if<Id>(&v);
  // Only an Id holding a class object converts; empty values, other objects and non-object
  // alternatives all give an empty ClassRef.
  if (!id || !*id || !(*id)->isClassObject()) return {};
  return {static_cast<Class*>(id->get())};
}

namespace {
// Length of the one type code that starts at t[i] (qualifiers included).
size_t codeEnd(std::string_view t, size_t i) {
  while (i < t.size() && std::string_view("rnNoORV").find(t[i]) != std::string_view::npos) ++i;
  // A code made only of qualifiers ends at the end of the text.
  if (i >= t.size()) return i;
  char c = t[i];
  // Brackets are balanced by counting only the opening kind, so "{P=dd}" and "[4{P=dd}]" are each
  // consumed whole; an unbalanced code runs to the end.
  if (c == '{' || c == '(' || c == '[') {
    char open = c, close = c == '{' ? '}' : c == '(' ? ')' : ']';
    int depth = 0;
    do {
      if (t[i] == open) ++depth;
      else if (t[i] == close) --depth;
      ++i;
    } while (i < t.size() && depth > 0);
    return i;
  }
  // A pointer code includes its pointee, so "^^i" and "^{P=dd}" are single codes.
  if (c == '^') return codeEnd(t, i + 1);
  ++i;
  // An object code may carry a quoted class name, as in @"Foo", or '?' for a block; an
  // unterminated quote takes the rest of the text.
  if (c == '@' && i < t.size()) {
    if (t[i] == '"') {
      size_t end = t.find('"', i + 1);
      return end == std::string_view::npos ? t.size() : end + 1;
    }
    if (t[i] == '?') return i + 1;
  }
  // A bit field carries its width, e.g. "b3", consumed here before any frame offset.
  if (c == 'b')
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
  return i;
}
}  // namespace

// Example: "v24@0:8i16" gives "v", "@", ":", "i"; each digit run after a code is skipped,
// including negative offsets.
std::vector<std::string> splitTypeEncoding(std::string_view t) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < t.size()) {
    size_t end = codeEnd(t, i);
    if (end == i) break;
    out.emplace_back(t.substr(i, end - i));
    i = end;
    // Frame offsets ("@24@0:8") follow each code; they are not part of it.
    while (i < t.size() && (std::isdigit(static_cast<unsigned char>(t[i])) || t[i] == '-')) ++i;
  }
  return out;
}

std::shared_ptr<MethodSignature> MethodSignature::fromTypes(std::string_view types) {
  auto parts = splitTypeEncoding(types);
  // Empty text gives nullptr, and a method with no signature gets its arguments unnarrowed in
  // send().
  if (parts.empty()) return nullptr;
  auto sig = std::make_shared<MethodSignature>();
  sig->returnType_ = parts.front();
  // argTypes_ keeps every code after the return type, receiver and operation included: for "v@:i"
  // it holds "@", ":", "i".
  sig->argTypes_.assign(parts.begin() + 1, parts.end());
  return sig;
}

const std::string& MethodSignature::argumentTypeAtIndex(size_t index) const {
  if (index >= argTypes_.size())
    raise(kInvalidArgumentException, "-[NSMethodSignature getArgumentTypeAtIndex:]: index (" + std::to_string(index) +
                                         ") out of bounds [0, " + std::to_string(argTypes_.size()) + ")");
  return argTypes_[index];
}

namespace {
std::string_view stripQualifiers(std::string_view code) {
  // Strips the same qualifier letters codeEnd skips, so "rv" narrows like "v".
  while (!code.empty() && std::string_view("rnNoORV").find(code.front()) != std::string_view::npos)
    code.remove_prefix(1);
  return code;
}

template <class S>
bool holds(const Value& v) {
  return std::holds_alternative<S>(v);
}

bool isNumeric(const Value& v) {
  return holds<bool>(v) || holds<int64_t>(v) || holds<uint64_t>(v) || holds<double>(v);
}
}  // namespace

// Narrows v in place to the type's representation and answers whether v can stand for it; an empty
// or qualifier-only code never fits.
bool coerceValue(std::string_view typeCode, Value& v) {
  std::string_view code = stripQualifiers(typeCode);
  if (code.empty()) return false;
  switch (code.front()) {
    case 'v':
      // 'v' empties any value, which is how a void return becomes empty.
      v = Value{};
      return true;
    case 'c': case 's': case 'i': case 'l': case 'q': {
      // Numbers and an empty value fit; empty reads as 0. The result is always stored as int64,
      // truncated to the width: 300 for 'c' becomes 44, and 'l' is 32 bits here.
      if (!isNumeric(v) && !holds<std::monostate>(v)) return false;
      int64_t x = valueAsInt(v);
      switch (code.front()) {
        case 'c': x = static_cast<int8_t>(x); break;
        case 's': x = static_cast<int16_t>(x); break;
        case 'i': case 'l': x = static_cast<int32_t>(x); break;
        default: break;
      }
      v = Value(x);
      return true;
    }
    case 'C': case 'S': case 'I': case 'L': case 'Q': {
      if (!isNumeric(v) && !holds<std::monostate>(v)) return false;
      // Negative values wrap: -1 for 'C' becomes 255, and 70000 for 'S' becomes 4464.
      uint64_t x = holds<uint64_t>(v) ? std::get<uint64_t>(v) : static_cast<uint64_t>(valueAsInt(v));
      switch (code.front()) {
        case 'C': x = static_cast<uint8_t>(x); break;
        case 'S': x = static_cast<uint16_t>(x); break;
        case 'I': case 'L': x = static_cast<uint32_t>(x); break;
        default: break;
      }
      v = Value(x);
      return true;
    }
    case 'B':
      if (!isNumeric(v) && !holds<std::monostate>(v)) return false;
      // valueAsInt truncates 0.5 to 0, so the double test makes 0.5 true; NaN reads as 0 but is
      // unequal to 0, so it is true too.
      v = Value(valueAsInt(v) != 0 || (holds<double>(v) && std::get<double>(v) != 0));
      return true;
    case 'f':
      if (!isNumeric(v) && !holds<std::monostate>(v)) return false;
      // Rounds through float but stores a double: 0.1 becomes 0.100000001490116….
      v = Value(static_cast<double>(static_cast<float>(valueAsDouble(v))));
      return true;
    case 'd':
      if (!isNumeric(v) && !holds<std::monostate>(v)) return false;
      v = Value(valueAsDouble(v));
      return true;
    case '@': case '#':
      // An empty value becomes a nil Id; any Id fits, and '#' accepts it without checking that it
      // holds a class.
      if (holds<std::monostate>(v)) {
        v = Value(Id{});
        return true;
      }
      return holds<Id>(v);
    case ':':
      if (holds<std::monostate>(v)) {
        // An empty value becomes an empty Selector; other non-selector values are refused.
        v = Value(Selector{});
        return true;
      }
      return holds<Selector>(v);
    case '*':
      if (holds<std::monostate>(v)) {
        v = Value(CString{});
        return true;
      }
      return holds<CString>(v);
    // A modelled structure is matched by its whole code and fits only the matching alternative; an
    // empty value is refused there.
    case '{': {
      auto is = [&](const char* enc) { return code == enc; };
      if (is(kPointEncoding)) return holds<Point>(v);
      if (is(kSizeEncoding)) return holds<Size>(v);
      if (is(kRectEncoding)) return holds<Rect>(v);
      if (is(kRangeEncoding)) return holds<Range>(v);
      if (is(kOffsetEncoding)) return holds<Offset>(v);
      if (is(kEdgeInsetsEncoding)) return holds<EdgeInsets>(v);
      if (is(kAffineTransformEncoding)) return holds<AffineTransform>(v);
      return true;  // a structure the runtime does not model travels as given
    }
    default:
      // Pointers, arrays, unions, bit fields: opaque here, passed as given.
      return true;
  }
}

// ---------------------------------------------------------------------------
// Method records.

Method::Method(std::string name, std::string types, Imp imp)
    : name_(std::move(name)), types_(std::move(types)), imp_(std::move(imp)) {
  // The signature is parsed once here from the type text.
  signature_ = MethodSignature::fromTypes(types_);
}

Imp Method::implementation() const {
  std::lock_guard lock(mutex_);
  // Returns a copy under the lock, so a concurrent setImplementation cannot change it mid-read.
  return imp_;
}

Imp Method::setImplementation(Imp imp) {
  std::lock_guard lock(mutex_);
  // Swapping under the lock returns the previous implementation to the caller.
  std::swap(imp, imp_);
  return imp;
}

void exchangeImplementations(const MethodRef& a, const MethodRef& b) {
  // Nil records or one record twice do nothing.
  if (!a || !b || a == b) return;
  Imp ia = a->implementation();
  // a and b are locked one after the other, so between the two steps both records run ia.
  Imp ib = b->setImplementation(ia);
  a->setImplementation(ib);
}

std::string Property::typeEncoding() const {
  // Example: `T@"Foo",&,V_foo` gives `@"Foo"`; a string not starting with 'T' gives an empty type.
  if (attributes.empty() || attributes[0] != 'T') return "";
  size_t comma = attributes.find(',');
  return attributes.substr(1, comma == std::string::npos ? std::string::npos : comma - 1);
}

Class* Property::valueClass() const {
  std::string type = typeEncoding();
  // Only object types with a quoted class name name a class; a bare "@" gives nullptr.
  if (type.size() < 3 || type[0] != '@' || type[1] != '"') return nullptr;
  size_t end = type.find('"', 2);
  std::string_view name = std::string_view(type).substr(2, end == std::string::npos ? std::string::npos : end - 2);
  // classResolver is consulted first and used only when its class has the named name; otherwise
  // the registry answers by name.
  if (classResolver) {
    Class* cls = classResolver();
    if (cls && cls->name() == name) return cls;
  }
  return classNamed(name);
}

namespace {
std::vector<std::string> attributeItems(const std::string& attributes) {
  std::vector<std::string> items;
  size_t start = 0;
  bool inQuote = false;
  // Commas inside double quotes do not split: `T@"A,B",R` gives `T@"A,B"` and `R`. The final item
  // is always pushed, so an empty string gives one empty item.
  for (size_t i = 0; i <= attributes.size(); ++i) {
    if (i < attributes.size() && attributes[i] == '"') inQuote = !inQuote;
    if (i == attributes.size() || (attributes[i] == ',' && !inQuote)) {
      items.push_back(attributes.substr(start, i - start));
      start = i + 1;
    }
  }
  return items;
}
}  // namespace

bool Property::hasAttribute(char code) const {
  // The first item that starts with the code wins.
  for (auto& item : attributeItems(attributes))
    if (!item.empty() && item[0] == code) return true;
  return false;
}

std::string Property::attributeValue(char code) const {
  for (auto& item : attributeItems(attributes))
    if (!item.empty() && item[0] == code) return item.substr(1);
  return "";
}

namespace detail {
PropertyPlan planProperty(const std::string& name, const std::string& typeEncoding, const std::string& attrs) {
  std::string type = typeEncoding, getter, setter, ivar;
  bool readonly = false, copy = false, retain = false, weak = false, nonatomic = false;
  // A later 'T', 'G', 'S' or 'V' item replaces an earlier one, and 'T' replaces the typeEncoding
  // argument; any other letter raises.
  for (const std::string& item : attributeItems(attrs)) {
    if (item.empty()) continue;
    std::string value = item.substr(1);
    switch (item[0]) {
      case 'T': type = value; break;
      case 'R': readonly = true; break;
      case 'C': copy = true; break;
      case '&': retain = true; break;
      case 'W': weak = true; break;
      case 'N': nonatomic = true; break;
      case 'G': getter = value; break;
      case 'S': setter = value; break;
      case 'V': ivar = value; break;
      default:
        raise(kInvalidArgumentException, "property " + name + ": unknown attribute \"" + item + "\"");
    }
  }
  // Example: name "title" with "C,N" gives attributes "T<type>,C,N,V_title", ivar "_title", getter
  // "title", setter "setTitle:".
  PropertyPlan plan;
  // The order in which the platform's compiler writes the attributes.
  plan.attributes = "T" + type;
  if (readonly) plan.attributes += ",R";
  if (copy) plan.attributes += ",C";
  if (retain) plan.attributes += ",&";
  if (weak) plan.attributes += ",W";
  if (nonatomic) plan.attributes += ",N";
  if (!getter.empty()) plan.attributes += ",G" + getter;
  if (!setter.empty()) plan.attributes += ",S" + setter;
  plan.ivar = ivar.empty() ? "_" + name : ivar;
  plan.attributes += ",V" + plan.ivar;
  plan.getter = getter.empty() ? name : getter;
  // A readonly property leaves plan.setter unset.
  if (!readonly) {
    if (!setter.empty()) {
      plan.setter = setter;
    } else {
      plan.setter = "set" + name + ":";
      // Index 3 is the first letter after "set"; an empty name gives "set:".
      if (!name.empty()) plan.setter[3] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    }
  }
  // Of the flags only copying is carried out of the plan; the others live in the attribute text.
  plan.copies = copy;
  return plan;
}
}  // namespace detail

// ---------------------------------------------------------------------------
// Objects.

namespace {
// The root class has no superclass; it is built here rather than by the macro.
Class& makeRootClass();

std::string addressText(const void* p) {
  char buf[32];
  // The C library's %p text; 32 bytes leave room for any 64-bit pointer.
  std::snprintf(buf, sizeof buf, "%p", p);
  return buf;
}
}  // namespace

Class& Object::classObject() {
  // A function-local static is initialized once even under concurrent first calls, so the root
  // class is built and registered exactly once.
  static Class& cls = makeRootClass();
  return cls;
}

// The root's getClass; subclasses answer their own class by overriding it.
Class& Object::getClass() const { return classObject(); }

Object::~Object() = default;

std::string Object::description() const { return "<" + getClass().name() + ": " + addressText(this) + ">"; }

// An object not owned by a shared_ptr has no owning pointer, so its copy is nullptr.
Id Object::copy() const { return self(); }

Id Object::self() const {
  auto w = weak_from_this();
  return std::const_pointer_cast<Object>(w.lock());
}

bool Object::isKindOfClass(const Class& cls) const { return getClass().isSubclassOfClass(cls); }
bool Object::isMemberOfClass(const Class& cls) const { return &getClass() == &cls; }

bool Object::respondsToSelector(std::string_view sel) const {
  if (isClassObject()) return static_cast<const Class*>(this)->respondsToClassSelector(sel);
  return getClass().instancesRespondToSelector(sel);
}

Object::AssociationPolicy Object::policyFromRaw(uintptr_t raw) {
  // Retain (01401) has low byte 1 and bits in the mask, so it maps back to itself.
  bool atomic = (raw & 01400) != 0;
  switch (raw & 0xff) {
    case 1: return atomic ? AssociationPolicy::Retain : AssociationPolicy::RetainNonatomic;
    case 3: return atomic ? AssociationPolicy::Copy : AssociationPolicy::CopyNonatomic;
    default: return AssociationPolicy::Assign;
  }
}

void Object::setAssociatedObject(const void* key, const Id& value, AssociationPolicy policy) {
  Id held = value;
  // The copy is made before locking because copy() runs class code.
  if (value && (policy == AssociationPolicy::Copy || policy == AssociationPolicy::CopyNonatomic)) held = value->copy();
  // The previous value is released after the lock is let go: its destructor
  // may touch this object's associations again.
  Association old{};
  {
    std::lock_guard lock(assocMutex_);
    if (!associations_) associations_ = std::make_unique<std::map<const void*, Association>>();
    auto it = associations_->find(key);
    if (it != associations_->end()) {
      old = std::move(it->second);
      associations_->erase(it);
    }
    if (value) {
      Association a{policy, nullptr, {}};
      // Assign keeps a weak reference, so storing does not keep the value alive.
      if (policy == AssociationPolicy::Assign) a.weak = held;
      else a.strong = held;
      associations_->emplace(key, std::move(a));
    }
  }
}

Id Object::getAssociatedObject(const void* key) const {
  std::lock_guard lock(assocMutex_);
  if (!associations_) return nullptr;
  auto it = associations_->find(key);
  if (it == associations_->end()) return nullptr;
  if (it->second.policy == AssociationPolicy::Assign) return it->second.weak.lock();
  return it->second.strong;
}

void Object::removeAssociatedObjects() {
  std::unique_ptr<std::map<const void*, Association>> gone;
  {
    std::lock_guard lock(assocMutex_);
    // gone destroys the map and its values after unlocking, so no value destructor runs with
    // assocMutex_ held.
    gone = std::move(associations_);
  }
}

// ---------------------------------------------------------------------------
// Classes.

Class::Class(std::string name, Class* superclass, Factory factory)
    : name_(std::move(name)), superclass_(superclass), factory_(std::move(factory)) {}

// A class counts as its own subclass; identity is by address.
bool Class::isSubclassOfClass(const Class& other) const {
  for (const Class* c = this; c; c = c->superclass_)
    if (c == &other) return true;
  return false;
}

// A class built without a factory makes no instances.
Id Class::createInstance() const { return factory_ ? factory_() : nullptr; }

// Each list accessor returns a copy taken under the shared lock, so callers iterate while the
// class changes.
std::vector<MethodRef> Class::instanceMethods() const {
  std::shared_lock lock(mutex_);
  return instanceMethods_;
}
std::vector<MethodRef> Class::classMethods() const {
  std::shared_lock lock(mutex_);
  return classMethods_;
}
std::vector<Property> Class::properties() const {
  std::shared_lock lock(mutex_);
  return properties_;
}
std::vector<Ivar> Class::ivars() const {
  std::shared_lock lock(mutex_);
  return ivars_;
}
std::vector<Protocol> Class::protocols() const {
  std::shared_lock lock(mutex_);
  return protocols_;
}

namespace {
MethodRef findIn(const std::vector<MethodRef>& list, std::string_view sel) {
  // Linear search, first match; the add methods refuse a second record of one name in one list.
  for (auto& m : list)
    if (m->name() == sel) return m;
  return nullptr;
}
}  // namespace

MethodRef Class::ownInstanceMethod(std::string_view sel) const {
  std::shared_lock lock(mutex_);
  return findIn(instanceMethods_, sel);
}
MethodRef Class::ownClassMethod(std::string_view sel) const {
  std::shared_lock lock(mutex_);
  return findIn(classMethods_, sel);
}

MethodRef Class::instanceMethod(std::string_view sel) const {
  // The nearest class wins; each class's lock is taken in turn, never two at once.
  for (const Class* c = this; c; c = c->superclass_)
    if (auto m = c->ownInstanceMethod(sel)) return m;
  return nullptr;
}

MethodRef Class::classMethod(std::string_view sel) const {
  const Class* root = this;
  for (const Class* c = this; c; c = c->superclass_) {
    if (auto m = c->ownClassMethod(sel)) return m;
    root = c;
  }
  // The root's class-level chain ends in the root class itself.
  return root->ownInstanceMethod(sel);
}

std::shared_ptr<const MethodSignature> Class::instanceMethodSignature(std::string_view sel) const {
  MethodRef m = instanceMethod(sel);
  return m ? m->signature() : nullptr;
}

std::optional<Property> Class::findProperty(std::string_view name) const {
  // The nearest class's property wins and is returned as a copy.
  for (const Class* c = this; c; c = c->superclass_) {
    std::shared_lock lock(c->mutex_);
    for (auto& p : c->properties_)
      if (p.name == name) return p;
  }
  return std::nullopt;
}

std::optional<Ivar> Class::findIvar(std::string_view name) const {
  for (const Class* c = this; c; c = c->superclass_) {
    std::shared_lock lock(c->mutex_);
    for (auto& v : c->ivars_)
      if (v.name == name) return v;
  }
  return std::nullopt;
}

bool Class::conformsToProtocol(std::string_view name) const {
  for (const Class* c = this; c; c = c->superclass_) {
    std::shared_lock lock(c->mutex_);
    for (auto& p : c->protocols_)
      if (p.name == name) return true;
  }
  return false;
}

bool Class::addInstanceMethod(std::string sel, std::string types, Imp imp) {
  // Only this class's own list is checked, so a subclass may add a name its superclass already
  // has, overriding it.
  std::unique_lock lock(mutex_);
  if (findIn(instanceMethods_, sel)) return false;
  instanceMethods_.push_back(std::make_shared<Method>(std::move(sel), std::move(types), std::move(imp)));
  return true;
}

bool Class::addClassMethod(std::string sel, std::string types, Imp imp) {
  std::unique_lock lock(mutex_);
  if (findIn(classMethods_, sel)) return false;
  classMethods_.push_back(std::make_shared<Method>(std::move(sel), std::move(types), std::move(imp)));
  return true;
}

void Class::addProperty(Property property) {
  // Properties, ivars and protocols are appended without a duplicate check.
  std::unique_lock lock(mutex_);
  properties_.push_back(std::move(property));
}
void Class::addIvar(Ivar ivar) {
  std::unique_lock lock(mutex_);
  ivars_.push_back(std::move(ivar));
}
void Class::addProtocol(std::string name) {
  std::unique_lock lock(mutex_);
  protocols_.push_back(Protocol{std::move(name)});
}

// An own record has its implementation swapped and types ignored; otherwise a new own record with
// types is added, and the inherited implementation, or an empty one, is returned while the
// superclass stays unchanged.
Imp Class::replaceInstanceMethod(std::string_view sel, Imp imp, std::string_view types) {
  // Read the inherited record first: the superclass's lock is never taken
  // while this class's lock is held.
  MethodRef inherited = superclass_ ? superclass_->instanceMethod(sel) : nullptr;
  std::unique_lock lock(mutex_);
  if (MethodRef own = findIn(instanceMethods_, sel)) return own->setImplementation(std::move(imp));
  instanceMethods_.push_back(std::make_shared<Method>(std::string(sel), std::string(types), std::move(imp)));
  return inherited ? inherited->implementation() : Imp{};
}

bool Class::exchangeOwnInstanceMethods(std::string_view a, std::string_view b) {
  // Lookup goes through the superclass chain, so either name may be inherited.
  MethodRef ma = instanceMethod(a), mb = instanceMethod(b);
  if (!ma || !mb) return false;
  // An inherited operation first gets an entry of its own, so the exchange
  // below touches this class only.
  addInstanceMethod(std::string(a), ma->typeEncoding(), ma->implementation());
  addInstanceMethod(std::string(b), mb->typeEncoding(), mb->implementation());
  // Example: B inherits foo from A and owns bar; B gets its own foo with A's implementation, then
  // swaps, and A is untouched.
  exchangeImplementations(ownInstanceMethod(a), ownInstanceMethod(b));
  return true;
}

// ---------------------------------------------------------------------------
// Registry.

namespace {
// byName serves lookups, ordered keeps first-registration order, and records owns every class
// record.
struct Registry {
  std::mutex mutex;
  std::unordered_map<std::string, Class*> byName;
  std::vector<Class*> ordered;
  // The owning references of every class record ever made.
  std::vector<std::shared_ptr<Class>> records;
};
// Never destroyed: classes are used by worker threads until the process ends.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

// Keeps a new class record alive for the rest of the process.
Class& keepRecord(std::shared_ptr<Class> record) {
  // The reference is taken before the move; the record lives on the heap, so it stays valid after
  // the shared_ptr moves into records.
  Class& cls = *record;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.records.push_back(std::move(record));
  return cls;
}

// The root operations that need no class of the value layer. "description"
// answers a text object and is added by the value layer's registration.
void addRootOperations(Class& root) {
  // An instance answers its class object, a class object answers itself; the "#" return code
  // narrows the result as an object.
  root.addInstanceMethod("class", "#@:", [](const Id& self, std::span<const Value>) -> Value {
    if (!self) return Value(Id{});
    return Value(self->isClassObject() ? self : self->getClass().self());
  });
  root.addInstanceMethod("isEqual:", "B@:@", [](const Id& self, std::span<const Value> args) -> Value {
    auto* other = args.empty() ? nullptr : std::get_if<Id>(&args[0]);
    // A non-object or nil argument makes the answer false.
    return Value(self && other && *other && self->isEqual(other->get()));
  });
  root.addInstanceMethod("hash", "Q@:", [](const Id& self, std::span<const Value>) -> Value {
    // The "Q" return keeps the hash unsigned.
    return Value(static_cast<uint64_t>(self ? self->hash() : 0));
  });
  root.addInstanceMethod("respondsToSelector:", "B@::", [](const Id& self, std::span<const Value> args) -> Value {
    auto* sel = args.empty() ? nullptr : std::get_if<Selector>(&args[0]);
    // The ':' argument code turns an empty value into an empty Selector before this runs.
    return Value(sel != nullptr && respondsTo(self, sel->name));
  });
}

Class& makeRootClass() {
  // The root has no superclass, and its factory makes plain Object instances.
  Class& cls = keepRecord(
      std::make_shared<Class>(Object::kClassName, nullptr, [] { return std::make_shared<Object>(); }));
  addRootOperations(cls);
  registerClass(&cls);
  return cls;
}
}  // namespace

void registerClass(Class* cls) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // A name registered again is replaced for classNamed, while ordered keeps only the first class
  // registered under it.
  auto [it, inserted] = r.byName.emplace(cls->name(), cls);
  if (inserted) r.ordered.push_back(cls);
  else it->second = cls;
}

Class* classNamed(std::string_view name) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // The key is copied into a std::string for the lookup.
  auto it = r.byName.find(std::string(name));
  return it == r.byName.end() ? nullptr : it->second;
}

std::vector<Class*> allClasses() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // A copy in first-registration order.
  return r.ordered;
}

namespace detail {
Class& makeClass(const char* name, Class* superclass, Class::Factory factory,
                 const std::function<void(Class&)>& build) {
  // Held for the life of the process.
  Class& cls = keepRecord(std::make_shared<Class>(name, superclass, std::move(factory)));
  build(cls);
  registerClass(&cls);
  return cls;
}
}  // namespace detail

std::string classNameOf(const Id& obj) {
  // A null object reads as "nil".
  if (!obj) return "nil";
  if (obj->isClassObject()) return static_cast<const Class&>(*obj).name();
  return obj->getClass().name();
}

// ---------------------------------------------------------------------------
// Sending.

MethodRef lookupMethod(const Id& receiver, std::string_view sel) {
  if (!receiver) return nullptr;
  // Class objects search class-level methods, other objects their class's instance methods.
  if (receiver->isClassObject()) return static_cast<const Class&>(*receiver).classMethod(sel);
  return receiver->getClass().instanceMethod(sel);
}

bool respondsTo(const Id& receiver, std::string_view sel) { return lookupMethod(receiver, sel) != nullptr; }

Value send(const Id& receiver, std::string_view sel, std::span<const Value> args) {
  if (!receiver) return Value{};  // a message to nil does nothing
  MethodRef m = lookupMethod(receiver, sel);
  bool isClass = receiver->isClassObject();
  if (!m) {
    // The text follows the platform's form, e.g. "+[Foo bar]: unrecognized selector sent to class
    // 0x…".
    raise(kInvalidArgumentException, std::string(isClass ? "+[" : "-[") + classNameOf(receiver) + " " +
                                         std::string(sel) + "]: unrecognized selector sent to " +
                                         (isClass ? "class " : "instance ") + addressText(receiver.get()));
  }
  const auto& sig = m->signature();
  std::vector<Value> coerced;
  // A signature needs the receiver and operation codes before it can describe arguments.
  if (sig && sig->numberOfArguments() >= 2) {
    size_t declared = sig->numberOfArguments() - 2;
    if (args.size() < declared) detail::raiseArgumentCount(declared, args.size());
    // Only the declared arguments are copied and narrowed; extra ones are dropped, and a misfit
    // raises.
    coerced.assign(args.begin(), args.begin() + declared);
    for (size_t i = 0; i < declared; ++i) {
      const std::string& type = sig->argumentTypes()[i + 2];
      if (!coerceValue(type, coerced[i]))
        raise(kInvalidArgumentException,
              "argument " + std::to_string(i) + " of " + std::string(sel) + " does not fit its type " + type);
    }
  } else {
    // Added without an encoding: the arguments reach it as given.
    coerced.assign(args.begin(), args.end());
  }
  // A copy taken under the method's lock, so a concurrent swap does not affect this call.
  Imp imp = m->implementation();
  Value result = imp ? imp(receiver, coerced) : Value{};
  // A failed narrowing of the result is ignored; a 'v' return becomes empty.
  if (sig) coerceValue(sig->methodReturnType(), result);
  return result;
}

// ---------------------------------------------------------------------------
// Invocations.

std::shared_ptr<Invocation> Invocation::withSignature(std::shared_ptr<const MethodSignature> signature) {
  if (!signature) return nullptr;
  auto inv = std::make_shared<Invocation>();
  // At least two slots, so target and operation fit even for a short signature.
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
  // Target and operation slots are accepted whatever the signature's count.
  if (index >= count && index >= 2)
    raise(kRangeException, "-[NSInvocation setArgument:atIndex:]: index (" + std::to_string(index) +
                               ") out of bounds [-1, " + std::to_string(static_cast<int64_t>(count) - 1) + "]");
  if (index >= 2) {
    Value narrowed = value;
    // The narrowed copy replaces the value only when coerceValue accepts it.
    if (coerceValue(signature_->argumentTypes()[index], narrowed)) value = std::move(narrowed);
  }
  arguments_[index] = std::move(value);
}

const Value& Invocation::getArgument(size_t index) const {
  // The bound is the slot count, at least two.
  if (index >= arguments_.size())
    raise(kRangeException, "-[NSInvocation getArgument:atIndex:]: index (" + std::to_string(index) +
                               ") out of bounds [-1, " + std::to_string(arguments_.size() - 1) + "]");
  return arguments_[index];
}

void Invocation::invoke() { invokeWithTarget(target()); }

void Invocation::invokeWithTarget(Id target) {
  // Slots from index 2 on are the arguments; target and operation go as send()'s receiver and
  // name.
  std::vector<Value> args(arguments_.begin() + 2, arguments_.end());
  // An exception from send() leaves the previous return value in place.
  returnValue_ = send(target, selector(), args);
}

std::shared_ptr<Class> ValueTraits<std::shared_ptr<Class>>::fromValue(const Value& v) {
  auto* id = std::get_if<Id>(&v);
  if (!id || !*id || !(*id)->isClassObject()) return nullptr;
  // The result shares ownership with the stored Id; an empty or non-class value gives nullptr.
  return std::static_pointer_cast<Class>(*id);
}

}  // namespace rt
