/*
 * Keeps generic-password items keyed by service and account, in a file or in memory. The file
 * store takes its mutex on every call, rereads the whole property list into a map, and writes the
 * whole map back as a binary list with mode 0600 when something changed. The process-wide store is
 * made lazily behind a second mutex and can be replaced for tests. A present but unreadable file
 * makes every call fail, and a malformed file is renamed aside so the store starts empty.
 */
#include "platform/foundation/keychain.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/file_util.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/sandbox.h"
#include "platform/foundation/value.h"

namespace ns {

namespace {

// The platform's attribute names for a generic-password item.
constexpr const char* kClassKey = "class";
constexpr const char* kGenericPassword = "genp";
constexpr const char* kServiceKey = "svce";
constexpr const char* kAccountKey = "acct";
constexpr const char* kValueKey = "v_Data";
constexpr const char* kItemsKey = "items";

// Only paths and reasons are logged, never an item's password.
void logLine(const std::string& line) { dispatch::generalLog("Keychain: " + line); }

struct Shared {
  std::mutex mutex;
  std::shared_ptr<KeychainStore> store;
};

Shared& sharedState() {
  // Never destroyed, so its mutex and store stay valid even while other statics are torn down at
  // exit.
  static auto* s = new Shared;
  return *s;
}

std::string directoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  // A bare name gives "." and "/a/b.plist" gives "/a".
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool exists(const std::string& path) {
  struct stat st {};
  // lstat, so a dangling symbolic link still counts as existing and is not replaced.
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::shared_ptr<KeychainStore> KeychainStore::shared() {
  Shared& s = sharedState();
  std::lock_guard lock(s.mutex);
  // Made on the first call; after setSharedForTesting(nullptr) the next call makes a new file
  // store at the default path.
  if (!s.store) s.store = std::make_shared<FileKeychainStore>(FileKeychainStore::defaultPath());
  return s.store;
}

void KeychainStore::setSharedForTesting(std::shared_ptr<KeychainStore> store) {
  Shared& s = sharedState();
  std::lock_guard lock(s.mutex);
  s.store = std::move(store);
}

// ---------------------------------------------------------------------------

std::string FileKeychainStore::defaultPath() { return Sandbox::library() + "/Keychains/keychain.plist"; }

FileKeychainStore::FileKeychainStore(std::string path) : path_(std::move(path)) {}

std::optional<FileKeychainStore::Items> FileKeychainStore::readLocked() {
  Items items;
  std::string reason;
  auto bytes = readWholeFile(path_, &reason);
  if (!bytes) {
    // A missing file means no keychain yet, so the map is empty and the first store creates the
    // file; any other read failure returns nullopt so a later write cannot overwrite a file that
    // was never read.
    if (!exists(path_)) return items;
    logLine("cannot read " + path_ + ": " + reason);
    return std::nullopt;
  }
  bool wellFormed = false;
  // The file counts as well formed only with a root dictionary holding an "items" array; an empty
  // array is well formed, but one bad entry rejects the whole file.
  if (auto root = as<Dictionary>(PropertyListSerialization::propertyListWithData(std::span<const uint8_t>(*bytes)))) {
    if (auto list = as<Array>(root->objectForKey(kItemsKey))) {
      wellFormed = true;
      for (const Id& entry : list->items()) {
        auto item = as<Dictionary>(entry);
        auto cls = item ? textOf(item->objectForKey(kClassKey)) : std::nullopt;
        auto service = item ? textOf(item->objectForKey(kServiceKey)) : std::nullopt;
        auto account = item ? textOf(item->objectForKey(kAccountKey)) : std::nullopt;
        auto value = item ? as<Data>(item->objectForKey(kValueKey)) : nullptr;
        if (!cls || *cls != kGenericPassword || !service || !account || !value) {
          wellFormed = false;
          break;
        }
        // If two entries share a service and account, the later one's password is kept.
        items[{*service, *account}] = std::string(value->view());
      }
    }
  }
  if (wellFormed) return items;
  // Kept for inspection, never overwritten; the store starts empty.
  std::string aside = path_ + ".corrupt";
  // Tries ".corrupt", then ".corrupt.2" up to ".corrupt.100"; if all of them exist, no rename is
  // tried.
  for (int n = 2; exists(aside) && n <= 100; ++n) aside = path_ + ".corrupt." + std::to_string(n);
  if (!exists(aside) && ::rename(path_.c_str(), aside.c_str()) == 0) {
    logLine(path_ + " is not a keychain file; kept as " + aside + ", starting empty");
    return Items{};
  }
  // Nullopt makes store and delete fail and copy find nothing, and the file stays untouched.
  logLine(path_ + " is not a keychain file and could not be kept aside; refusing changes");
  return std::nullopt;
}

bool FileKeychainStore::writeLocked(const Items& items) {
  auto list = Array::make();
  for (const auto& [key, password] : items) {
    auto item = Dictionary::make();
    item->setObject(str(kGenericPassword), kClassKey);
    item->setObject(str(key.first), kServiceKey);
    item->setObject(str(key.second), kAccountKey);
    item->setObject(Data::fromString(password), kValueKey);
    list->addObject(item);
  }
  auto root = Dictionary::make();
  root->setObject(list, kItemsKey);
  std::string dir = directoryOf(path_);
  // The directory is created before writing, with mode 0700 requested.
  if (!createDirectories(dir, 0700)) {
    logLine("cannot create " + dir);
    return false;
  }
  Ref<Error> error;
  if (!PropertyListSerialization::writeToFile(root, path_, PropertyListFormat::Binary, 0600, &error)) {
    logLine("cannot write " + path_ + ": " + (error ? error->localizedDescription() : std::string("unknown error")));
    return false;
  }
  return true;
}

std::optional<std::string> FileKeychainStore::copyPassword(const std::string& service, const std::string& account) {
  std::lock_guard lock(mutex_);
  auto items = readLocked();
  if (!items) return std::nullopt;
  auto it = items->find({service, account});
  if (it == items->end()) return std::nullopt;
  return it->second;
}

bool FileKeychainStore::storePassword(const std::string& service, const std::string& account,
                                      const std::string& password) {
  std::lock_guard lock(mutex_);
  auto items = readLocked();
  if (!items) return false;
  (*items)[{service, account}] = password;
  return writeLocked(*items);
}

bool FileKeychainStore::deletePassword(const std::string& service, const std::string& account) {
  std::lock_guard lock(mutex_);
  auto items = readLocked();
  if (!items) return false;
  // Deleting an item that is not there succeeds without rewriting the file.
  if (items->erase({service, account}) == 0) return true;
  return writeLocked(*items);
}

// ---------------------------------------------------------------------------

std::optional<std::string> MemoryKeychainStore::copyPassword(const std::string& service, const std::string& account) {
  std::lock_guard lock(mutex_);
  auto it = items_.find({service, account});
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

bool MemoryKeychainStore::storePassword(const std::string& service, const std::string& account,
                                        const std::string& password) {
  std::lock_guard lock(mutex_);
  // Only stores fail this way; delete still succeeds.
  if (failsStores_) return false;
  items_[{service, account}] = password;
  return true;
}

bool MemoryKeychainStore::deletePassword(const std::string& service, const std::string& account) {
  std::lock_guard lock(mutex_);
  // Answers true even when nothing was removed, as the file store does for a missing item.
  items_.erase({service, account});
  return true;
}

void MemoryKeychainStore::setFailsStores(bool fails) {
  std::lock_guard lock(mutex_);
  failsStores_ = fails;
}

}  // namespace ns
