#include "brivel/model/HYObject.h"

#include <unordered_map>

#include "brivel/log/HYLogger.h"
#include "brivel/model/NSObject+HYProperties.h"
#include "platform/foundation/json.h"
#include "platform/foundation/kvc.h"

RT_DEFINE_CLASS(HYObject, [](rt::ClassBuilder<HYObject>& b) {
  b.property("objectId", &HYObject::objectId, "C,N");
  // Every model class may be archived: the record of any subclass is built
  // after this one, and an archive finds a subclass by its name.
  ns::KeyedArchiver::registerCodableClassAndSubclasses(
      b.cls(),
      [](const rt::Id& object, ns::Coder& coder) { static_cast<const HYObject&>(*object).encodeWithCoder(coder); },
      [](const rt::Id& object, ns::Coder& coder) -> rt::Id {
        return static_cast<HYObject&>(*object).initWithCoder(coder) ? object : nullptr;
      });
})

namespace {

bool isObjectType(const std::string& type) { return !type.empty() && type[0] == '@'; }

// The property's type code ("@\"NSString\"", "i"); empty for an undeclared one.
std::string propertyType(const rt::Class& cls, std::string_view name) {
  auto p = cls.findProperty(name);
  return p ? p->typeEncoding() : std::string();
}

// The class named by the property's element-class operation "<name>_class";
// nullopt when the class has no such operation.
std::optional<rt::Class*> elementClass(const rt::Class& cls, const std::string& property) {
  rt::Id clsObject = cls.self();
  std::string sel = property + "_class";
  if (!rt::respondsTo(clsObject, sel)) return std::nullopt;
  rt::Value v = rt::send(clsObject, sel);
  auto* id = std::get_if<rt::Id>(&v);
  if (!id || !*id || !(*id)->isClassObject()) return nullptr;
  return static_cast<rt::Class*>(id->get());
}

// The value as one of the platform's value classes, which are final: its
// class record says it at once (a cast's type test compares type names).
template <class T>
rt::Ref<T> exactly(const rt::Id& value) {
  return value && &value->getClass() == &T::classObject() ? std::static_pointer_cast<T>(value) : nullptr;
}

// The class of what keeps a value out of an archive: the first member of an
// array or dictionary that no archive can hold (looked for inside), else the
// value's own.
std::string unarchivableClassOf(const rt::Id& value) {
  if (auto list = ns::as<ns::Array>(value)) {
    for (const rt::Id& item : list->items())
      if (!ns::KeyedArchiver::isArchivable(item)) return unarchivableClassOf(item);
  } else if (auto map = ns::as<ns::Dictionary>(value)) {
    for (const auto& e : map->entries()) {
      if (!ns::KeyedArchiver::isArchivable(e.key)) return unarchivableClassOf(e.key);
      if (!ns::KeyedArchiver::isArchivable(e.value)) return unarchivableClassOf(e.value);
    }
  }
  return rt::classNameOf(value);
}

rt::Ref<HYObject> buildModel(const rt::Class& cls, const rt::Ref<ns::Dictionary>& dictionary) {
  auto model = std::dynamic_pointer_cast<HYObject>(cls.createInstance());
  if (model) model->initWithDictionary(dictionary);
  return model;
}

}  // namespace

namespace {

// What building needs to know of a class's properties, which depends on the
// class alone and not on the object or the dictionary: kept per class, in
// the order of its property list, until some class gains an operation.
struct Plan {
  struct Property {
    std::string name;
    bool readOnly = false;
    bool holdsObject = false;           // an object type ("@...")
    bool untyped = false;               // exactly "@": any object
    rt::Class* declared = nullptr;      // the class an object type names
    bool declaredModel = false;         // ... an HYObject
    bool declaredDictionary = false;    // ... a dictionary
    // The operation key-value assignment sends for the property (nil: it
    // uses an ivar or the undefined-key path), and its argument's type.
    rt::MethodRef setter;
    std::string setterType;
    // The element class of an array of dictionaries ("<property>_class"),
    // asked for the first time such an array comes.
    mutable bool elementAsked = false;
    mutable std::optional<rt::Class*> element;
  };
  uint64_t methods = 0;  // rt::methodTablesGeneration() when made
  std::vector<Property> properties;
  rt::Ref<ns::Dictionary> identityKeys;  // each property name to itself

  static std::shared_ptr<const Plan> of(const rt::Class& cls);
  static std::shared_ptr<const Plan> make(const rt::Class& cls, uint64_t methods);
};

std::shared_ptr<const Plan> Plan::make(const rt::Class& cls, uint64_t methods) {
  auto plan = std::make_shared<Plan>();
  plan->methods = methods;
  plan->identityKeys = ns::Dictionary::make();
  for (const std::string& name : HYPropertiesUseCache::propertyNamesAllClass(cls)) {
    Property p;
    p.name = name;
    p.readOnly = HYProperties::isPropertyReadOnly(cls, name);
    std::string type = propertyType(cls, name);
    p.holdsObject = isObjectType(type);
    p.untyped = type == "@";
    p.declared = HYPropertiesUseCache::propertyClassAllForPropertyName(name, cls);
    p.declaredModel = p.declared && p.declared->isSubclassOfClass(HYObject::classObject());
    p.declaredDictionary = p.declared && p.declared->isSubclassOfClass(ns::Dictionary::classObject());
    p.setter = ns::setterForKey(cls, name);
    if (p.setter) p.setterType = p.setter->signature()->argumentTypes()[2];
    plan->identityKeys->setObject(ns::str(name), name);
    plan->properties.push_back(std::move(p));
  }
  return plan;
}

std::shared_ptr<const Plan> Plan::of(const rt::Class& cls) {
  // Building is for one thread at a time, but any thread may build: each
  // keeps its own plans (few classes, a bound all the same).
  constexpr size_t kMaxPlans = 1024;
  thread_local std::unordered_map<const rt::Class*, std::shared_ptr<const Plan>> plans;
  const uint64_t methods = rt::methodTablesGeneration();
  auto it = plans.find(&cls);
  if (it != plans.end() && it->second->methods == methods) return it->second;
  if (plans.size() >= kMaxPlans) plans.clear();
  auto plan = make(cls, methods);
  plans[&cls] = plan;
  return plan;
}

// Stores a value in the property of `me` by key-value assignment, or logs
// why not.
void assign(const rt::Id& me, const Plan::Property& property, const rt::Id& given) {
  const rt::Class& cls = me->getClass();
  rt::Id value = given;
  if (property.holdsObject && value && property.declared) {
    // A typed property holds only what the setter rule lets it store.
    std::optional<rt::Id> storable = HYProperties::storableValue(*property.declared, value);
    if (!storable) {
      HYLogF("%@.%@ holds %@, not %@: value skipped", cls.name(), property.name, property.declared->name(),
             rt::classNameOf(value));
      return;
    }
    value = *storable;
  }
  try {
    // The setter that key-value assignment finds, sent as it sends it; nil
    // and values without a reading into a scalar go the platform's own way.
    if (property.setter) {
      if (property.holdsObject) {
        const rt::Value argument[] = {rt::Value(value)};
        rt::sendMethod(me, property.setter, argument);
        return;
      }
      if (value) {
        if (std::optional<rt::Value> scalar = ns::unboxValue(value, property.setterType)) {
          const rt::Value argument[] = {std::move(*scalar)};
          rt::sendMethod(me, property.setter, argument);
          return;
        }
      }
    }
    ns::setValueForKey(me, value, property.name);
  } catch (const rt::Exception& e) {
    HYLogF("%@.%@ not set: %@", cls.name(), property.name, e.reason());
  }
}

}  // namespace

rt::Ref<HYObject> HYObject::objectFromDictionary(const rt::Class& cls, const rt::Ref<ns::Dictionary>& dictionary) {
  if (!cls.isSubclassOfClass(HYObject::classObject())) return nullptr;
  return buildModel(cls, dictionary);
}

void HYObject::initWithDictionary(const rt::Ref<ns::Dictionary>& dictionary) {
  if (!dictionary) return;
  rt::Id me = self();
  if (!me) return;
  const rt::Class& cls = getClass();
  auto plan = Plan::of(cls);
  // Asked of the object at every build: a subclass may answer as it likes.
  rt::Ref<ns::Dictionary> keys = map();
  // A map that still holds the plan's own key objects, in its order (the
  // default map, or one a subclass left as it was), gives each key without
  // a search.
  const auto* planned = &plan->identityKeys->entries();
  const auto* mapped = keys ? &keys->entries() : nullptr;
  for (size_t i = 0; i < plan->properties.size(); ++i) {
    const Plan::Property& property = plan->properties[i];
    rt::Id key;
    if (mapped && i < mapped->size() && (*mapped)[i].key == (*planned)[i].key &&
        (*mapped)[i].value == (*planned)[i].value) {
      key = (*mapped)[i].value;
    } else if (keys) {
      key = keys->objectForKey(property.name);
    }
    rt::Id value = key ? dictionary->objectForKey(key) : nullptr;
    if (!value || exactly<ns::Null>(value) || property.readOnly) continue;
    value = valueFromArchive(property.name, value);
    if (!value) continue;

    if (auto nested = exactly<ns::Dictionary>(value)) {
      if (property.declaredModel) {
        value = buildModel(*property.declared, nested);
      } else if (property.declaredDictionary) {
        value = nested->copy();
      } else if (!property.declared && property.untyped) {
        value = nullptr;  // an untyped property is cleared
      } else {
        HYLogF("%@.%@ cannot hold a dictionary: value skipped", cls.name(), property.name);
        continue;
      }
    } else if (auto list = exactly<ns::Array>(value)) {
      std::vector<rt::Id> items;
      items.reserve(list->count());
      bool elementLooked = false;
      for (const rt::Id& item : list->items()) {
        auto itemDictionary = exactly<ns::Dictionary>(item);
        if (!itemDictionary) {
          items.push_back(item);
          continue;
        }
        if (!property.elementAsked) {
          property.element = elementClass(cls, property.name);
          property.elementAsked = true;
        }
        if (!elementLooked) {
          elementLooked = true;
          if (!property.element)
            HYLogF("%@ has no %@_class for the dictionaries in %@: they are skipped", cls.name(), property.name,
                   property.name);
        }
        if (!property.element) continue;
        rt::Class* e = *property.element;
        if (e && e->isSubclassOfClass(ns::Dictionary::classObject())) {
          items.push_back(item);
        } else if (e && e->isSubclassOfClass(HYObject::classObject())) {
          if (auto built = buildModel(*e, itemDictionary)) items.push_back(built);
        }
        // Any other element class leaves the element out.
      }
      value = ns::Array::make(std::move(items));
    }
    assign(me, property, value);
  }
  rt::Id identity = dictionary->objectForKey("id");
  if (identity && !ns::isNull(identity)) {
    auto text = ns::as<ns::String>(identity);
    objectId = text ? ns::str(text->utf8()) : ns::str(ns::describe(identity));
  }
}

rt::Ref<ns::Dictionary> HYObject::map() const {
  // A copy of the class's map made once: the caller may change its own.
  return std::static_pointer_cast<ns::Dictionary>(Plan::of(getClass())->identityKeys->copy());
}

rt::Ref<ns::Dictionary> HYObject::toDictionary() const {
  auto out = ns::Dictionary::make();
  if (objectId) out->setObject(objectId, "id");
  rt::Id me = self();
  if (!me) return out;
  rt::Ref<ns::Dictionary> keys = map();
  for (const std::string& property : HYPropertiesUseCache::propertyNamesAllClass(getClass())) {
    rt::Id value;
    try {
      value = ns::valueForKey(me, property);
    } catch (const rt::Exception& e) {
      HYLogF("%@.%@ cannot be read: %@", getClass().name(), property, e.reason());
      continue;
    }
    value = valueForArchive(property, value);
    if (!value) continue;
    rt::Id key = keys ? keys->objectForKey(property) : nullptr;
    if (!key) {
      HYLogF("%@ maps no key for %@: left out", getClass().name(), property);
      continue;
    }
    if (auto model = ns::as<HYObject>(value)) {
      value = model->toDictionary();
    } else if (auto list = ns::as<ns::Array>(value); list && ns::as<HYObject>(list->firstObject())) {
      std::vector<rt::Id> items;
      items.reserve(list->count());
      for (const rt::Id& item : list->items()) {
        auto m = ns::as<HYObject>(item);
        items.push_back(m ? rt::Id(m->toDictionary()) : item);
      }
      value = ns::Array::make(std::move(items));
    }
    out->setObject(value, key);
  }
  return out;
}

std::optional<std::string> HYObject::toString() const {
  rt::Ref<ns::Error> error;
  auto text = ns::JSON::write(toDictionary(), {}, &error);
  if (!text) HYLogF("%@ has no JSON form: %@", getClass().name(), error ? error->localizedDescription() : "");
  return text;
}

std::string HYObject::description() const {
  return ns::format("#<%@: id = %@ \n%@>", getClass().name(), objectId, toDictionary());
}

bool HYObject::isEqual(const rt::Object* other) const {
  if (other == this) return true;
  auto* model = dynamic_cast<const HYObject*>(other);
  if (!model || !objectId || !model->objectId) return false;
  return objectId->isEqual(model->objectId.get());
}

size_t HYObject::hash() const { return objectId ? objectId->hash() : rt::Object::hash(); }

rt::Id HYObject::valueForArchive(std::string_view, const rt::Id& value) const { return value; }
rt::Id HYObject::valueFromArchive(std::string_view, const rt::Id& stored) const { return stored; }

void HYObject::encodeWithCoder(ns::Coder& coder) const {
  coder.encodeObject(objectId, "objectId");
  rt::Id me = self();
  if (!me) return;
  for (const std::string& property : HYPropertiesUseCache::propertyNamesAllClass(getClass())) {
    rt::Id value;
    try {
      value = valueForArchive(property, ns::valueForKey(me, property));
    } catch (const rt::Exception& e) {
      HYLogF("%@.%@ cannot be read: %@", getClass().name(), property, e.reason());
      continue;
    }
    if (!ns::KeyedArchiver::isArchivable(value)) {
      // Never left out silently: the line names what keeps it out.
      HYLogF("%@.%@ holds %@, which cannot be archived: left out", getClass().name(), property,
             unarchivableClassOf(value));
      continue;
    }
    coder.encodeObject(value, property);
  }
}

bool HYObject::initWithCoder(ns::Coder& coder) {
  objectId = ns::as<ns::String>(coder.decodeObjectForKey("objectId"));
  rt::Id me = self();
  if (!me) return true;
  for (const auto& property : Plan::of(getClass())->properties) {
    if (property.readOnly) continue;
    rt::Id stored = coder.decodeObjectForKey(property.name);
    if (!stored || ns::isNull(stored)) continue;
    assign(me, property, valueFromArchive(property.name, stored));
  }
  return true;
}
