/*
 * Answers property questions from the runtime's records by parsing their attribute text by hand:
 * quotedClassName takes the name inside T@"...", the type ends at the first comma, and the
 * retention kind is read from the first character of each later attribute. HYPropertiesUseCache
 * keeps two process-wide maps behind one shared_mutex: reads take it shared, inserts take it
 * exclusively, and entries are never erased. Name lists are built recursively, with the class's
 * own names followed by its superclass's cached list.
 */
#include "brivel/model/NSObject+HYProperties.h"

#include <cctype>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "brivel/log/HYLogger.h"
#include "platform/foundation/value.h"

namespace {

// Looks only at the class's own records, unlike findProperty, so the chain walk below stops at the
// class that declares the name.
std::optional<rt::Property> ownProperty(const rt::Class& cls, std::string_view name) {
  for (auto& p : cls.properties())
    if (p.name == name) return p;
  return std::nullopt;
}

// The name between the quotation marks of the first T@"..." in the text;
// nullopt when the text holds no such pattern.
std::optional<std::string> quotedClassName(std::string_view attributes) {
  size_t start = attributes.find("T@\"");
  if (start == std::string_view::npos) return std::nullopt;
  // Skips the three characters of T@". For T@"NSString",C the capture is NSString; T@"" captures
  // an empty name.
  start += 3;
  size_t end = attributes.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(attributes.substr(start, end - start));
}

// Both caches: read often from any thread, written once per entry.
struct Caches {
  std::shared_mutex mutex;
  // Entries are never removed, so references into them stay valid.
  std::unordered_map<std::string, std::unique_ptr<const std::vector<std::string>>> names;
  std::unordered_map<std::string, std::string> classes;
};
Caches& caches() {
  // Allocated and never freed, so no destructor runs for the caches at exit.
  static auto* c = new Caches;  // used until the process ends
  return *c;
}

const std::vector<std::string>& emptyList() {
  static const auto* empty = new std::vector<std::string>;
  return *empty;
}

}  // namespace

namespace HYPropertiesUseCache {

const std::vector<std::string>& propertyNamesAllClass(const rt::Class& cls) {
  // The root's empty list is answered without being cached.
  if (!cls.superclass()) return emptyList();  // the root class
  Caches& c = caches();
  {
    std::shared_lock lock(c.mutex);
    auto it = c.names.find(cls.name());
    // The reference stays valid after the lock is released: entries are never removed, and the
    // unique_ptr keeps the vector at one address when the map rehashes.
    if (it != c.names.end()) return *it->second;
  }
  // Built outside any lock; the recursive call may fill the superclass's entry first.
  auto own = HYProperties::propertyNamesWithClass(cls);
  const std::vector<std::string>& inherited = propertyNamesAllClass(*cls.superclass());
  // A class with no properties of its own gets no entry and answers its superclass's list itself,
  // so it repeats the lookup each time it is asked.
  if (!own) return inherited;
  auto list = std::make_unique<std::vector<std::string>>(std::move(*own));
  list->insert(list->end(), inherited.begin(), inherited.end());
  std::unique_lock lock(c.mutex);
  // Another thread may have entered the class meanwhile: its list wins.
  auto [it, inserted] = c.names.try_emplace(cls.name(), std::move(list));
  return *it->second;
}

rt::Class* propertyClassAllForPropertyName(std::string_view name, const rt::Class& cls) {
  Caches& c = caches();
  for (const rt::Class* k = &cls; k; k = k->superclass()) {
    // One key per level. For a property declared in Base and asked of Child, "Child:title" never
    // gets an entry, ownProperty(Child) misses, and the next pass hits "Base:title".
    std::string key = k->name() + ":" + std::string(name);
    {
      std::shared_lock lock(c.mutex);
      auto it = c.classes.find(key);
      // Only the name is cached; the class is looked up by that name on every hit.
      if (it != c.classes.end()) return rt::classNamed(it->second);
    }
    auto p = ownProperty(*k, name);
    if (!p) continue;
    auto className = quotedClassName(p->attributes);
    // Returning here also stops the climb: a redeclaration in a subclass hides the superclass's
    // record.
    if (!className || className->empty()) return nullptr;  // a scalar or an untyped object
    {
      std::unique_lock lock(c.mutex);
      c.classes.try_emplace(key, *className);
    }
    // The first fill answers the record's own value class, not a lookup of the captured name.
    return p->valueClass();
  }
  return nullptr;
}

std::optional<std::string> cachedPropertyClassName(const std::string& key) {
  Caches& c = caches();
  std::shared_lock lock(c.mutex);
  auto it = c.classes.find(key);
  if (it == c.classes.end()) return std::nullopt;
  return it->second;
}

}  // namespace HYPropertiesUseCache

namespace HYProperties {

bool isPropertyReadOnly(const rt::Class& cls, std::string_view name) {
  // findProperty also finds inherited properties, so a read-only property of a superclass counts.
  auto p = cls.findProperty(name);
  return p && p->hasAttribute('R');
}

bool hasProperties(const rt::Class& cls) { return !cls.properties().empty(); }

bool hasPropertyNamed(const rt::Class& cls, std::string_view name) { return cls.findProperty(name).has_value(); }

bool hasPropertyNamed(const rt::Class& cls, std::string_view name, std::string_view type) {
  auto t = typeOfPropertyNamed(cls, name);
  return t && *t == type;
}

bool hasPropertyForKVCKey(const rt::Class& cls, std::string_view key) {
  if (key.empty()) return false;
  // For the key "Name", "Name" is tried first, then "name".
  return hasPropertyNamed(cls, key) || hasPropertyNamed(cls, propertyStyleString(key));
}

std::optional<std::string> typeOfPropertyNamed(const rt::Class& cls, std::string_view name) {
  auto p = cls.findProperty(name);
  if (!p) return std::nullopt;
  // The type attribute ends at the first comma; an attribute text without
  // one answers no type.
  size_t comma = p->attributes.find(',');
  // "Ti,N,V_x" answers "Ti"; an attribute text "Ti" with no comma answers nullopt.
  if (comma == std::string::npos) return std::nullopt;
  return p->attributes.substr(0, comma);
}

rt::Class* classOfPropertyNamed(const rt::Class& cls, std::string_view name) {
  auto p = cls.findProperty(name);
  if (!p) {
    HYLogF("Error: class %@ has no property named %@", cls.name(), name);
    return nullptr;
  }
  std::string className = quotedClassName(p->attributes).value_or("");
  // An empty capture (a scalar) answers nullptr without asking the record for its class.
  rt::Class* found = className.empty() ? nullptr : p->valueClass();
  if (!found) HYLogF("nil class for className: %@, attrs: %@", className, p->attributes);
  return found;
}

std::optional<std::string> getterForPropertyNamed(const rt::Class& cls, std::string_view name) {
  auto p = cls.findProperty(name);
  if (!p) return std::nullopt;
  std::string getter = p->attributeValue('G');
  if (!getter.empty()) return getter;
  // Raises instead of answering, so callers get a name only when instances answer it.
  if (!cls.instancesRespondToSelector(name))
    rt::raise(rt::kInternalInconsistencyException,
              ns::format("%@ has property '%@' with no custom getter, but does not respond to the default getter",
                         cls.name(), name));
  return std::string(name);
}

std::optional<std::string> setterForPropertyNamed(const rt::Class& cls, std::string_view name) {
  auto p = cls.findProperty(name);
  if (!p) return std::nullopt;
  std::string setter = p->attributeValue('S');
  if (!setter.empty()) return setter;
  std::string defaultSetter = "set" + std::string(name) + ":";
  // Index 3 is the first character after "set": "title" gives "setTitle:"; an empty name stays
  // "set:".
  if (!name.empty()) defaultSetter[3] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  if (!cls.instancesRespondToSelector(defaultSetter))
    rt::raise(rt::kInternalInconsistencyException,
              ns::format("%@ has property '%@' with no custom setter, but does not respond to the default setter",
                         cls.name(), name));
  return defaultSetter;
}

std::optional<std::string> retentionMethodOfPropertyNamed(const rt::Class& cls, std::string_view name) {
  auto p = cls.findProperty(name);
  if (!p) return std::nullopt;
  // The attributes after the type, in order; the type itself may hold
  // commas only inside quotes, which the record's parser keeps together.
  size_t pos = 0;
  bool inQuote = false;
  for (size_t i = 0; i < p->attributes.size(); ++i) {
    char c = p->attributes[i];
    // Tracking quotes keeps a comma inside the quoted type from being read as a separator.
    if (c == '"') inQuote = !inQuote;
    // Only the first character after each separator is checked, and the first & or C wins:
    // T@"NSString",C,N,V_name answers "copy". A weak property ("W") falls through to "assign".
    if (c == ',' && !inQuote) {
      pos = i + 1;
      if (pos < p->attributes.size()) {
        if (p->attributes[pos] == '&') return std::string("retain");
        if (p->attributes[pos] == 'C') return std::string("copy");
      }
    }
  }
  return std::string("assign");
}

std::optional<std::vector<std::string>> propertyNamesWithClass(const rt::Class& cls) {
  auto props = cls.properties();
  // nullopt rather than an empty list lets propertyNamesAllClass skip caching for such classes.
  if (props.empty()) return std::nullopt;
  std::vector<std::string> names;
  names.reserve(props.size());
  for (auto& p : props) names.push_back(p.name);
  return names;
}

std::vector<std::string> namesForPropertiesOfClass(const rt::Class& cls, const rt::Class& ofClass) {
  std::vector<std::string> names;
  for (auto& p : cls.properties()) {
    // classOfPropertyNamed logs for each scalar property it is asked about.
    rt::Class* k = classOfPropertyNamed(cls, p.name);
    if (k && k->isSubclassOfClass(ofClass)) names.push_back(p.name);
  }
  return names;
}

std::string propertyStyleString(std::string_view text) {
  std::string s(text);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

std::optional<rt::Id> storableValue(const rt::Class& declared, const rt::Id& value) {
  // A nil value is answered as it is, so the property is cleared.
  if (!value || value->isKindOfClass(declared)) return value;
  // Only a text property given a number is converted, using the number's description.
  if (declared.isSubclassOfClass(ns::String::classObject()) && ns::as<ns::Number>(value))
    return rt::Id(ns::str(ns::describe(value)));
  return std::nullopt;
}

}  // namespace HYProperties

namespace HYProperty {

std::map<std::string, std::string> propertiesForClass(const rt::Class& cls) {
  std::map<std::string, std::string> out;
  // Walked from the class upwards, each level overwriting: the highest
  // declaring class's type text is the one kept.
  for (const rt::Class* k = &cls; k && k->superclass(); k = k->superclass())
    for (auto& p : k->properties()) out[p.name] = p.typeEncoding();
  return out;
}

}  // namespace HYProperty

namespace HYAddProperty {

void setProperty(rt::Object& self, const rt::Id& value, const void* key, uintptr_t policy) {
  // policyFromRaw receives the raw value as it is; callers check it with isValidPolicy first when
  // they need to.
  self.setAssociatedObject(key, value, rt::Object::policyFromRaw(policy));
}

rt::Id getPropertyForKey(const rt::Object& self, const void* key) { return self.getAssociatedObject(key); }

bool hasPropertyForKey(const rt::Object& self, const void* key) { return self.getAssociatedObject(key) != nullptr; }

bool isValidPolicy(int64_t policy) {
  return policy == 0 || policy == 1 || policy == 3 || policy == 769 || policy == 771;
}

}  // namespace HYAddProperty
