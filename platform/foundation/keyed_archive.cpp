#include "platform/foundation/keyed_archive.h"

#include <cmath>
#include <limits>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/file_util.h"
#include "platform/foundation/plist_node.h"

namespace ns {

namespace {

constexpr const char* kArchiverName = "NSKeyedArchiver";
constexpr uint64_t kArchiveVersion = 100000;
// Deepest chain of objects inside objects, written or read.
constexpr size_t kMaxObjectDepth = 512;

struct Codable {
  KeyedArchiver::EncodeFn encode;
  KeyedArchiver::InitFn init;
  rt::Class* cls = nullptr;
};

struct Registry {
  std::shared_mutex mutex;
  std::unordered_map<const rt::Class*, Codable> byClass;
  std::unordered_map<std::string, Codable> byName;
  // Classes registered with all their subclasses.
  std::unordered_map<const rt::Class*, Codable> byKind;
};

Registry& registry() {
  // Never destroyed: archives may be written while the process exits.
  static auto* r = new Registry;
  return *r;
}

// The class's own registration, else that of the nearest class registered
// with its subclasses, made for this class.
std::optional<Codable> codableFor(const rt::Class& cls) {
  Registry& r = registry();
  std::shared_lock lock(r.mutex);
  if (auto it = r.byClass.find(&cls); it != r.byClass.end()) return it->second;
  for (const rt::Class* c = &cls; c; c = c->superclass()) {
    if (auto it = r.byKind.find(c); it != r.byKind.end()) {
      Codable codable = it->second;
      codable.cls = const_cast<rt::Class*>(&cls);
      return codable;
    }
  }
  return std::nullopt;
}

std::optional<Codable> codableNamed(const std::string& name) {
  Registry& r = registry();
  {
    std::shared_lock lock(r.mutex);
    auto it = r.byName.find(name);
    if (it != r.byName.end()) return it->second;
    if (r.byKind.empty()) return std::nullopt;
  }
  // A subclass of a class registered with its subclasses, by its runtime
  // name (outside the lock: the look-up may build the class's record).
  rt::Class* cls = rt::classNamed(name);
  if (!cls || cls->name() != name) return std::nullopt;
  return codableFor(*cls);
}

bool isValueObject(const rt::Object* o) {
  return dynamic_cast<const String*>(o) || dynamic_cast<const Number*>(o) || dynamic_cast<const Data*>(o) ||
         dynamic_cast<const Date*>(o) || dynamic_cast<const Array*>(o) || dynamic_cast<const Dictionary*>(o) ||
         dynamic_cast<const Null*>(o);
}

// Keys of the archive's own ("$class") begin with "$"; a class's key that
// does too gets one more "$" so that the two never meet.
std::string storedKey(std::string_view key) {
  std::string k;
  if (!key.empty() && key.front() == '$') k.push_back('$');
  k.append(key);
  return k;
}

void logLine(const std::string& line) { dispatch::generalLog(line); }

}  // namespace

// ---------------------------------------------------------------------------
// Coder: the abstract operations raise, as the platform's do.

namespace {
[[noreturn]] void abstractCall(const char* op) {
  rt::raise(rt::kInvalidArgumentException,
            std::string("-[NSCoder ") + op + "]: only defined for the other kind of coder");
}
}  // namespace

void Coder::encodeObject(const Id&, std::string_view) { abstractCall("encodeObject:forKey:"); }
void Coder::encodeInt(int, std::string_view) { abstractCall("encodeInt:forKey:"); }
void Coder::encodeInt32(int32_t, std::string_view) { abstractCall("encodeInt32:forKey:"); }
void Coder::encodeInt64(int64_t, std::string_view) { abstractCall("encodeInt64:forKey:"); }
void Coder::encodeInteger(int64_t, std::string_view) { abstractCall("encodeInteger:forKey:"); }
void Coder::encodeBool(bool, std::string_view) { abstractCall("encodeBool:forKey:"); }
void Coder::encodeDouble(double, std::string_view) { abstractCall("encodeDouble:forKey:"); }
Id Coder::decodeObjectForKey(std::string_view) { abstractCall("decodeObjectForKey:"); }
int Coder::decodeIntForKey(std::string_view) { abstractCall("decodeIntForKey:"); }
int32_t Coder::decodeInt32ForKey(std::string_view) { abstractCall("decodeInt32ForKey:"); }
int64_t Coder::decodeInt64ForKey(std::string_view) { abstractCall("decodeInt64ForKey:"); }
int64_t Coder::decodeIntegerForKey(std::string_view) { abstractCall("decodeIntegerForKey:"); }
bool Coder::decodeBoolForKey(std::string_view) { abstractCall("decodeBoolForKey:"); }
double Coder::decodeDoubleForKey(std::string_view) { abstractCall("decodeDoubleForKey:"); }
bool Coder::containsValueForKey(std::string_view) { abstractCall("containsValueForKey:"); }

// ---------------------------------------------------------------------------
// Archiving.

struct KeyedArchiver::Impl {
  // "$objects": index = UID; index 0 is "$null".
  std::vector<plistnode::Owned> objects;
  // Objects already stored, held so that no address is reused meanwhile.
  std::unordered_map<Id, uint64_t> uidOf;
  std::unordered_set<const rt::Object*> inProgress;
  std::unordered_map<std::string, uint64_t> classUid;
  plistnode::Owned top{plist_new_dict()};
  // The dictionary that keys go into: "$top", or the object being encoded.
  std::vector<plist_t> current;
  bool finished = false;
  Ref<Data> data;

  Impl() {
    objects.emplace_back(plist_new_string("$null"));
    current.push_back(top.get());
  }

  void checkOpen() const {
    if (finished) rt::raise(rt::kInvalidArgumentException, "-[NSKeyedArchiver encode...]: archive already finished");
  }

  void put(std::string_view key, plistnode::Owned node) {
    checkOpen();
    std::string k = storedKey(key);
    if (!plistnode::isValidUtf8(k) || k.find('\0') != std::string::npos)
      rt::raise(rt::kInvalidArgumentException, "-[NSKeyedArchiver encode...]: key is not valid UTF-8");
    plist_dict_set_item(current.back(), k.c_str(), node.release());
  }

  uint64_t classDescription(const rt::Class& cls) {
    return classDescription(cls.name(), [&] {
      std::vector<std::string> chain;
      for (const rt::Class* c = &cls; c; c = c->superclass()) chain.push_back(c->name());
      return chain;
    }());
  }

  uint64_t classDescription(const std::string& name, const std::vector<std::string>& chain) {
    auto it = classUid.find(name);
    if (it != classUid.end()) return it->second;
    plistnode::Owned d(plist_new_dict());
    plist_t classes = plist_new_array();
    for (const auto& c : chain) plist_array_append_item(classes, plist_new_string(c.c_str()));
    plist_dict_set_item(d.get(), "$classes", classes);
    plist_dict_set_item(d.get(), "$classname", plist_new_string(name.c_str()));
    uint64_t uid = objects.size();
    objects.push_back(std::move(d));
    classUid.emplace(name, uid);
    return uid;
  }

  plistnode::Owned classedDict(const rt::Class& cls) {
    plistnode::Owned d(plist_new_dict());
    plist_dict_set_item(d.get(), "$class", plist_new_uid(classDescription(cls)));
    return d;
  }

  uint64_t reference(const Id& object, KeyedArchiver& self) {
    if (!object) return 0;
    auto found = uidOf.find(object);
    if (found != uidOf.end()) {
      if (inProgress.count(object.get()))
        rt::raise(rt::kInvalidArgumentException,
                  "-[NSKeyedArchiver encodeObject:forKey:]: " + rt::classNameOf(object) + " contains itself");
      return found->second;
    }
    if (inProgress.size() >= kMaxObjectDepth)
      rt::raise(rt::kInvalidArgumentException, "-[NSKeyedArchiver encodeObject:forKey:]: nesting is too deep");
    uint64_t uid = objects.size();
    objects.emplace_back(nullptr);
    uidOf.emplace(object, uid);
    inProgress.insert(object.get());
    objects[uid] = encodeValue(object, self);
    inProgress.erase(object.get());
    return uid;
  }

  plistnode::Owned uidArray(const std::vector<Id>& items, KeyedArchiver& self) {
    // References first: encoding an element may add objects.
    std::vector<uint64_t> uids;
    uids.reserve(items.size());
    for (const Id& item : items) uids.push_back(reference(item, self));
    plistnode::Owned a(plist_new_array());
    for (uint64_t u : uids) plist_array_append_item(a.get(), plist_new_uid(u));
    return a;
  }

  plistnode::Owned encodeValue(const Id& object, KeyedArchiver& self) {
    const rt::Object* o = object.get();
    if (dynamic_cast<const String*>(o) || dynamic_cast<const Number*>(o) || dynamic_cast<const Data*>(o)) {
      std::string reason;
      plistnode::Owned leaf = plistnode::leafFromObject(object, &reason);
      if (!leaf) rt::raise(rt::kInvalidArgumentException, "-[NSKeyedArchiver encodeObject:forKey:]: " + reason);
      return leaf;
    }
    if (auto* date = dynamic_cast<const Date*>(o)) {
      auto d = classedDict(Date::classObject());
      plist_dict_set_item(d.get(), "NS.time", plist_new_real(date->timeIntervalSinceReferenceDate()));
      return d;
    }
    if (auto* array = dynamic_cast<const Array*>(o)) {
      auto objectsNode = uidArray(array->items(), self);
      auto d = classedDict(Array::classObject());
      plist_dict_set_item(d.get(), "NS.objects", objectsNode.release());
      return d;
    }
    if (auto* dict = dynamic_cast<const Dictionary*>(o)) {
      std::vector<Id> keys, values;
      for (const auto& e : dict->entries()) {
        keys.push_back(e.key);
        values.push_back(e.value);
      }
      auto keysNode = uidArray(keys, self);
      auto valuesNode = uidArray(values, self);
      auto d = classedDict(Dictionary::classObject());
      plist_dict_set_item(d.get(), "NS.keys", keysNode.release());
      plist_dict_set_item(d.get(), "NS.objects", valuesNode.release());
      return d;
    }
    if (dynamic_cast<const Null*>(o)) return classedDict(Null::classObject());

    rt::Class& cls = object->getClass();
    auto codable = codableFor(cls);
    if (!codable)
      rt::raise(rt::kInvalidArgumentException,
                "-[" + cls.name() +
                    " encodeWithCoder:]: unrecognized selector sent to instance (class not registered as codable)");
    auto d = classedDict(cls);
    current.push_back(d.get());
    struct Pop {
      std::vector<plist_t>& stack;
      ~Pop() { stack.pop_back(); }
    } pop{current};
    codable->encode(object, self);
    return d;
  }
};

void KeyedArchiver::registerCodableClass(rt::Class& cls, EncodeFn encode, InitFn initWithCoder) {
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  Codable c{std::move(encode), std::move(initWithCoder), &cls};
  r.byClass[&cls] = c;
  r.byName[cls.name()] = std::move(c);
}

void KeyedArchiver::registerCodableClassAndSubclasses(rt::Class& cls, EncodeFn encode, InitFn initWithCoder) {
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  r.byKind[&cls] = Codable{std::move(encode), std::move(initWithCoder), &cls};
}

void KeyedArchiver::unregisterCodableClass(rt::Class& cls) {
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  r.byClass.erase(&cls);
  r.byName.erase(cls.name());
  r.byKind.erase(&cls);
}

bool KeyedArchiver::isCodable(const Id& object) {
  if (!object) return false;
  if (isValueObject(object.get())) return true;
  return codableFor(object->getClass()).has_value();
}

namespace {
bool canArchive(const Id& object, size_t depth) {
  if (!object) return true;
  if (depth >= kMaxObjectDepth) return false;
  if (auto* s = dynamic_cast<const String*>(object.get()))
    return plistnode::isValidUtf8(s->utf8()) && s->utf8().find('\0') == std::string::npos;
  if (auto* a = dynamic_cast<const Array*>(object.get())) {
    for (const Id& item : a->items())
      if (!canArchive(item, depth + 1)) return false;
    return true;
  }
  if (auto* d = dynamic_cast<const Dictionary*>(object.get())) {
    for (const auto& e : d->entries())
      if (!canArchive(e.key, depth + 1) || !canArchive(e.value, depth + 1)) return false;
    return true;
  }
  return KeyedArchiver::isCodable(object);
}
}  // namespace

bool KeyedArchiver::isArchivable(const Id& object) { return canArchive(object, 0); }

KeyedArchiver::KeyedArchiver() : impl_(std::make_unique<Impl>()) {}
KeyedArchiver::~KeyedArchiver() = default;

void KeyedArchiver::encodeObject(const Id& object, std::string_view key) {
  impl_->checkOpen();
  uint64_t uid = impl_->reference(object, *this);
  impl_->put(key, plistnode::Owned(plist_new_uid(uid)));
}

void KeyedArchiver::encodeInt(int value, std::string_view key) { encodeInt64(value, key); }
void KeyedArchiver::encodeInt32(int32_t value, std::string_view key) { encodeInt64(value, key); }
void KeyedArchiver::encodeInteger(int64_t value, std::string_view key) { encodeInt64(value, key); }
void KeyedArchiver::encodeInt64(int64_t value, std::string_view key) {
  impl_->put(key, plistnode::Owned(plist_new_uint(static_cast<uint64_t>(value))));
}
void KeyedArchiver::encodeBool(bool value, std::string_view key) {
  impl_->put(key, plistnode::Owned(plist_new_bool(value ? 1 : 0)));
}
void KeyedArchiver::encodeDouble(double value, std::string_view key) {
  impl_->put(key, plistnode::Owned(plist_new_real(value)));
}

void KeyedArchiver::finishEncoding() {
  if (impl_->finished) return;
  impl_->finished = true;
  plistnode::Owned root(plist_new_dict());
  plist_dict_set_item(root.get(), "$version", plist_new_uint(kArchiveVersion));
  plist_dict_set_item(root.get(), "$archiver", plist_new_string(kArchiverName));
  plist_dict_set_item(root.get(), "$top", impl_->top.release());
  plist_t objects = plist_new_array();
  for (auto& o : impl_->objects) plist_array_append_item(objects, o.release());
  plist_dict_set_item(root.get(), "$objects", objects);
  impl_->objects.clear();
  impl_->uidOf.clear();
  auto bytes = plistnode::serialize(root.get(), true);
  if (!bytes)
    rt::raise(rt::kInvalidArgumentException, "-[NSKeyedArchiver finishEncoding]: the archive could not be encoded");
  impl_->data = Data::make(std::move(*bytes));
}

Ref<Data> KeyedArchiver::encodedData() {
  finishEncoding();
  return impl_->data;
}

Ref<Data> KeyedArchiver::archivedDataWithRootObject(const Id& root) {
  auto archiver = std::make_shared<KeyedArchiver>();
  archiver->encodeObject(root, "root");
  return archiver->encodedData();
}

bool KeyedArchiver::archiveRootObject(const Id& root, const std::string& path) {
  Ref<Data> data = archivedDataWithRootObject(root);
  std::string reason;
  if (!writeFileAtomically(path, data->bytes(), 0644, &reason)) {
    logLine("NSKeyedArchiver: " + reason);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Unarchiving.

struct KeyedUnarchiver::Impl {
  plistnode::Owned document;
  plist_t objects = nullptr;  // "$objects"
  uint32_t objectCount = 0;
  std::vector<plist_t> current;  // "$top", or the object being decoded
  std::vector<Id> decoded;
  std::vector<uint8_t> state;  // 0 not yet, 1 being decoded, 2 done
  size_t depth = 0;
  bool failed = false;
  std::string reason;
  bool ready = false;

  void fail(std::string why) {
    if (failed) return;
    failed = true;
    reason = std::move(why);
  }

  plist_t entry(std::string_view key) {
    if (failed || current.empty()) return nullptr;
    return plist_dict_get_item(current.back(), storedKey(key).c_str());
  }

  // A UID's object: nil for UID 0 or on failure.
  Id object(uint64_t uid) {
    if (failed || uid == 0) return nullptr;
    if (uid >= objectCount) {
      fail("UID " + std::to_string(uid) + " is out of range");
      return nullptr;
    }
    if (state[uid] == 2) return decoded[uid];
    if (state[uid] == 1) {
      fail("UID " + std::to_string(uid) + " refers to itself through a cycle");
      return nullptr;
    }
    if (depth >= kMaxObjectDepth) {
      fail("objects nest too deep");
      return nullptr;
    }
    state[uid] = 1;
    ++depth;
    Id result = build(plist_array_get_item(objects, static_cast<uint32_t>(uid)));
    --depth;
    if (failed) return nullptr;
    state[uid] = 2;
    decoded[uid] = result;
    return result;
  }

  Id reference(plist_t node) {
    uint64_t uid = 0;
    if (!plistnode::uidValue(node, &uid)) {
      fail("an object reference is not a UID");
      return nullptr;
    }
    return object(uid);
  }

  // The objects of an array of UIDs; nil entries refused (containers never
  // hold nil).
  std::optional<std::vector<Id>> references(plist_t array, const char* what) {
    if (!array || plist_get_node_type(array) != PLIST_ARRAY) {
      fail(std::string(what) + " is not an array");
      return std::nullopt;
    }
    std::vector<Id> out;
    uint32_t n = plist_array_get_size(array);
    out.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
      Id item = reference(plist_array_get_item(array, i));
      if (failed) return std::nullopt;
      if (!item) {
        fail(std::string(what) + " holds nil");
        return std::nullopt;
      }
      out.push_back(std::move(item));
    }
    return out;
  }

  Id build(plist_t node) {
    if (!node) {
      fail("a missing object");
      return nullptr;
    }
    plist_type type = plist_get_node_type(node);
    if (type != PLIST_DICT) {
      if (type == PLIST_ARRAY || type == PLIST_UID || type == PLIST_KEY) {
        fail("an object entry of an unexpected kind");
        return nullptr;
      }
      Id leaf = plistnode::leafToObject(node);
      if (!leaf) fail("a text that is not valid UTF-8 or holds NUL");
      return leaf;
    }
    uint64_t classUid = 0;
    if (!plistnode::uidValue(plist_dict_get_item(node, "$class"), &classUid)) {
      fail("an object without \"$class\"");
      return nullptr;
    }
    if (classUid == 0 || classUid >= objectCount) {
      fail("a \"$class\" UID out of range");
      return nullptr;
    }
    plist_t description = plist_array_get_item(objects, static_cast<uint32_t>(classUid));
    plist_t nameNode = description && plist_get_node_type(description) == PLIST_DICT
                           ? plist_dict_get_item(description, "$classname")
                           : nullptr;
    if (!nameNode || plist_get_node_type(nameNode) != PLIST_STRING) {
      fail("a class description without \"$classname\"");
      return nullptr;
    }
    uint64_t length = 0;
    const char* p = plist_get_string_ptr(nameNode, &length);
    std::string name(p ? p : "", p ? length : 0);

    if (name == "NSArray" || name == "NSMutableArray") {
      auto items = references(plist_dict_get_item(node, "NS.objects"), "NS.objects");
      if (!items) return nullptr;
      return Array::make(std::move(*items));
    }
    if (name == "NSDictionary" || name == "NSMutableDictionary") {
      auto keys = references(plist_dict_get_item(node, "NS.keys"), "NS.keys");
      if (!keys) return nullptr;
      auto values = references(plist_dict_get_item(node, "NS.objects"), "NS.objects");
      if (!values) return nullptr;
      if (keys->size() != values->size()) {
        fail("NS.keys and NS.objects differ in length");
        return nullptr;
      }
      auto dict = Dictionary::make();
      for (size_t i = 0; i < keys->size(); ++i) dict->setObject((*values)[i], (*keys)[i]);
      return dict;
    }
    if (name == "NSDate") {
      plist_t t = plist_dict_get_item(node, "NS.time");
      Id n = t ? plistnode::numberFromNode(t) : nullptr;
      auto number = as<Number>(n);
      if (!number || number->isBool()) {
        fail("NSDate without a numeric NS.time");
        return nullptr;
      }
      // As the binary property-list reader refuses such dates: no date is
      // NaN or infinite, and a NaN date would not find itself in a
      // dictionary.
      if (!std::isfinite(number->doubleValue())) {
        fail("NSDate with an NS.time that is not finite");
        return nullptr;
      }
      return Date::fromReference(number->doubleValue());
    }
    if (name == "NSNull") return Null::null();

    auto codable = codableNamed(name);
    if (!codable) {
      fail("class \"" + name + "\" is not registered as codable");
      return nullptr;
    }
    Id instance = codable->cls->createInstance();
    if (!instance) {
      fail("class \"" + name + "\" cannot make instances");
      return nullptr;
    }
    current.push_back(node);
    Id result;
    try {
      result = codable->init(instance, *owner);
    } catch (const std::exception& e) {
      fail("-[" + name + " initWithCoder:] raised: " + e.what());
    }
    current.pop_back();
    if (failed) return nullptr;
    return result;
  }

  // A scalar entry as a number: absent -> nullopt, other kinds fail.
  std::optional<Ref<Number>> number(std::string_view key) {
    plist_t node = entry(key);
    if (!node) return std::nullopt;
    auto n = as<Number>(plistnode::numberFromNode(node));
    if (!n) {
      fail("the value for key \"" + std::string(key) + "\" is not a number");
      return std::nullopt;
    }
    return n;
  }

  int64_t integer(std::string_view key, int64_t min, int64_t max) {
    auto n = number(key);
    if (!n) return 0;
    int64_t v;
    if ((*n)->kind() == Number::Kind::Double) {
      double d = (*n)->doubleValue();
      // Checked before converting: a cast of NaN or of a value out of range
      // is undefined.
      if (!std::isfinite(d) || d < static_cast<double>(min) || d >= -static_cast<double>(min)) {
        fail("the value for key \"" + std::string(key) + "\" does not fit the integer asked for");
        return 0;
      }
      v = static_cast<int64_t>(d);
    } else if ((*n)->kind() == Number::Kind::UInt) {
      fail("the value for key \"" + std::string(key) + "\" does not fit the integer asked for");
      return 0;
    } else {
      v = (*n)->longLongValue();
    }
    if (v < min || v > max) {
      fail("the value for key \"" + std::string(key) + "\" does not fit the integer asked for");
      return 0;
    }
    return v;
  }

  KeyedUnarchiver* owner = nullptr;
};

KeyedUnarchiver::KeyedUnarchiver() : impl_(std::make_unique<Impl>()) { impl_->owner = this; }
KeyedUnarchiver::~KeyedUnarchiver() = default;

bool KeyedUnarchiver::initForReadingWithData(std::span<const uint8_t> bytes) {
  Impl& m = *impl_;
  std::string reason;
  m.document = plistnode::parse(bytes, nullptr, &reason);
  auto refuse = [&](const std::string& why) {
    m.fail(why);
    logLine("NSKeyedUnarchiver: not a keyed archive: " + why);
    return false;
  };
  if (!m.document) return refuse(reason);
  plist_t root = m.document.get();
  if (plist_get_node_type(root) != PLIST_DICT) return refuse("the root is not a dictionary");
  plist_t archiver = plist_dict_get_item(root, "$archiver");
  uint64_t length = 0;
  const char* name =
      archiver && plist_get_node_type(archiver) == PLIST_STRING ? plist_get_string_ptr(archiver, &length) : nullptr;
  if (!name || std::string_view(name, length) != kArchiverName) return refuse("\"$archiver\" is not NSKeyedArchiver");
  plist_t version = plist_dict_get_item(root, "$version");
  uint64_t v = 0;
  if (!version || plist_get_node_type(version) != PLIST_UINT) return refuse("\"$version\" is missing");
  plist_get_uint_val(version, &v);
  if (v != kArchiveVersion) return refuse("\"$version\" is not 100000");
  plist_t top = plist_dict_get_item(root, "$top");
  if (!top || plist_get_node_type(top) != PLIST_DICT) return refuse("\"$top\" is not a dictionary");
  m.objects = plist_dict_get_item(root, "$objects");
  if (!m.objects || plist_get_node_type(m.objects) != PLIST_ARRAY) return refuse("\"$objects\" is not an array");
  m.objectCount = plist_array_get_size(m.objects);
  m.decoded.assign(m.objectCount, nullptr);
  m.state.assign(m.objectCount, 0);
  m.current.assign(1, top);
  m.ready = true;
  return true;
}

Id KeyedUnarchiver::decodeObjectForKey(std::string_view key) {
  plist_t node = impl_->entry(key);
  if (!node) return nullptr;
  return impl_->reference(node);
}

int KeyedUnarchiver::decodeIntForKey(std::string_view key) { return decodeInt32ForKey(key); }
int32_t KeyedUnarchiver::decodeInt32ForKey(std::string_view key) {
  return static_cast<int32_t>(
      impl_->integer(key, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}
int64_t KeyedUnarchiver::decodeInt64ForKey(std::string_view key) {
  return impl_->integer(key, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
}
int64_t KeyedUnarchiver::decodeIntegerForKey(std::string_view key) { return decodeInt64ForKey(key); }

bool KeyedUnarchiver::decodeBoolForKey(std::string_view key) {
  auto n = impl_->number(key);
  return n && (*n)->boolValue();
}

double KeyedUnarchiver::decodeDoubleForKey(std::string_view key) {
  auto n = impl_->number(key);
  return n ? (*n)->doubleValue() : 0.0;
}

bool KeyedUnarchiver::containsValueForKey(std::string_view key) { return impl_->entry(key) != nullptr; }

bool KeyedUnarchiver::failed() const { return impl_->failed; }
const std::string& KeyedUnarchiver::failureReason() const { return impl_->reason; }

Id KeyedUnarchiver::unarchiveObjectWithData(std::span<const uint8_t> bytes) {
  auto unarchiver = std::make_shared<KeyedUnarchiver>();
  if (!unarchiver->initForReadingWithData(bytes)) return nullptr;
  Id root = unarchiver->decodeObjectForKey("root");
  if (unarchiver->failed()) {
    logLine("NSKeyedUnarchiver: cannot read the archive: " + unarchiver->failureReason());
    return nullptr;
  }
  return root;
}

Id KeyedUnarchiver::unarchiveObjectWithData(const Ref<Data>& data) {
  if (!data) return nullptr;
  return unarchiveObjectWithData(std::span<const uint8_t>(data->bytes()));
}

Id KeyedUnarchiver::unarchiveObjectWithFile(const std::string& path) {
  std::string reason;
  auto bytes = readWholeFile(path, &reason);
  if (!bytes) return nullptr;
  return unarchiveObjectWithData(std::span<const uint8_t>(*bytes));
}

}  // namespace ns

RT_DEFINE_CLASS_PLAIN(ns::Coder)
RT_DEFINE_CLASS_PLAIN(ns::KeyedArchiver)
RT_DEFINE_CLASS_PLAIN(ns::KeyedUnarchiver)
