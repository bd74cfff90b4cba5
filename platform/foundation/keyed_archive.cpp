#include "platform/foundation/keyed_archive.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <shared_mutex>
#include <unordered_map>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/bplist.h"
#include "platform/foundation/file_util.h"
#include "platform/foundation/plist_node.h"
#include "platform/foundation/utf8.h"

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
  }
  // A subclass of a class registered with its subclasses, by its runtime
  // name (outside the lock: the look-up may build the class's record, and
  // building it may be what registers the class it descends from).
  rt::Class* cls = rt::classNamed(name);
  if (!cls || cls->name() != name) return std::nullopt;
  return codableFor(*cls);
}

bool isValueObject(const rt::Object* o) {
  return dynamic_cast<const String*>(o) || dynamic_cast<const Number*>(o) || dynamic_cast<const Data*>(o) ||
         dynamic_cast<const Date*>(o) || dynamic_cast<const Array*>(o) || dynamic_cast<const Dictionary*>(o) ||
         dynamic_cast<const Null*>(o);
}

// Grows a table indexed by number so that it holds `index`, doubling at
// least, the new places holding `none`.
template <class T>
void growTo(std::vector<T>& table, size_t index, T none) {
  table.resize(std::max(index + 1, table.size() * 2), none);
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
  // The list being built; the archive's own objects are its objects.
  bplist::Writer writer;
  using Node = bplist::Writer::Ref;
  static constexpr Node kNoNode = UINT32_MAX;
  // "$objects": index = UID, the list object of each; UID 0 is "$null". A
  // container or codable object being encoded has kNoNode: met again inside
  // itself, it is a cycle.
  std::vector<Node> objects;
  // Objects already stored, by identity; every one is held, so that no
  // address is reused meanwhile.
  std::vector<Id> held;
  std::unordered_map<const rt::Object*, uint64_t> uidOf;
  // Texts and numbers by value, as neither can change: an equal one is the
  // same leaf of the list (the writer stores equal leaves once) and gets the
  // UID of that leaf, indexed by the leaf's number (kNoUid: none yet).
  static constexpr uint32_t kNoUid = UINT32_MAX;
  std::vector<uint32_t> uidOfLeaf;
  // The containers and codable objects being encoded, one inside another.
  size_t depth = 0;
  // The list's UID leaf of each UID, once made.
  std::vector<Node> uidLeaf;
  // Members of the containers being encoded, innermost last.
  std::vector<Node> scratch;
  std::unordered_map<const rt::Class*, uint64_t> classUid;
  // A dictionary being filled: "$top", or a codable object being encoded.
  struct Building {
    std::vector<Node> keys, values;
    void set(Node key, Node value) {
      // A key given again replaces its value, as in a dictionary.
      for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == key) {
          values[i] = value;
          return;
        }
      }
      keys.push_back(key);
      values.push_back(value);
    }
  };
  Building top;
  std::vector<Building*> current;
  Node classKey, keysKey, objectsKey, timeKey;
  // The outer dictionary's keys and fixed values, and the key "root".
  Node versionKey, archiverKey, topKey, objectListKey, version, archiverName, rootKey;
  bool finished = false;
  Ref<Data> data;

  Impl() { begin(); }

  // Forgets everything encoded, keeping the memory, and begins again.
  void clear() {
    writer.clear();
    objects.clear();
    held.clear();
    uidOf.clear();
    uidOfLeaf.clear();
    depth = 0;
    uidLeaf.clear();
    scratch.clear();
    classUid.clear();
    top = {};
    current.clear();
    finished = false;
    data.reset();
    begin();
  }

  // The objects every archive has, first.
  void begin() {
    objects.push_back(writer.string("$null"));
    classKey = writer.string("$class");
    keysKey = writer.string("NS.keys");
    objectsKey = writer.string("NS.objects");
    timeKey = writer.string("NS.time");
    versionKey = writer.string("$version");
    archiverKey = writer.string("$archiver");
    topKey = writer.string("$top");
    objectListKey = writer.string("$objects");
    version = writer.integer(kArchiveVersion);
    archiverName = writer.string(kArchiverName);
    rootKey = writer.string("root");
    current.push_back(&top);
  }

  // The whole list: the outer dictionary around "$top" and "$objects".
  std::vector<uint8_t> finishList(Node topDictionary) {
    std::span<const uint8_t> bytes = finishListInPlace(topDictionary);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  }
  // The same, in the writer's memory (bplist::Writer::finishInPlace).
  std::span<const uint8_t> finishListInPlace(Node topDictionary) {
    Node keys[] = {versionKey, archiverKey, topKey, objectListKey};
    Node values[] = {version, archiverName, topDictionary, writer.array(objects)};
    return writer.finishInPlace(writer.dictionary(keys, values));
  }

  void checkOpen() const {
    if (finished) rt::raise(rt::kInvalidArgumentException, "-[NSKeyedArchiver encode...]: archive already finished");
  }

  void put(std::string_view key, Node value) {
    checkOpen();
    std::string k = storedKey(key);
    if (!plistnode::isValidUtf8(k) || k.find('\0') != std::string::npos)
      rt::raise(rt::kInvalidArgumentException, "-[NSKeyedArchiver encode...]: key is not valid UTF-8");
    current.back()->set(writer.string(k), value);
  }

  uint64_t classDescription(const rt::Class& cls) {
    auto it = classUid.find(&cls);
    if (it != classUid.end()) return it->second;
    std::vector<Node> chain;
    for (const rt::Class* c = &cls; c; c = c->superclass()) chain.push_back(writer.string(c->name()));
    Node classes = writer.array(chain);
    Node keys[] = {writer.string("$classes"), writer.string("$classname")};
    Node values[] = {classes, writer.string(cls.name())};
    uint64_t uid = objects.size();
    objects.push_back(writer.dictionary(keys, values));
    classUid.emplace(&cls, uid);
    return uid;
  }

  Node classRef(const rt::Class& cls) { return uidNode(classDescription(cls)); }

  Node uidNode(uint64_t uid) {
    if (uid < uidLeaf.size() && uidLeaf[uid] != kNoNode) return uidLeaf[uid];
    Node node = writer.uid(uid);
    if (uid < (uint64_t{1} << 32)) {
      if (uid >= uidLeaf.size()) growTo(uidLeaf, static_cast<size_t>(uid), kNoNode);
      uidLeaf[uid] = node;
    }
    return node;
  }

  // The value classes are final: an object is one of them exactly when its
  // class is (compared once, not through a chain of casts per object).
  enum class Kind { Text, Number, Data, Date, Array, Dictionary, Null, Other };
  static Kind kindOf(const rt::Object& o) {
    static const struct {
      const rt::Class *text, *number, *data, *date, *array, *dictionary, *null;
    } classes{&String::classObject(), &Number::classObject(),     &Data::classObject(), &Date::classObject(),
              &Array::classObject(),  &Dictionary::classObject(), &Null::classObject()};
    const rt::Class* c = &o.getClass();
    if (c == classes.text) return Kind::Text;
    if (c == classes.number) return Kind::Number;
    if (c == classes.dictionary) return Kind::Dictionary;
    if (c == classes.data) return Kind::Data;
    if (c == classes.date) return Kind::Date;
    if (c == classes.array) return Kind::Array;
    if (c == classes.null) return Kind::Null;
    return Kind::Other;
  }

  Node textLeaf(const String& text) {
    const std::string& bytes = text.utf8();
    if (!utf8::isAscii(bytes) && !plistnode::isValidUtf8(bytes))
      rt::raise(rt::kInvalidArgumentException, "-[NSKeyedArchiver encodeObject:forKey:]: a text is not valid UTF-8");
    if (bytes.find('\0') != std::string::npos)
      rt::raise(rt::kInvalidArgumentException, "-[NSKeyedArchiver encodeObject:forKey:]: a text holds a NUL character");
    return writer.string(bytes);
  }

  Node numberLeaf(const Number& number) {
    switch (number.kind()) {
      case Number::Kind::Bool: return writer.boolean(number.boolValue());
      case Number::Kind::Double: return writer.real(number.doubleValue());
      case Number::Kind::Int: return writer.integer(number.longLongValue());
      case Number::Kind::UInt: return writer.unsignedInteger(number.unsignedLongLongValue());
    }
    return writer.integer(0);  // not reached
  }

  uint64_t reference(const Id& object, KeyedArchiver& self) {
    if (!object) return 0;
    const rt::Object& o = *object;
    const Kind kind = kindOf(o);
    if (kind == Kind::Text || kind == Kind::Number) {
      Node leaf =
          kind == Kind::Text ? textLeaf(static_cast<const String&>(o)) : numberLeaf(static_cast<const Number&>(o));
      if (leaf >= uidOfLeaf.size()) growTo(uidOfLeaf, static_cast<size_t>(leaf), kNoUid);
      if (uidOfLeaf[leaf] == kNoUid) {
        uidOfLeaf[leaf] = static_cast<uint32_t>(objects.size());
        objects.push_back(leaf);
      }
      return uidOfLeaf[leaf];
    }
    auto found = uidOf.find(&o);
    if (found != uidOf.end()) {
      if (objects[found->second] == kNoNode)
        rt::raise(rt::kInvalidArgumentException,
                  "-[NSKeyedArchiver encodeObject:forKey:]: " + rt::classNameOf(object) + " contains itself");
      return found->second;
    }
    const uint64_t uid = objects.size();
    if (kind == Kind::Data) {
      objects.push_back(writer.data(static_cast<const Data&>(o).bytes()));
    } else {
      if (depth >= kMaxObjectDepth)
        rt::raise(rt::kInvalidArgumentException, "-[NSKeyedArchiver encodeObject:forKey:]: nesting is too deep");
      objects.push_back(kNoNode);
      uidOf.emplace(&o, uid);
      held.push_back(object);
      struct Nest {
        size_t& depth;
        explicit Nest(size_t& d) : depth(d) { ++depth; }
        ~Nest() { --depth; }
      } nest(depth);
      objects[uid] = encodeValue(object, kind, self);
      return uid;
    }
    uidOf.emplace(&o, uid);
    held.push_back(object);
    return uid;
  }

  Node uidArray(const std::vector<Id>& items, KeyedArchiver& self) {
    const size_t base = scratch.size();
    for (const Id& item : items) scratch.push_back(uidNode(reference(item, self)));
    Node array = writer.array(std::span<const Node>(scratch.data() + base, scratch.size() - base));
    scratch.resize(base);
    return array;
  }

  // A container's or codable object's dictionary.
  Node encodeValue(const Id& object, Kind kind, KeyedArchiver& self) {
    switch (kind) {
      case Kind::Date: {
        Node keys[] = {classKey, timeKey};
        Node values[] = {classRef(Date::classObject()),
                         writer.real(static_cast<const Date&>(*object).timeIntervalSinceReferenceDate())};
        return writer.dictionary(keys, values);
      }
      case Kind::Array: {
        Node items = uidArray(static_cast<const Array&>(*object).items(), self);
        Node keys[] = {classKey, objectsKey};
        Node values[] = {classRef(Array::classObject()), items};
        return writer.dictionary(keys, values);
      }
      case Kind::Dictionary: {
        // Keys then values, as the platform numbers them, gathered on the
        // scratch stack (a member's own encoding uses it above them and
        // gives it back).
        const auto& dict = static_cast<const Dictionary&>(*object);
        const size_t base = scratch.size();
        for (const auto& e : dict.entries()) scratch.push_back(uidNode(reference(e.key, self)));
        for (const auto& e : dict.entries()) scratch.push_back(uidNode(reference(e.value, self)));
        std::span<const Node> uids(scratch.data() + base, scratch.size() - base);
        Node keyArray = writer.array(uids.first(dict.count()));
        Node valueArray = writer.array(uids.subspan(dict.count()));
        scratch.resize(base);
        Node keys[] = {classKey, keysKey, objectsKey};
        Node values[] = {classRef(Dictionary::classObject()), keyArray, valueArray};
        return writer.dictionary(keys, values);
      }
      case Kind::Null: {
        Node keys[] = {classKey};
        Node values[] = {classRef(Null::classObject())};
        return writer.dictionary(keys, values);
      }
      default:
        break;
    }

    rt::Class& cls = object->getClass();
    auto codable = codableFor(cls);
    if (!codable)
      rt::raise(rt::kInvalidArgumentException,
                "-[" + cls.name() +
                    " encodeWithCoder:]: unrecognized selector sent to instance (class not registered as codable)");
    Building fields;
    fields.set(classKey, classRef(cls));
    current.push_back(&fields);
    struct Pop {
      std::vector<Building*>& stack;
      ~Pop() { stack.pop_back(); }
    } pop{current};
    codable->encode(object, self);
    return writer.dictionary(fields.keys, fields.values);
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
  impl_->put(key, impl_->uidNode(uid));
}

void KeyedArchiver::encodeInt(int value, std::string_view key) { encodeInt64(value, key); }
void KeyedArchiver::encodeInt32(int32_t value, std::string_view key) { encodeInt64(value, key); }
void KeyedArchiver::encodeInteger(int64_t value, std::string_view key) { encodeInt64(value, key); }
void KeyedArchiver::encodeInt64(int64_t value, std::string_view key) {
  impl_->checkOpen();
  impl_->put(key, impl_->writer.integer(value));
}
void KeyedArchiver::encodeBool(bool value, std::string_view key) {
  impl_->checkOpen();
  impl_->put(key, impl_->writer.boolean(value));
}
void KeyedArchiver::encodeDouble(double value, std::string_view key) {
  impl_->checkOpen();
  impl_->put(key, impl_->writer.real(value));
}

void KeyedArchiver::finishEncoding() {
  if (impl_->finished) return;
  impl_->finished = true;
  impl_->data = Data::make(impl_->finishList(impl_->writer.dictionary(impl_->top.keys, impl_->top.values)));
  impl_->objects.clear();
  impl_->uidOfLeaf.clear();
  impl_->uidOf.clear();
  impl_->held.clear();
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
// Archiving one dictionary again and again.

struct DictionaryArchiver::State {
  using Node = KeyedArchiver::Impl::Node;

  // The coder handed to codable classes; its Impl holds every object
  // archived so far, numbered as written.
  std::shared_ptr<KeyedArchiver> coder = std::make_shared<KeyedArchiver>();
  KeyedArchiver::Impl& m = *coder->impl_;
  const Dictionary* root = nullptr;
  // The entries archived, in order: their key and value objects (held
  // here, so that an object freed meanwhile cannot pass for one of them by
  // its address), and the UID leaves that refer to them.
  std::vector<Id> keys, values;
  std::vector<Node> keyUids, valueUids;
  Node rootUid = 0, dictionaryClass = 0;
  // The number of objects before the last write's own (the lists and
  // dictionaries that refer to every entry), which stay in the writer until
  // the next archive, so that the bytes it answered stay valid; kNoWrite
  // when there are none.
  static constexpr size_t kNoWrite = SIZE_MAX;
  size_t beforeWrite = kNoWrite;

  // Forgets what was archived (keeping the memory, which the next archive
  // of about the same size needs again) and begins the archive of
  // `dictionary`.
  void start(const Ref<Dictionary>& dictionary) {
    m.clear();
    beforeWrite = kNoWrite;
    keys.clear();
    values.clear();
    keyUids.clear();
    valueUids.clear();
    root = dictionary.get();
    // UID 1 is the root, as in any archive, and stays "being encoded" while
    // entries are added, so that an entry holding it is refused as a cycle.
    m.objects.push_back(KeyedArchiver::Impl::kNoNode);
    m.held.push_back(dictionary);
    m.uidOf.emplace(root, 1);
    m.depth = 1;
    rootUid = m.uidNode(1);
    dictionaryClass = m.classRef(Dictionary::classObject());
  }

  // Whether `dictionary` is the root archived last, holding the entries
  // archived then, in their order, followed by any number of new ones.
  bool continues(const Dictionary& dictionary) const {
    if (&dictionary != root || dictionary.count() < keys.size()) return false;
    const auto& entries = dictionary.entries();
    for (size_t i = 0; i < keys.size(); ++i)
      if (entries[i].key != keys[i] || entries[i].value != values[i]) return false;
    return true;
  }

  // Archives an entry's key and value, their objects numbered after all
  // those archived before.
  void add(const Dictionary::Entry& entry) {
    Node key = m.uidNode(m.reference(entry.key, *coder));
    Node value = m.uidNode(m.reference(entry.value, *coder));
    keys.push_back(entry.key);
    values.push_back(entry.value);
    keyUids.push_back(key);
    valueUids.push_back(value);
  }

  // Drops the objects that the last write made to refer to every entry, so
  // that the next entries are numbered right after the last one.
  void undoWrite() {
    if (beforeWrite == kNoWrite) return;
    m.writer.truncate(beforeWrite);
    m.objects[1] = KeyedArchiver::Impl::kNoNode;
    beforeWrite = kNoWrite;
  }

  // The whole archive, in the writer's memory. The objects that refer to
  // every entry are made after all others; undoWrite drops them again.
  std::span<const uint8_t> write() {
    undoWrite();
    const size_t kept = m.writer.objectCount();
    Node keys[] = {m.classKey, m.keysKey, m.objectsKey};
    Node values[] = {dictionaryClass, m.writer.array(keyUids), m.writer.array(valueUids)};
    m.objects[1] = m.writer.dictionary(keys, values);
    Node topKeys[] = {m.rootKey};
    Node topValues[] = {rootUid};
    std::span<const uint8_t> bytes = m.finishListInPlace(m.writer.dictionary(topKeys, topValues));
    beforeWrite = kept;
    return bytes;
  }
};

DictionaryArchiver::DictionaryArchiver() = default;
DictionaryArchiver::~DictionaryArchiver() = default;

void DictionaryArchiver::reset() {
  state_.reset();
  lastReused_ = false;
}

void DictionaryArchiver::reserve(size_t objects, size_t leaves, size_t bytes) {
  if (!state_) state_ = std::make_unique<State>();
  state_->m.writer.reserve(objects, leaves, bytes);
  state_->m.objects.reserve(objects);
  state_->m.held.reserve(objects);
}

Ref<Data> DictionaryArchiver::archive(const Ref<Dictionary>& root) {
  if (!root) {
    reset();
    return KeyedArchiver::archivedDataWithRootObject(nullptr);
  }
  std::span<const uint8_t> bytes = archiveInPlace(root);
  return Data::make(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

std::span<const uint8_t> DictionaryArchiver::archiveInPlace(const Ref<Dictionary>& root) {
  if (!root) {
    reset();
    return {};
  }
  lastReused_ = state_ && state_->root && state_->continues(*root);
  try {
    if (!state_) state_ = std::make_unique<State>();
    if (lastReused_) {
      state_->undoWrite();
    } else {
      state_->start(root);
    }
    const auto& entries = root->entries();
    for (size_t i = state_->keys.size(); i < entries.size(); ++i) state_->add(entries[i]);
    return state_->write();
  } catch (...) {
    // Half an entry may have been archived: the next call starts afresh.
    reset();
    throw;
  }
}

// ---------------------------------------------------------------------------
// Unarchiving.

struct KeyedUnarchiver::Impl {
  using Object = bplist::Reader::Object;
  using Type = bplist::Reader::Type;

  // The binary form of an XML archive, made once when it is opened.
  std::vector<uint8_t> converted;
  bplist::Reader reader;
  Object objects;  // "$objects"
  uint64_t objectCount = 0;
  std::vector<uint64_t> current;  // "$top", or the object being decoded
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

  std::optional<uint64_t> entry(std::string_view key) {
    if (failed || current.empty()) return std::nullopt;
    return reader.valueForKey(reader.object(current.back()), storedKey(key));
  }

  // A UID, or the dictionary {"CF$UID": n} that stands for one in XML.
  bool uidValue(uint64_t node, uint64_t* value) const {
    Object o = reader.object(node);
    if (auto uid = reader.uid(o)) {
      *value = *uid;
      return true;
    }
    if (o.type == Type::Dict && o.count == 1) {
      auto inner = reader.valueForKey(o, "CF$UID");
      auto n = inner ? reader.integer(reader.object(*inner)) : std::nullopt;
      if (n) {
        *value = *n;
        return true;
      }
    }
    return false;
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
    Id result = build(reader.member(objects, uid));
    --depth;
    if (failed) return nullptr;
    state[uid] = 2;
    decoded[uid] = result;
    return result;
  }

  Id reference(uint64_t node) {
    uint64_t uid = 0;
    if (!uidValue(node, &uid)) {
      fail("an object reference is not a UID");
      return nullptr;
    }
    return object(uid);
  }

  // The objects of an array of UIDs; nil entries refused (containers never
  // hold nil).
  std::optional<std::vector<Id>> references(std::optional<uint64_t> node, const char* what) {
    Object array = node ? reader.object(*node) : Object{};
    if (array.type != Type::Array) {
      fail(std::string(what) + " is not an array");
      return std::nullopt;
    }
    std::vector<Id> out;
    out.reserve(static_cast<size_t>(std::min<uint64_t>(array.count, 1 << 20)));
    for (uint64_t i = 0; i < array.count; ++i) {
      auto member = reader.member(array, i);
      if (!member) {
        fail(std::string(what) + " refers outside the archive");
        return std::nullopt;
      }
      Id item = reference(*member);
      if (failed) return std::nullopt;
      if (!item) {
        fail(std::string(what) + " holds nil");
        return std::nullopt;
      }
      out.push_back(std::move(item));
    }
    return out;
  }

  // A number: booleans, integers (a 16-byte one unsigned, an 8-byte one
  // signed) and reals; nil for anything else.
  Id number(const Object& o) const {
    if (o.type == Type::Bool) return Number::fromBool(o.boolValue);
    if (o.type == Type::Real) return Number::fromDouble(*reader.real(o));
    bool sixteen = false;
    auto n = reader.integer(o, &sixteen);
    if (!n) return nullptr;
    if (sixteen && *n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return Number::fromUInt(*n);
    return Number::fromInt(static_cast<int64_t>(*n));
  }

  // A leaf as a value object; nil for what no value object holds (a text
  // that is no valid UTF-8 or holds NUL, a date that is not finite).
  Id leaf(const Object& o) const {
    switch (o.type) {
      case Type::Bool:
      case Type::Int:
      case Type::Real:
        return number(o);
      case Type::Ascii:
      case Type::Utf16: {
        auto text = reader.text(o);
        if (!text || !plistnode::isValidUtf8(*text) || text->find('\0') != std::string::npos) return nullptr;
        return String::make(std::move(*text));
      }
      case Type::Data: {
        auto bytes = reader.data(o);
        return Data::make(std::vector<uint8_t>(bytes.begin(), bytes.end()));
      }
      case Type::Date: {
        double t = *reader.real(o);
        if (!std::isfinite(t)) return nullptr;
        return Date::fromReference(t);
      }
      default:
        return nullptr;
    }
  }

  Id build(std::optional<uint64_t> nodeNumber) {
    Object node = nodeNumber ? reader.object(*nodeNumber) : Object{};
    if (!nodeNumber || node.type == Type::Invalid) {
      fail("a missing or malformed object");
      return nullptr;
    }
    if (node.type != Type::Dict) {
      if (node.type == Type::Array || node.type == Type::Uid || node.type == Type::Set) {
        fail("an object entry of an unexpected kind");
        return nullptr;
      }
      Id value = leaf(node);
      if (!value) fail("a text that is not valid UTF-8 or holds NUL, or a malformed value");
      return value;
    }
    uint64_t classUid = 0;
    auto classNode = reader.valueForKey(node, "$class");
    if (!classNode || !uidValue(*classNode, &classUid)) {
      fail("an object without \"$class\"");
      return nullptr;
    }
    if (classUid == 0 || classUid >= objectCount) {
      fail("a \"$class\" UID out of range");
      return nullptr;
    }
    auto descriptionNode = reader.member(objects, classUid);
    Object description = descriptionNode ? reader.object(*descriptionNode) : Object{};
    auto nameNode = reader.valueForKey(description, "$classname");
    auto nameText = nameNode ? reader.text(reader.object(*nameNode)) : std::nullopt;
    if (!nameText) {
      fail("a class description without \"$classname\"");
      return nullptr;
    }
    const std::string& name = *nameText;

    if (name == "NSArray" || name == "NSMutableArray") {
      auto items = references(reader.valueForKey(node, "NS.objects"), "NS.objects");
      if (!items) return nullptr;
      return Array::make(std::move(*items));
    }
    if (name == "NSDictionary" || name == "NSMutableDictionary") {
      auto keys = references(reader.valueForKey(node, "NS.keys"), "NS.keys");
      if (!keys) return nullptr;
      auto values = references(reader.valueForKey(node, "NS.objects"), "NS.objects");
      if (!values) return nullptr;
      if (keys->size() != values->size()) {
        fail("NS.keys and NS.objects differ in length");
        return nullptr;
      }
      auto dict = Dictionary::make();
      dict->reserve(keys->size());
      for (size_t i = 0; i < keys->size(); ++i) dict->setObject((*values)[i], (*keys)[i]);
      return dict;
    }
    if (name == "NSDate") {
      auto t = reader.valueForKey(node, "NS.time");
      auto n = as<Number>(t ? number(reader.object(*t)) : nullptr);
      if (!n || n->isBool()) {
        fail("NSDate without a numeric NS.time");
        return nullptr;
      }
      // As the binary property-list reader refuses such dates: no date is
      // NaN or infinite, and a NaN date would not find itself in a
      // dictionary.
      if (!std::isfinite(n->doubleValue())) {
        fail("NSDate with an NS.time that is not finite");
        return nullptr;
      }
      return Date::fromReference(n->doubleValue());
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
    current.push_back(*nodeNumber);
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
    auto node = entry(key);
    if (!node) return std::nullopt;
    auto n = as<Number>(number(reader.object(*node)));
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
  using Type = bplist::Reader::Type;
  auto refuse = [&](const std::string& why) {
    m.fail(why);
    logLine("NSKeyedUnarchiver: not a keyed archive: " + why);
    return false;
  };
  std::string reason;
  constexpr std::string_view kBinary = "bplist00";
  if (bytes.size() < kBinary.size() || std::memcmp(bytes.data(), kBinary.data(), kBinary.size()) != 0) {
    // The XML form (or nothing readable): read with the property-list
    // library, then as its binary form.
    bool binary = false;
    plistnode::Owned document = plistnode::parse(bytes, &binary, &reason);
    if (!document) return refuse(reason);
    auto converted = plistnode::serialize(document.get(), true);
    if (!converted) return refuse("the property list could not be read");
    m.converted = std::move(*converted);
    bytes = m.converted;
  }
  if (!m.reader.open(bytes, &reason)) return refuse(reason);
  auto root = m.reader.object(m.reader.topObject());
  if (root.type != Type::Dict) return refuse("the root is not a dictionary");
  auto archiver = m.reader.valueForKey(root, "$archiver");
  auto name = archiver ? m.reader.text(m.reader.object(*archiver)) : std::nullopt;
  if (!name || *name != kArchiverName) return refuse("\"$archiver\" is not NSKeyedArchiver");
  auto version = m.reader.valueForKey(root, "$version");
  auto v = version ? m.reader.integer(m.reader.object(*version)) : std::nullopt;
  if (!v) return refuse("\"$version\" is missing");
  if (*v != kArchiveVersion) return refuse("\"$version\" is not 100000");
  auto top = m.reader.valueForKey(root, "$top");
  if (!top || m.reader.object(*top).type != Type::Dict) return refuse("\"$top\" is not a dictionary");
  auto objects = m.reader.valueForKey(root, "$objects");
  m.objects = objects ? m.reader.object(*objects) : bplist::Reader::Object{};
  if (m.objects.type != Type::Array) return refuse("\"$objects\" is not an array");
  // Its count is bounded by the bytes: each member takes a reference's room.
  m.objectCount = m.objects.count;
  m.decoded.assign(static_cast<size_t>(m.objectCount), nullptr);
  m.state.assign(static_cast<size_t>(m.objectCount), 0);
  m.current.assign(1, *top);
  m.ready = true;
  return true;
}

Id KeyedUnarchiver::decodeObjectForKey(std::string_view key) {
  auto node = impl_->entry(key);
  if (!node) return nullptr;
  return impl_->reference(*node);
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

bool KeyedUnarchiver::containsValueForKey(std::string_view key) { return impl_->entry(key).has_value(); }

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
