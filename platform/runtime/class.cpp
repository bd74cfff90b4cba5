/*
 * Implements the runtime's class records. Each record has method, property, ivar and protocol
 * tables guarded by a shared mutex, and lookups walk the superclass chain. The file also swaps
 * method implementations and parses property attribute strings. Classes are declared at load time
 * with a builder function; classNamed builds them lazily on first lookup, and allClasses builds
 * them all at once. Each build registers the record in a name map. Every new method record bumps a
 * global generation counter, read through methodTablesGeneration.
 */
#include "platform/runtime/runtime.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>

namespace rt {

namespace {
std::atomic<uint64_t> gMethodTablesGeneration{0};
// Release ordering pairs with the acquire in methodTablesGeneration: a reader that sees the new
// count also sees the table change made before it.
void methodTablesChanged() { gMethodTablesGeneration.fetch_add(1, std::memory_order_release); }
}  // namespace

uint64_t methodTablesGeneration() { return gMethodTablesGeneration.load(std::memory_order_acquire); }

// ---------------------------------------------------------------------------
// Method records.

Method::Method(std::string name, std::string types, Imp imp)
    : name_(std::move(name)), types_(std::move(types)), imp_(std::make_shared<const Imp>(std::move(imp))) {
  signature_ = MethodSignature::fromTypes(types_);
}

Imp Method::implementation() const { return *implementationRef(); }

// imp_ is a shared pointer swapped under mutex_. A caller holding the returned reference keeps the
// implementation it read, even if another thread replaces it meanwhile.
std::shared_ptr<const Imp> Method::implementationRef() const {
  std::lock_guard lock(mutex_);
  return imp_;
}

Imp Method::setImplementation(Imp imp) {
  auto next = std::make_shared<const Imp>(std::move(imp));
  {
    std::lock_guard lock(mutex_);
    std::swap(next, imp_);
  }
  return *next;  // the one replaced
}

void exchangeImplementations(const MethodRef& a, const MethodRef& b) {
  if (!a || !b || a == b) return;
  Imp ia = a->implementation();
  // b takes a's implementation and hands back its old one, which then goes to a.
  Imp ib = b->setImplementation(ia);
  a->setImplementation(ib);
}

std::string Property::typeEncoding() const {
  // The type is the first item, from after 'T' up to the first comma. For T@"Foo",R,V_foo this
  // gives @"Foo"; attributes not starting with 'T' give an empty string.
  if (attributes.empty() || attributes[0] != 'T') return "";
  size_t comma = attributes.find(',');
  return attributes.substr(1, comma == std::string::npos ? std::string::npos : comma - 1);
}

Class* Property::valueClass() const {
  std::string type = typeEncoding();
  // Only object types that name a class (@"Name") have a value class. A bare @ or a scalar type
  // answers null.
  if (type.size() < 3 || type[0] != '@' || type[1] != '"') return nullptr;
  size_t end = type.find('"', 2);
  std::string_view name = std::string_view(type).substr(2, end == std::string::npos ? std::string::npos : end - 2);
  // classResolver, when set, is tried first, and its answer is used only if it is a class of
  // exactly that name. Otherwise the registry is asked by name.
  if (classResolver) {
    Class* cls = classResolver();
    if (cls && cls->name() == name) return cls;
  }
  return classNamed(name);
}

namespace {
// Splits on commas outside double quotes, so a quoted name containing a comma stays one item. The
// loop runs one past the end to emit the last item, so an empty string yields one empty item.
std::vector<std::string> attributeItems(const std::string& attributes) {
  std::vector<std::string> items;
  size_t start = 0;
  bool inQuote = false;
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
  for (auto& item : attributeItems(attributes))
    if (!item.empty() && item[0] == code) return true;
  return false;
}

// Answers the rest of the first item that starts with code. For example, 'V' on T@,V_name gives
// _name. An absent code gives an empty string, which cannot be told apart from an empty value.
std::string Property::attributeValue(char code) const {
  for (auto& item : attributeItems(attributes))
    if (!item.empty() && item[0] == code) return item.substr(1);
  return "";
}

namespace detail {
PropertyPlan planProperty(const std::string& name, const std::string& typeEncoding, const std::string& attrs) {
  std::string type = typeEncoding, getter, setter, ivar;
  bool readonly = false, copy = false, retain = false, weak = false, nonatomic = false;
  for (const std::string& item : attributeItems(attrs)) {
    if (item.empty()) continue;
    std::string value = item.substr(1);
    // Empty items, such as those from a doubled comma, are skipped. A 'T' item overrides
    // typeEncoding, and any letter outside the nine handled raises.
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
  // Without a V item the ivar is the name with a leading underscore. For name title this gives
  // ivar _title and getter title.
  plan.ivar = ivar.empty() ? "_" + name : ivar;
  plan.attributes += ",V" + plan.ivar;
  plan.getter = getter.empty() ? name : getter;
  // A readonly property gets no setter even when an S item was given, though the S item still
  // appears in the attributes string.
  if (!readonly) {
    if (!setter.empty()) {
      plan.setter = setter;
    } else {
      // For name title this builds settitle: and then uppercases index 3, giving setTitle:. An
      // empty name leaves set:.
      plan.setter = "set" + name + ":";
      if (!name.empty()) plan.setter[3] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    }
  }
  plan.copies = copy;
  return plan;
}
}  // namespace detail

// ---------------------------------------------------------------------------
// The root class.

namespace {
// The root class has no superclass; it is built here rather than by the macro.
Class& makeRootClass();
}  // namespace

Class& Object::classObject() {
  static Class& cls = makeRootClass();
  return cls;
}

Class& Object::getClass() const { return classObject(); }

// ---------------------------------------------------------------------------
// Classes.

Class::Class(std::string name, Class* superclass, Factory factory)
    : name_(std::move(name)), superclass_(superclass), factory_(std::move(factory)) {}

// A class counts as a subclass of itself, since the walk starts at this.
bool Class::isSubclassOfClass(const Class& other) const {
  for (const Class* c = this; c; c = c->superclass_)
    if (c == &other) return true;
  return false;
}

Id Class::createInstance() const { return factory_ ? factory_() : nullptr; }

// Each accessor copies its table under a shared lock, so callers may iterate the copy while
// methods are being added.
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

// Each class on the chain is locked on its own in turn, never two at once. The nearest record
// wins, so a subclass's method hides its superclass's.
MethodRef Class::instanceMethod(std::string_view sel) const {
  for (const Class* c = this; c; c = c->superclass_)
    if (auto m = c->ownInstanceMethod(sel)) return m;
  return nullptr;
}

MethodRef Class::classMethod(std::string_view sel) const {
  const Class* root = this;
  for (const Class* c = this; c; c = c->superclass_) {
    if (auto m = c->ownClassMethod(sel)) return m;
    // root ends as the last class visited, the one with no superclass.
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

// If the selector is already in this class's own table, nothing changes and the answer is false.
// Only a new record bumps the generation.
bool Class::addInstanceMethod(std::string sel, std::string types, Imp imp) {
  std::unique_lock lock(mutex_);
  if (findIn(instanceMethods_, sel)) return false;
  instanceMethods_.push_back(std::make_shared<Method>(std::move(sel), std::move(types), std::move(imp)));
  methodTablesChanged();
  return true;
}

bool Class::addClassMethod(std::string sel, std::string types, Imp imp) {
  std::unique_lock lock(mutex_);
  if (findIn(classMethods_, sel)) return false;
  classMethods_.push_back(std::make_shared<Method>(std::move(sel), std::move(types), std::move(imp)));
  methodTablesChanged();
  return true;
}

// Properties, ivars and protocols are appended without a duplicate check. Lookups find the first
// one added under a name.
void Class::addProperty(Property property) {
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

Imp Class::replaceInstanceMethod(std::string_view sel, Imp imp, std::string_view types) {
  // Read the inherited record first: the superclass's lock is never taken
  // while this class's lock is held.
  MethodRef inherited = superclass_ ? superclass_->instanceMethod(sel) : nullptr;
  std::unique_lock lock(mutex_);
  // An existing own record keeps its identity and only swaps its implementation, answering the old
  // one. This path bumps no generation.
  if (MethodRef own = findIn(instanceMethods_, sel)) return own->setImplementation(std::move(imp));
  instanceMethods_.push_back(std::make_shared<Method>(std::string(sel), std::string(types), std::move(imp)));
  methodTablesChanged();
  // The new own record shadows the inherited one. The inherited implementation is answered, or an
  // empty Imp when no class on the chain had the selector.
  return inherited ? inherited->implementation() : Imp{};
}

bool Class::exchangeOwnInstanceMethods(std::string_view a, std::string_view b) {
  // Both selectors are looked up through the whole chain, so inherited ones qualify. A missing one
  // answers false with no change.
  MethodRef ma = instanceMethod(a), mb = instanceMethod(b);
  if (!ma || !mb) return false;
  // An inherited operation first gets an entry of its own, so the exchange
  // below touches this class only.
  addInstanceMethod(std::string(a), ma->typeEncoding(), ma->implementation());
  addInstanceMethod(std::string(b), mb->typeEncoding(), mb->implementation());
  exchangeImplementations(ownInstanceMethod(a), ownInstanceMethod(b));
  return true;
}

// ---------------------------------------------------------------------------
// Registry.

namespace {
struct Registry {
  std::mutex mutex;
  // Classes whose records are built, by name; the last one built under a
  // name is the one found.
  std::unordered_map<std::string, Class*> byName;
  std::vector<Class*> ordered;
  // Every linked class, by name, with what builds its record: filled at load
  // time, before main; the record is built on first look-up.
  std::unordered_map<std::string, std::vector<Class& (*)()>> declared;
  std::vector<Class& (*)()> declaredOrder;
  // The owning references of every class record ever made.
  std::vector<std::shared_ptr<Class>> records;
};
// Never destroyed: classes are used by worker threads until the process ends.
// Made on first use, so that load-time declarations may come first.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

// Keeps a new class record alive for the rest of the process.
Class& keepRecord(std::shared_ptr<Class> record) {
  // The reference is taken before the shared_ptr moves into records. It stays valid because
  // records is only ever appended to.
  Class& cls = *record;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.records.push_back(std::move(record));
  return cls;
}

// The root operations that need no class of the value layer. "description"
// answers a text object and is added by the value layer's registration.
void addRootOperations(Class& root) {
  root.addInstanceMethod("class", "#@:", [](const Id& self, std::span<const Value>) -> Value {
    // A class object answers itself, and an instance answers its class's object; nil answers nil.
    if (!self) return Value(Id{});
    return Value(self->isClassObject() ? self : self->getClass().self());
  });
  root.addInstanceMethod("isEqual:", "B@:@", [](const Id& self, std::span<const Value> args) -> Value {
    auto* other = args.empty() ? nullptr : std::get_if<Id>(&args[0]);
    // False unless both the receiver and the argument are non-null objects, so nil never equals
    // nil here.
    return Value(self && other && *other && self->isEqual(other->get()));
  });
  root.addInstanceMethod("hash", "Q@:", [](const Id& self, std::span<const Value>) -> Value {
    return Value(static_cast<uint64_t>(self ? self->hash() : 0));
  });
  root.addInstanceMethod("respondsToSelector:", "B@::", [](const Id& self, std::span<const Value> args) -> Value {
    auto* sel = args.empty() ? nullptr : std::get_if<Selector>(&args[0]);
    return Value(sel != nullptr && respondsTo(self, sel->name));
  });
}

// The root class is linked wherever the runtime is: its name is declared at
// load time like every other class's.
[[maybe_unused]] const bool rootDeclared = detail::declareClass(Object::kClassName, &Object::classObject);

Class& makeRootClass() {
  // Reached only through classObject's function-local static, so the root record is built once.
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
  // A name seen before keeps its place in ordered but now maps to the newer record. Later lookups
  // by name find the last one registered.
  auto [it, inserted] = r.byName.emplace(cls->name(), cls);
  if (inserted) r.ordered.push_back(cls);
  else it->second = cls;
}

Class* classNamed(std::string_view name) {
  auto& r = registry();
  Class& (*build)() = nullptr;
  {
    std::lock_guard lock(r.mutex);
    std::string key(name);
    if (auto it = r.byName.find(key); it != r.byName.end()) return it->second;
    auto pending = r.declared.find(key);
    // An unknown name answers null, and so does a declared name with no builders. With several
    // builders, the first declared one is used.
    if (pending == r.declared.end() || pending->second.empty()) return nullptr;
    build = pending->second.front();
  }
  // Built outside the lock: building registers the record, and builds the
  // superclass's first.
  return &build();
}

std::vector<Class*> allClasses() {
  auto& r = registry();
  std::vector<Class& (*)()> builders;
  {
    std::lock_guard lock(r.mutex);
    builders = r.declaredOrder;
  }
  // The builders run outside the lock because building registers the record, which takes the lock.
  // After the loop, ordered includes the classes they built.
  for (auto build : builders) build();
  std::lock_guard lock(r.mutex);
  return r.ordered;
}

namespace detail {
bool declareClass(const char* name, Class& (*build)()) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // registry() is made on first call, so a declaration from any translation unit's static
  // initializer finds it ready.
  r.declared[name].push_back(build);
  r.declaredOrder.push_back(build);
  return true;
}

Class& makeClass(const char* name, Class* superclass, Class::Factory factory,
                 const std::function<void(Class&)>& build) {
  // Held for the life of the process.
  Class& cls = keepRecord(std::make_shared<Class>(name, superclass, std::move(factory)));
  // The build callback fills the tables before registerClass publishes the record under its name.
  build(cls);
  registerClass(&cls);
  return cls;
}
}  // namespace detail

std::string classNameOf(const Id& obj) {
  if (!obj) return "nil";
  if (obj->isClassObject()) return static_cast<const Class&>(*obj).name();
  return obj->getClass().name();
}

Value ValueTraits<ClassRef>::toValue(const ClassRef& v) {
  return v.cls ? Value(v.cls->self()) : Value(Id{});
}

ClassRef ValueTraits<ClassRef>::fromValue(const Value& v) {
  auto* id = std::get_if<Id>(&v);
  if (!id || !*id || !(*id)->isClassObject()) return {};
  return {static_cast<Class*>(id->get())};
}

std::shared_ptr<Class> ValueTraits<std::shared_ptr<Class>>::fromValue(const Value& v) {
  auto* id = std::get_if<Id>(&v);
  if (!id || !*id || !(*id)->isClassObject()) return nullptr;
  return std::static_pointer_cast<Class>(*id);
}

}  // namespace rt
