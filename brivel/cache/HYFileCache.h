// A cache that keeps each value as a keyed-archive file of its own, named
// after a stable hash of its key, in Library/Private Documents/Data Cache
// (or a user's subdirectory of it, or a directory that is set). There is no
// index: a key is cached while its file exists. Nothing expires.
//
// Files are written atomically with mode 0600 (they may hold the user's
// data), so a write that fails keeps the value stored before. A user name
// that could leave the directory is refused as the expiring data cache
// refuses it (HYDataValidCache::isValidCacheUser). One thread uses an
// instance at a time.
#pragma once

#include <optional>
#include <string>

#include "brivel/cache/HYCache.h"
#include "platform/foundation/value.h"

class HYFileCache : public HYCache {
  RT_CLASS(HYFileCache, HYCache)
 public:
  // A cache without user (the default directory itself).
  HYFileCache() = default;
  // initWithCacheUser: -- a non-empty name keeps the files in "<name>/"
  // below the default directory. Nil, with a log line, for a refused name.
  static rt::Ref<HYFileCache> initWithCacheUser(const std::optional<std::string>& cacheUser);

  // The directory, computed on first use and created when missing.
  std::string cacheDirectory();
  // setCacheDirectory: / setCacheDirectory:cacheUser: -- a null or empty
  // path does nothing; otherwise the directory becomes the path (with
  // "/<user>/" appended for a non-empty user) and is created when missing.
  // A refused user name changes nothing.
  void setCacheDirectory(const std::optional<std::string>& path);
  void setCacheDirectory(const std::optional<std::string>& path, const std::optional<std::string>& cacheUser);

  // cacheFileNameWithKey: -- the value file's path: the directory joined
  // with the decimal text of the key's stable 64-bit hash.
  std::string cacheFileNameWithKey(const std::string& key);

  // dataForKey: -- the value file's bytes, or nil.
  rt::Ref<ns::Data> dataForKey(const std::string& key);
  // saveData:forKey: -- writes the bytes atomically; nil deletes the value.
  void saveData(const rt::Ref<ns::Data>& data, const std::string& key);
  // serialize: / unserialize: -- the keyed archive of an object and back.
  // serialize raises NSInvalidArgumentException for an object that cannot
  // be archived; unserialize answers nil for bytes that are no archive.
  static rt::Ref<ns::Data> serialize(const rt::Id& object);
  static rt::Id unserialize(const rt::Ref<ns::Data>& data);

  bool hasCached(const std::string& key);
  // objectForKey: -- the value file unarchived, or nil.
  rt::Id objectForKey(const std::string& key);
  // saveObject:forKey: -- archives the object into the value file; nil
  // deletes the value.
  void saveObject(const rt::Id& object, const std::string& key);
  // setCache:Value: -- stores the value, replacing the stored one.
  void setCache(const std::string& key, const rt::Id& value);
  // getCache: -- objectForKey:.
  rt::Id getCache(const std::string& key) { return objectForKey(key); }
  // deleteCache: -- removes the value file (errors ignored).
  void deleteCache(const std::string& key);

 private:
  // Only initWithCacheUser makes a cache with a user, after checking it.
  struct Key {
    explicit Key() = default;
  };

 public:
  HYFileCache(Key, std::optional<std::string> cacheUser);

 private:
  std::optional<std::string> m_strCacheDirectory;
  std::optional<std::string> m_strCacheUser;
};
