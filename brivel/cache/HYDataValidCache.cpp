/*
 * Implements the expiring store around an in-memory index dictionary, loaded from the index file
 * at construction and at a user change. The index maps each key to an entry holding isFile,
 * expires and, for an inline value, the value. Every change edits that dictionary under the
 * recursive lock and then calls updateCfg to rewrite the index file, and a value file is removed
 * only after that write succeeds. Every path comes from cacheDirectory, which fixes the directory
 * on first use and creates it when missing. Stray value files are found by comparing the directory
 * listing with the names the file entries produce.
 */
#include "brivel/cache/HYDataValidCache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "brivel/cache/HYCacheFiles.h"
#include "brivel/coding/HYStringExtension.h"
#include "brivel/log/HYLogger.h"
#include "platform/foundation/bplist.h"
#include "platform/foundation/file_util.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/sandbox.h"

namespace {

// Files of the store hold cached answers of the user's pages: readable by
// the user alone.
constexpr mode_t kFileMode = 0600;

// A slash is added only when missing: joined("d/", "x") and joined("d", "x") both give "d/x", and
// an empty dir gives "/x".
std::string joined(const std::string& dir, const std::string& name) {
  return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

void createDirectory(const std::string& path) {
  // The sweep of earlier temporaries runs only when the path is a directory afterwards.
  if (hycache::createCacheDirectory(path)) hycache::sweepStaleTemporariesOnce(path);
}

// Atomic, mode 0600, not flushed to the disk (see the header).
bool writeStoreFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
  return ns::writeFileAtomically(path, bytes, kFileMode, error, ns::FileSync::Unsynced);
}

std::string withUser(std::string dir, const std::optional<std::string>& user) {
  // A nil or empty user leaves the directory as it is. Otherwise "dir" with user "u" becomes
  // "dir/u/", and joined then adds no second slash.
  if (user && !user->empty()) dir += "/" + *user + "/";
  return dir;
}

rt::Ref<ns::Dictionary> entryOf(const rt::Ref<ns::Dictionary>& index, const std::string& key) {
  return index ? ns::as<ns::Dictionary>(index->objectForKey(key)) : nullptr;
}

bool isFileEntry(const rt::Ref<ns::Dictionary>& entry) {
  auto flag = entry ? ns::as<ns::Number>(entry->objectForKey(HYDataValidCache::kIsFileKey)) : nullptr;
  return flag && flag->boolValue();
}

// A value file's name: the decimal text of a 64-bit hash.
bool isValueFileName(std::string_view name) {
  // At most 20 digits, the length of the largest 64-bit unsigned number. Any other name in the
  // directory, the index file included, is never taken for a value file.
  return !name.empty() && name.size() <= 20 &&
         std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An entry without a readable expiry counts as expired at the epoch.
double expiresOf(const rt::Ref<ns::Dictionary>& entry) {
  auto expires = entry ? ns::as<ns::Number>(entry->objectForKey(HYDataValidCache::kExpiresKey)) : nullptr;
  return expires ? expires->doubleValue() : 0;
}

}  // namespace

HYDataValidCache::HYDataValidCache() : HYDataValidCache(Key(), std::nullopt) {}

HYDataValidCache::HYDataValidCache(Key, std::optional<std::string> cacheUser) : m_strCacheUser(std::move(cacheUser)) {
  // The index is loaded before the sweep, because the sweep needs it to know which value files are
  // still named.
  m_dicCache = loadCfg();
  removeUnindexedValueFiles();
}

rt::Ref<HYDataValidCache> HYDataValidCache::initWithCacheUser(const std::optional<std::string>& cacheUser) {
  if (!isValidCacheUser(cacheUser)) {
    // Only a present name can be refused, because nil passes the check.
    HYLogF("cache user refused: %s", HYLogger::pageText(ns::str(*cacheUser)));
    return nullptr;
  }
  return std::make_shared<HYDataValidCache>(Key(), cacheUser);
}

namespace {
std::mutex& defaultCacheLock() {
  // The lock and the slot are allocated once and never deleted, so they are still alive for calls
  // made during static destruction.
  static auto* lock = new std::mutex;
  return *lock;
}
rt::Ref<HYDataValidCache>& defaultCacheSlot() {
  static auto* slot = new rt::Ref<HYDataValidCache>;
  return *slot;
}
}  // namespace

rt::Ref<HYDataValidCache> HYDataValidCache::defaultCache() {
  std::lock_guard lock(defaultCacheLock());
  auto& slot = defaultCacheSlot();
  // The store is made under the lock, so threads racing on first use share one store.
  if (!slot) slot = std::make_shared<HYDataValidCache>();
  return slot;
}

void HYDataValidCache::resetDefaultCacheForTesting() {
  std::lock_guard lock(defaultCacheLock());
  defaultCacheSlot().reset();
}

bool HYDataValidCache::isValidCacheUser(const std::optional<std::string>& cacheUser) {
  if (!cacheUser) return true;
  const std::string& name = *cacheUser;
  // Examples: "u1" and "" pass; ".", "a/b", "x..y" and a name with a NUL are refused. The ".."
  // test already covers ".." itself.
  return name != "." && name.find('/') == std::string::npos && name.find("..") == std::string::npos &&
         name.find('\0') == std::string::npos;
}

double HYDataValidCache::now() { return ns::Date::now()->timeIntervalSince1970(); }

// ---------------------------------------------------------------------------
// Directory and files

std::string HYDataValidCache::cacheDirectory() {
  std::lock_guard lock(m_lock);
  // Only the first call computes the path. Every call then checks it and creates it when missing,
  // so a directory removed in the meantime comes back.
  if (!m_strCacheDirectory) m_strCacheDirectory = withUser(ns::Sandbox::library() + "/Private Documents/Data Cache", m_strCacheUser);
  createDirectory(*m_strCacheDirectory);
  return *m_strCacheDirectory;
}

void HYDataValidCache::setCacheDirectory(const std::optional<std::string>& path) { setCacheDirectory(path, std::nullopt); }

void HYDataValidCache::setCacheDirectory(const std::optional<std::string>& path,
                                         const std::optional<std::string>& cacheUser) {
  std::lock_guard lock(m_lock);
  if (!path || path->empty()) return;
  if (!isValidCacheUser(cacheUser)) {
    HYLogF("cache user refused: %s", HYLogger::pageText(ns::str(*cacheUser)));
    return;
  }
  // A nil or empty user keeps the current user name, while the directory becomes the path alone.
  if (cacheUser && !cacheUser->empty()) m_strCacheUser = cacheUser;
  m_strCacheDirectory = withUser(*path, cacheUser);
  createDirectory(*m_strCacheDirectory);
}

std::string HYDataValidCache::cacheFileNameWithKey(const std::string& key) {
  // Every path goes through cacheDirectory, so asking for a file name also takes the lock and
  // makes sure the directory exists.
  return joined(cacheDirectory(), HYExtension::hashMD5String(key));
}

std::string HYDataValidCache::getCfgPath() { return joined(cacheDirectory(), kCfgFileName); }

bool HYDataValidCache::updateCfg() {
  std::lock_guard lock(m_lock);
  if (!m_dicCache) return false;
  if (m_beforeIndexWrite) m_beforeIndexWrite();
  // Written from the archiver's own memory: no new buffer of the whole
  // index at each write.
  std::span<const uint8_t> bytes = m_indexArchiver.archiveInPlace(m_dicCache);
  // An empty archive counts as a failed write and leaves the file as it was.
  if (bytes.empty()) return false;
  std::string path = getCfgPath(), error;
  if (ns::writeFileAtomically(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                              kFileMode, &error, ns::FileSync::Unsynced))
    return true;
  HYLogF("index not written: %@", error);
  return false;
}

rt::Ref<ns::Dictionary> HYDataValidCache::loadCfg() {
  std::lock_guard lock(m_lock);
  std::string path = getCfgPath();
  int errorNumber = 0;
  auto bytes = ns::readWholeFile(path, nullptr, &errorNumber);
  if (!bytes) {
    // A missing file is the normal first start and is not logged; any other read error is logged.
    if (errorNumber != ENOENT) HYLogF("index %@ not read (%d); the store starts empty", path, errorNumber);
    return ns::Dictionary::make();
  }
  auto index = ns::as<ns::Dictionary>(ns::KeyedUnarchiver::unarchiveObjectWithData(*bytes));
  if (!index) {
    HYLogF("index %@ is not a cache index; the store starts empty", path);
    return ns::Dictionary::make();
  }
  // The next write encodes this index again, in about as many objects and
  // bytes, and a few more for the entries to come: the archiver takes its
  // memory for them at once rather than piece by piece as it grows.
  ns::bplist::Reader archive;
  if (archive.open(*bytes, nullptr)) {
    // Every object that is not a container counts as a leaf. Example: an index of 800 objects and
    // 16000 bytes reserves 800 + 100 + 64 = 964 object slots and 16000 + 2000 + 4096 = 22096
    // bytes.
    const auto objects = static_cast<size_t>(archive.objectCount());
    size_t leaves = 0;
    for (size_t i = 0; i < objects; ++i) {
      auto type = archive.object(i).type;
      leaves += type != ns::bplist::Reader::Type::Array && type != ns::bplist::Reader::Type::Dict &&
                type != ns::bplist::Reader::Type::Set;
    }
    auto more = [](size_t n) { return n + n / 8 + 64; };
    m_indexArchiver.reserve(more(objects), more(leaves), bytes->size() + bytes->size() / 8 + 4096);
  }
  // Entries that are not maps would read as nothing; they are left out.
  auto loaded = ns::Dictionary::make();
  for (const auto& [key, entry] : index->entries()) {
    // Keys that are not texts are dropped as well.
    if (ns::as<ns::String>(key) && ns::as<ns::Dictionary>(entry)) loaded->setObject(entry, key);
  }
  return loaded;
}

rt::Ref<ns::Data> HYDataValidCache::dataForKey(const std::string& key) {
  auto bytes = ns::readWholeFile(cacheFileNameWithKey(key));
  return bytes ? ns::Data::make(std::move(*bytes)) : nullptr;
}

void HYDataValidCache::saveData(const rt::Ref<ns::Data>& data, const std::string& key) {
  std::lock_guard lock(m_lock);
  if (!data) {
    // Nil data removes the entry and its file through deleteCache; the recursive lock lets
    // deleteCache take the lock again.
    deleteCache(key);
    return;
  }
  std::string error;
  // Only the value file changes and the index is not written, so getCache reads this file only for
  // a key whose entry is marked as a file.
  if (!writeStoreFile(cacheFileNameWithKey(key), data->bytes(), &error)) HYLogF("value file not written: %@", error);
}

rt::Ref<ns::Data> HYDataValidCache::serialize(const rt::Id& object) {
  return ns::KeyedArchiver::archivedDataWithRootObject(object);
}

rt::Id HYDataValidCache::unserialize(const rt::Ref<ns::Data>& data) {
  return data ? ns::KeyedUnarchiver::unarchiveObjectWithData(data) : nullptr;
}

rt::Id HYDataValidCache::objectForKey(const std::string& key) { return unserialize(dataForKey(key)); }

void HYDataValidCache::saveObject(const rt::Id& object, const std::string& key) {
  std::lock_guard lock(m_lock);
  if (!object) {
    deleteCache(key);
    return;
  }
  saveData(serialize(object), key);
}

bool HYDataValidCache::writeValueFile(const rt::Id& value, const std::string& key) {
  rt::Ref<ns::Data> bytes = serialize(value);
  std::string error;
  if (writeStoreFile(cacheFileNameWithKey(key), bytes->bytes(), &error)) return true;
  HYLogF("value file not written: %@", error);
  return false;
}

void HYDataValidCache::removeValueFile(const std::string& key) {
  std::error_code ec;
  // A missing file is not an error here; the error code is ignored.
  std::filesystem::remove(cacheFileNameWithKey(key), ec);
}

void HYDataValidCache::removeUnindexedValueFiles() {
  std::lock_guard lock(m_lock);
  if (!m_dicCache) return;
  std::unordered_set<std::string> named;
  for (const auto& [key, value] : m_dicCache->entries()) {
    auto text = ns::as<ns::String>(key);
    // The set holds the file names the entries would use, made by the same hash that
    // cacheFileNameWithKey uses.
    if (text && isFileEntry(ns::as<ns::Dictionary>(value))) named.insert(HYExtension::hashMD5String(text->utf8()));
  }
  // cacheDirectory also creates the directory; if opendir still fails, the sweep does nothing.
  DIR* dir = ::opendir(cacheDirectory().c_str());
  if (!dir) return;
  while (struct dirent* item = ::readdir(dir)) {
    std::string_view name = item->d_name;
    if (!isValueFileName(name) || named.contains(std::string(name))) continue;
    struct stat st {};
    // Symbolic links are not followed, and only regular files can be removed.
    if (::fstatat(::dirfd(dir), item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    // A file of this process's own is left alone, whatever names it.
    if (ns::changedBeforeThisProcess(st)) ::unlinkat(::dirfd(dir), item->d_name, 0);
  }
  ::closedir(dir);
}

// ---------------------------------------------------------------------------
// Entries

bool HYDataValidCache::keepsInFile(const rt::Id& value) {
  // Example: a text of 1024 code units stays inline and one of 1025 goes to a file. Other values,
  // numbers included, stay inline unless they are dictionaries or arrays.
  if (auto text = ns::as<ns::String>(value)) return text->length() > kInlineLimit;
  if (auto data = ns::as<ns::Data>(value)) return data->length() > kInlineLimit;
  return ns::as<ns::Dictionary>(value) || ns::as<ns::Array>(value);
}

bool HYDataValidCache::setCache(const std::string& key, const rt::Id& value, double seconds, bool valueCacheInFile) {
  // Checked first, so that a value that cannot be stored changes nothing.
  if (value && !ns::KeyedArchiver::isArchivable(value))
    rt::raise(rt::kInvalidArgumentException, "the value cannot be archived");
  std::lock_guard lock(m_lock);
  if (!m_dicCache) m_dicCache = ns::Dictionary::make();
  // This is read before the entry is replaced, to learn whether an old value file may have to go.
  const bool hadFile = isFileEntry(entryOf(m_dicCache, key));

  auto entry = ns::Dictionary::make();
  entry->setObject(ns::boolean(valueCacheInFile), kIsFileKey);
  entry->setObject(ns::num(now() + seconds), kExpiresKey);
  bool dropsFile = hadFile;
  // A nil value stores an entry without a value, so getCache answers nil until the entry expires.
  // Any old file is still removed after the index write.
  if (valueCacheInFile && value) {
    // The new file replaces the old one in one step; when it cannot be
    // written the old entry stays as it was.
    if (!writeValueFile(value, key)) return false;
    // The new file has the same name as the old one and has just replaced it, so nothing is left
    // to remove.
    dropsFile = false;
  } else if (value) {
    entry->setObject(value, kValueKey);
  }
  m_dicCache->setObject(entry, key);
  // Not on disk: the entry reads back in this process only, and is gone
  // after a restart.
  if (!updateCfg()) return false;
  // The old file goes only once the index on disk no longer names it.
  if (dropsFile) removeValueFile(key);
  return true;
}

bool HYDataValidCache::setCache(const std::string& key, const rt::Id& value, double seconds) {
  return setCache(key, value, seconds, false);
}

bool HYDataValidCache::setCacheAuto(const std::string& key, const rt::Id& value, double seconds) {
  return setCache(key, value, seconds, keepsInFile(value));
}

// Example: with now at 1000, an expiry of 999.5 is out of time and 1000 itself is not.
bool HYDataValidCache::isOutTime(double expires) { return expires < now(); }

rt::Id HYDataValidCache::getCache(const std::string& key) {
  std::lock_guard lock(m_lock);
  auto entry = entryOf(m_dicCache, key);
  // An entry with no keys at all reads as absent and is not deleted.
  if (!entry || entry->count() == 0) return nullptr;
  if (isOutTime(expiresOf(entry))) {
    deleteCache(key);
    return nullptr;
  }
  // A file entry whose file is missing or is no archive answers nil.
  if (isFileEntry(entry)) return objectForKey(key);
  return entry->objectForKey(kValueKey);
}

// The caller must hold the lock. The index file is not written here.
bool HYDataValidCache::removeEntry(const std::string& key) {
  bool hadFile = isFileEntry(entryOf(m_dicCache, key));
  if (m_dicCache) m_dicCache->removeObjectForKey(key);
  return hadFile;
}

void HYDataValidCache::deleteCache(const std::string& key) {
  std::lock_guard lock(m_lock);
  bool hadFile = removeEntry(key);
  // The file goes once the index on disk no longer names it.
  if (updateCfg() && hadFile) removeValueFile(key);
}

void HYDataValidCache::deleteUserCache() {
  std::lock_guard lock(m_lock);
  std::error_code ec;
  // Errors are ignored. The next cacheDirectory call computes the path again from the user and
  // recreates the directory.
  std::filesystem::remove_all(cacheDirectory(), ec);
  m_strCacheDirectory.reset();
}

void HYDataValidCache::changeUserCache(const std::optional<std::string>& cacheUser) {
  std::lock_guard lock(m_lock);
  if (!isValidCacheUser(cacheUser)) {
    HYLogF("cache user refused: %s", HYLogger::pageText(ns::str(*cacheUser)));
    return;
  }
  // Only an equal name that is present on both sides returns early; a change from nil to nil still
  // reloads the index.
  if (m_strCacheUser && cacheUser && *m_strCacheUser == *cacheUser) return;
  m_dicCache.reset();
  // The archiver is cleared so that the first write for the new user encodes the new index whole.
  m_indexArchiver.reset();
  // The directory is forgotten before loadCfg, so getCfgPath points into the new user's directory.
  m_strCacheDirectory.reset();
  m_strCacheUser = cacheUser;
  m_dicCache = loadCfg();
  removeUnindexedValueFiles();
}

bool HYDataValidCache::hasCached(const std::string& key) {
  std::lock_guard lock(m_lock);
  // Neither the expiry nor the presence of the value file is checked.
  return entryOf(m_dicCache, key) != nullptr;
}

void HYDataValidCache::cleanOutTimeCache() {
  std::lock_guard lock(m_lock);
  if (!m_dicCache) return;
  // The entries that stay, in their order: one pass, however many go.
  auto kept = ns::Dictionary::make();
  kept->reserve(m_dicCache->count());
  std::vector<std::string> filesToRemove;
  for (const auto& [key, value] : m_dicCache->entries()) {
    auto text = ns::as<ns::String>(key);
    auto entry = ns::as<ns::Dictionary>(value);
    // Non-text keys are always kept, and an entry without a readable expiry counts as expired.
    if (!text || !isOutTime(expiresOf(entry))) {
      kept->setObject(value, key);
    } else if (isFileEntry(entry)) {
      filesToRemove.push_back(text->utf8());
    }
  }
  // When nothing expired, the index file is not written again.
  if (kept->count() != m_dicCache->count()) {
    m_dicCache = kept;
    // One index write for the whole sweep, then the files it no longer names.
    if (updateCfg())
      for (const auto& key : filesToRemove) removeValueFile(key);
  }
  removeUnindexedValueFiles();
}

RT_DEFINE_CLASS_PLAIN(HYDataValidCache)
