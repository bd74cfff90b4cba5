/*
 * Keeps each value as its own file, named after the hash of its key, under a directory that is
 * computed once and remembered. objectForKey and saveObject pass through serialize and unserialize
 * to dataForKey and saveData, which read or atomically write the whole file. A null object or null
 * data deletes the file instead, and hasCached only checks that the file exists. Every per-key
 * call goes through cacheDirectory, so a directory that is missing is created again before it is
 * used.
 */
#include "brivel/cache/HYFileCache.h"

#include <filesystem>

#include "brivel/cache/HYCacheFiles.h"
#include "brivel/cache/HYDataValidCache.h"
#include "brivel/coding/HYStringExtension.h"
#include "brivel/log/HYLogger.h"
#include "platform/foundation/file_util.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/sandbox.h"

namespace {

std::string joined(const std::string& dir, const std::string& name) {
  // Avoids a doubled slash when dir already ends in "/": "d/" and "x" give "d/x", and "d" and "x"
  // give "d/x" as well.
  return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace

// Value files may hold the user's data: readable by the user alone.
constexpr mode_t kFileMode = 0600;

HYFileCache::HYFileCache(Key, std::optional<std::string> cacheUser) : m_strCacheUser(std::move(cacheUser)) {}

rt::Ref<HYFileCache> HYFileCache::initWithCacheUser(const std::optional<std::string>& cacheUser) {
  if (!HYDataValidCache::isValidCacheUser(cacheUser)) {
    HYLogF("cache user refused: %s", HYLogger::pageText(ns::str(*cacheUser)));
    return nullptr;
  }
  return std::make_shared<HYFileCache>(Key(), cacheUser);
}

std::string HYFileCache::cacheDirectory() {
  // The path is computed only while unset, so a directory chosen by setCacheDirectory is kept from
  // then on.
  if (!m_strCacheDirectory) {
    std::string dir = ns::Sandbox::library() + "/Private Documents/Data Cache";
    if (m_strCacheUser && !m_strCacheUser->empty()) {
      HYLogF("%@", dir);
      // The user directory ends in "/", for example ".../Data Cache/u1/", and joined then adds the
      // hash without a second slash.
      dir += "/" + *m_strCacheUser + "/";
      HYLogF("%@", dir);
    }
    m_strCacheDirectory = dir;
  }
  // This runs on every call, not only the first, so a directory removed in the meantime comes
  // back. The sweep runs only when createCacheDirectory reports success.
  if (hycache::createCacheDirectory(*m_strCacheDirectory)) hycache::sweepStaleTemporariesOnce(*m_strCacheDirectory);
  return *m_strCacheDirectory;
}

void HYFileCache::setCacheDirectory(const std::optional<std::string>& path) { setCacheDirectory(path, std::nullopt); }

void HYFileCache::setCacheDirectory(const std::optional<std::string>& path, const std::optional<std::string>& cacheUser) {
  // A null or empty path leaves the current directory and user as they are.
  if (!path || path->empty()) return;
  if (!HYDataValidCache::isValidCacheUser(cacheUser)) {
    HYLogF("cache user refused: %s", HYLogger::pageText(ns::str(*cacheUser)));
    return;
  }
  std::string dir = *path;
  // A null or empty user leaves m_strCacheUser unchanged but still points the directory at the
  // bare path.
  if (cacheUser && !cacheUser->empty()) {
    m_strCacheUser = cacheUser;
    dir += "/" + *cacheUser + "/";
  }
  m_strCacheDirectory = dir;
  if (hycache::createCacheDirectory(dir)) hycache::sweepStaleTemporariesOnce(dir);
}

std::string HYFileCache::cacheFileNameWithKey(const std::string& key) {
  return joined(cacheDirectory(), HYExtension::hashString(key));
}

rt::Ref<ns::Data> HYFileCache::dataForKey(const std::string& key) {
  auto bytes = ns::readWholeFile(cacheFileNameWithKey(key));
  // A missing or unreadable file gives null, which unserialize passes on as a null object.
  return bytes ? ns::Data::make(std::move(*bytes)) : nullptr;
}

void HYFileCache::saveData(const rt::Ref<ns::Data>& data, const std::string& key) {
  if (!data) {
    deleteCache(key);
    return;
  }
  ns::writeFileAtomically(cacheFileNameWithKey(key), data->bytes(), kFileMode);
}

rt::Ref<ns::Data> HYFileCache::serialize(const rt::Id& object) { return ns::KeyedArchiver::archivedDataWithRootObject(object); }

rt::Id HYFileCache::unserialize(const rt::Ref<ns::Data>& data) {
  return data ? ns::KeyedUnarchiver::unarchiveObjectWithData(data) : nullptr;
}

bool HYFileCache::hasCached(const std::string& key) {
  std::error_code ec;
  // The error code makes a failed check count as "not cached" instead of throwing.
  return std::filesystem::exists(cacheFileNameWithKey(key), ec);
}

rt::Id HYFileCache::objectForKey(const std::string& key) { return unserialize(dataForKey(key)); }

void HYFileCache::saveObject(const rt::Id& object, const std::string& key) {
  if (!object) {
    deleteCache(key);
    return;
  }
  saveData(serialize(object), key);
}

void HYFileCache::setCache(const std::string& key, const rt::Id& value) {
  // The atomic write replaces the old file; removing it first would lose the
  // stored value whenever the write fails.
  saveObject(value, key);
}

void HYFileCache::deleteCache(const std::string& key) {
  std::error_code ec;
  // A file that is already gone is not an error. Any failure is ignored through ec.
  std::filesystem::remove(cacheFileNameWithKey(key), ec);
}

RT_DEFINE_CLASS_PLAIN(HYFileCache)
