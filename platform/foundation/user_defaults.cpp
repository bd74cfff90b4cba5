#include "platform/foundation/user_defaults.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/file_util.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/plist_node.h"
#include "platform/foundation/sandbox.h"

namespace ns {

namespace {

constexpr mode_t kFileMode = 0600;

void logLine(const std::string& line) { dispatch::generalLog("NSUserDefaults: " + line); }

// Containers and data are mutable here, so the store keeps copies of its own
// and hands out copies: a caller changing a value it stored or read cannot
// change the defaults behind their back.
Id deepCopy(const Id& value) {
  if (auto* a = dynamic_cast<const Array*>(value.get())) {
    std::vector<Id> items;
    items.reserve(a->count());
    for (const Id& item : a->items()) items.push_back(deepCopy(item));
    return Array::make(std::move(items));
  }
  if (auto* d = dynamic_cast<const Dictionary*>(value.get())) {
    auto copy = Dictionary::make();
    for (const auto& e : d->entries()) copy->setObject(deepCopy(e.value), e.key);
    return copy;
  }
  if (auto* data = dynamic_cast<const Data*>(value.get())) return data->copy();
  return value;  // texts, numbers and dates do not change
}

bool isSafeFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

struct Standard {
  std::mutex mutex;
  Ref<UserDefaults> defaults;
};

Standard& standardState() {
  // Never destroyed: defaults may be written while the process exits.
  static auto* s = new Standard;
  return *s;
}

// A text or number equal to the one stored, of the same kind (a yes/no is
// not the number 0 or 1): storing it again would write the same file.
// Containers and data always count as changed.
bool sameScalar(const Id& stored, const Id& value) {
  if (auto a = as<String>(stored)) {
    auto b = as<String>(value);
    return b && a->isEqual(b.get());
  }
  if (auto a = as<Number>(stored)) {
    auto b = as<Number>(value);
    return b && a->kind() == b->kind() && a->isEqual(b.get());
  }
  return false;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string UserDefaults::standardPath() {
  std::string domain = Bundle::main()->bundleIdentifier().value_or("");
  if (!isSafeFileName(domain)) domain = program_invocation_short_name;
  if (!isSafeFileName(domain)) domain = "defaults";
  return Sandbox::preferences() + "/" + domain + ".plist";
}

Ref<UserDefaults> UserDefaults::standard() {
  Standard& s = standardState();
  std::lock_guard lock(s.mutex);
  if (!s.defaults) s.defaults = std::make_shared<UserDefaults>(standardPath());
  return s.defaults;
}

void UserDefaults::resetStandardForTesting() {
  Standard& s = standardState();
  std::lock_guard lock(s.mutex);
  s.defaults = nullptr;
}

UserDefaults::UserDefaults(std::string path) : path_(std::move(path)), values_(Dictionary::make()) { load(); }

void UserDefaults::load() {
  // Writes cut off by an earlier process left their temporaries beside the file.
  removeStaleTemporariesOnce(pathDeletingLastComponent(path_));
  std::string reason;
  auto bytes = readWholeFile(path_, &reason);
  if (!bytes) {
    if (exists(path_)) {
      // There is a file we cannot read: writing would replace it unseen.
      readOnly_ = true;
      logLine(reason + "; changes stay in memory");
    }
    return;
  }
  Ref<Error> error;
  auto dict = as<Dictionary>(
      PropertyListSerialization::propertyListWithData(std::span<const uint8_t>(*bytes), nullptr, &error));
  if (dict) {
    values_ = dict;
    return;
  }
  // Keep the unreadable file for inspection under a name not yet taken.
  std::string aside = path_ + ".corrupt";
  for (int n = 2; exists(aside) && n <= 100; ++n) aside = path_ + ".corrupt." + std::to_string(n);
  std::string why = error ? error->localizedDescription() : "the root is not a dictionary";
  if (!exists(aside) && ::rename(path_.c_str(), aside.c_str()) == 0) {
    logLine(path_ + " is not a property-list dictionary (" + why + "); kept as " + aside + ", starting empty");
  } else {
    readOnly_ = true;
    logLine(path_ + " is not a property-list dictionary (" + why + ") and could not be kept aside (" +
            std::strerror(errno) + "); changes stay in memory");
  }
}

bool UserDefaults::writeLocked() {
  if (readOnly_) {
    dirty_ = true;
    return false;
  }
  Ref<Error> error;
  if (!PropertyListSerialization::writeToFile(values_, path_, PropertyListFormat::Binary, kFileMode, &error)) {
    dirty_ = true;
    logLine("cannot write " + path_ + ": " + (error ? error->localizedDescription() : std::string("unknown error")));
    return false;
  }
  ++writes_;
  dirty_ = false;
  return true;
}

Id UserDefaults::objectForKey(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return deepCopy(values_->objectForKey(key));
}

Ref<String> UserDefaults::stringForKey(std::string_view key) const { return as<String>(objectForKey(key)); }

bool UserDefaults::boolForKey(std::string_view key) const {
  Id v = objectForKey(key);
  if (auto n = as<Number>(v)) return n->boolValue();
  if (auto s = as<String>(v)) return s->boolValue();
  return false;
}

int64_t UserDefaults::integerForKey(std::string_view key) const {
  Id v = objectForKey(key);
  if (auto n = as<Number>(v)) return n->longLongValue();
  if (auto s = as<String>(v)) return s->longLongValue();
  return 0;
}

double UserDefaults::doubleForKey(std::string_view key) const {
  Id v = objectForKey(key);
  if (auto n = as<Number>(v)) return n->doubleValue();
  if (auto s = as<String>(v)) return s->doubleValue();
  return 0.0;
}

bool UserDefaults::setObject(const Id& value, std::string_view key) {
  return setObjects({{std::string(key), value}});
}

bool UserDefaults::setObjects(const std::vector<std::pair<std::string, Id>>& values) {
  bool allStored = true;
  std::vector<std::pair<const std::string*, Id>> copies;
  copies.reserve(values.size());
  for (const auto& [key, value] : values) {
    if (!plistnode::isValidUtf8(key) || key.find('\0') != std::string::npos) {
      logLine("refused a key that is not valid UTF-8");
      allStored = false;
      continue;
    }
    if (value) {
      std::string reason;
      if (!plistnode::fromObject(value, &reason)) {
        // The platform raises here; the value may come from outside, so it
        // is refused instead.
        logLine("refused a value for key \"" + key + "\": " + reason);
        allStored = false;
        continue;
      }
    }
    copies.emplace_back(&key, value ? deepCopy(value) : nullptr);
  }
  std::lock_guard lock(mutex_);
  bool changed = false;
  for (auto& [key, copy] : copies) {
    Id stored = values_->objectForKey(*key);
    if (!copy) {
      if (!stored) continue;
      values_->removeObjectForKey(*key);
    } else {
      // Start-up stores the same flags on every launch; an unchanged value
      // that is already on disk needs no new file.
      if (!dirty_ && sameScalar(stored, copy)) continue;
      values_->setObject(std::move(copy), *key);
    }
    changed = true;
  }
  if (changed) writeLocked();
  return allStored;
}

uint64_t UserDefaults::writeCount() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

void UserDefaults::setBool(bool value, std::string_view key) { setObject(Number::fromBool(value), key); }
void UserDefaults::setInteger(int64_t value, std::string_view key) { setObject(Number::fromInt(value), key); }
void UserDefaults::setDouble(double value, std::string_view key) { setObject(Number::fromDouble(value), key); }

void UserDefaults::removeObjectForKey(std::string_view key) { setObjects({{std::string(key), nullptr}}); }

bool UserDefaults::synchronize() {
  std::lock_guard lock(mutex_);
  if (!dirty_) return true;
  return writeLocked();
}

Ref<Dictionary> UserDefaults::dictionaryRepresentation() const {
  std::lock_guard lock(mutex_);
  return as<Dictionary>(deepCopy(values_));
}

}  // namespace ns

RT_DEFINE_CLASS_PLAIN(ns::UserDefaults)
