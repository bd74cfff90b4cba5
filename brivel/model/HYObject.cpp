#include "brivel/model/HYObject.h"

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

rt::Ref<HYObject> HYObject::objectFromDictionary(const rt::Class& cls, const rt::Ref<ns::Dictionary>& dictionary) {
  if (!cls.isSubclassOfClass(HYObject::classObject())) return nullptr;
  return buildModel(cls, dictionary);
}

void HYObject::assignProperty(const std::string& property, const rt::Id& given) {
  rt::Id me = self();
  if (!me) return;
  const rt::Class& cls = getClass();
  rt::Id value = given;
  std::string type = propertyType(cls, property);
  if (isObjectType(type) && value) {
    // A typed property holds only what the setter rule lets it store.
    rt::Class* declared = HYPropertiesUseCache::propertyClassAllForPropertyName(property, cls);
    std::optional<rt::Id> storable = declared ? HYProperties::storableValue(*declared, value) : value;
    if (!storable) {
      HYLogF("%@.%@ holds %@, not %@: value skipped", cls.name(), property, declared->name(),
             rt::classNameOf(value));
      return;
    }
    value = *storable;
  }
  try {
    ns::setValueForKey(me, value, property);
  } catch (const rt::Exception& e) {
    HYLogF("%@.%@ not set: %@", cls.name(), property, e.reason());
  }
}

void HYObject::initWithDictionary(const rt::Ref<ns::Dictionary>& dictionary) {
  if (!dictionary) return;
  const rt::Class& cls = getClass();
  rt::Ref<ns::Dictionary> keys = map();
  for (const std::string& property : HYPropertiesUseCache::propertyNamesAllClass(cls)) {
    rt::Id key = keys ? keys->objectForKey(property) : nullptr;
    rt::Id value = key ? dictionary->objectForKey(key) : nullptr;
    if (!value || ns::isNull(value) || HYProperties::isPropertyReadOnly(cls, property)) continue;
    value = valueFromArchive(property, value);
    if (!value) continue;

    if (auto nested = ns::as<ns::Dictionary>(value)) {
      rt::Class* propertyClass = HYPropertiesUseCache::propertyClassAllForPropertyName(property, cls);
      if (propertyClass && propertyClass->isSubclassOfClass(HYObject::classObject())) {
        value = buildModel(*propertyClass, nested);
      } else if (propertyClass && propertyClass->isSubclassOfClass(ns::Dictionary::classObject())) {
        value = nested->copy();
      } else if (!propertyClass && propertyType(cls, property) == "@") {
        value = nullptr;  // an untyped property is cleared
      } else {
        HYLogF("%@.%@ cannot hold a dictionary: value skipped", cls.name(), property);
        continue;
      }
    } else if (auto list = ns::as<ns::Array>(value)) {
      std::vector<rt::Id> items;
      items.reserve(list->count());
      std::optional<rt::Class*> element;
      bool elementLooked = false;
      for (const rt::Id& item : list->items()) {
        auto itemDictionary = ns::as<ns::Dictionary>(item);
        if (!itemDictionary) {
          items.push_back(item);
          continue;
        }
        if (!elementLooked) {
          element = elementClass(cls, property);
          elementLooked = true;
          if (!element)
            HYLogF("%@ has no %@_class for the dictionaries in %@: they are skipped", cls.name(), property, property);
        }
        if (!element) continue;
        rt::Class* e = *element;
        if (e && e->isSubclassOfClass(ns::Dictionary::classObject())) {
          items.push_back(item);
        } else if (e && e->isSubclassOfClass(HYObject::classObject())) {
          if (auto built = buildModel(*e, itemDictionary)) items.push_back(built);
        }
        // Any other element class leaves the element out.
      }
      value = ns::Array::make(std::move(items));
    }
    assignProperty(property, value);
  }
  rt::Id identity = dictionary->objectForKey("id");
  if (identity && !ns::isNull(identity)) {
    auto text = ns::as<ns::String>(identity);
    objectId = text ? ns::str(text->utf8()) : ns::str(ns::describe(identity));
  }
}

rt::Ref<ns::Dictionary> HYObject::map() const {
  auto keys = ns::Dictionary::make();
  for (const std::string& property : HYPropertiesUseCache::propertyNamesAllClass(getClass()))
    keys->setObject(ns::str(property), property);
  return keys;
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
  const rt::Class& cls = getClass();
  for (const std::string& property : HYPropertiesUseCache::propertyNamesAllClass(cls)) {
    if (HYProperties::isPropertyReadOnly(cls, property)) continue;
    rt::Id stored = coder.decodeObjectForKey(property);
    if (!stored || ns::isNull(stored)) continue;
    assignProperty(property, valueFromArchive(property, stored));
  }
  return true;
}
