// A persistent key-value store whose entries expire.
//
// Every entry carries an expiry time (seconds since 1970); reading an expired
// entry deletes it and answers nil, and cleanOutTimeCache deletes every
// expired one. The index of entries lives in "DataCache.cfg"; a value lives
// inline in the index, or in a file of its own beside it when it is a text
// longer than 1024 UTF-16 code units, data longer than 1024 bytes, or any
// dictionary or array (setCacheAuto chooses; setCache says). Both are keyed
// archives written atomically with mode 0600, without a flush to the disk (a
// killed process leaves each file whole; a power loss may take the latest
// answers, which the network gives again), and the index is written whole
// after every change. Its archive is kept between writes (DictionaryArchiver):
// a new entry encodes only itself; other changes encode the whole index (an
// inline value changed in place after it was stored, which no caller does,
// is written as stored until then). A
// value file that an entry no longer names is removed only after the index
// that no longer names it is written, so a process killed between the two
// loses no stored value. The temporaries of writes cut off by an earlier
// process are removed from the directory at its first use, and the value
// files that no entry names (a process killed between a value's write and
// the index's, or between the index's write and the removal of a file it no
// longer names) when a store loads its index and at every sweep: only those
// last changed before this process started, never one this process wrote.
//
// Directory: Library/Private Documents/Data Cache, or its subdirectory named
// after the cache user. A user name that could leave that directory (one
// holding "/", ".." or NUL, or "." itself) is refused. A value file is named
// after a stable 64-bit hash (FNV-1a) of the key's MD5 text, so it is found
// again after a restart. An index file that cannot be read as an index gives
// an empty store and a log line.
//
// One lock guards every operation, so the shared store (defaultCache) may be
// used from any thread.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "brivel/cache/HYCache.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/value.h"

class HYDataValidCache : public HYCache {
  RT_CLASS(HYDataValidCache, HYCache)
 public:
  static constexpr const char* kCfgFileName = "DataCache.cfg";
  // Texts and data up to this length stay inline under setCacheAuto.
  static constexpr size_t kInlineLimit = 1024;
  // The entry's keys.
  static constexpr const char* kIsFileKey = "isFile";
  static constexpr const char* kExpiresKey = "expires";
  static constexpr const char* kValueKey = "value";

  // init -- a store without user name; loads its index.
  HYDataValidCache();
  // initWithCacheUser: -- a store in the user's directory (none for nil or
  // ""); loads its index. Nil, with a log line, for a refused name.
  static rt::Ref<HYDataValidCache> initWithCacheUser(const std::optional<std::string>& cacheUser);
  // The process-wide store, made on first use.
  static rt::Ref<HYDataValidCache> defaultCache();
  // Drops the process-wide store, so the next defaultCache() is made anew in
  // the current app home.
  static void resetDefaultCacheForTesting();

  // The directory, computed on first use and created when missing.
  std::string cacheDirectory();
  // setCacheDirectory: / setCacheDirectory:cacheUser: -- a nil or empty path
  // does nothing; otherwise the directory becomes the path, with "/<user>/"
  // appended for a non-empty user name (which becomes the user), and is
  // created when missing. The index in memory stays; it is written there at
  // the next change. A refused user name changes nothing.
  void setCacheDirectory(const std::optional<std::string>& path);
  void setCacheDirectory(const std::optional<std::string>& path, const std::optional<std::string>& cacheUser);
  const std::optional<std::string>& cacheUser() const { return m_strCacheUser; }

  // cacheFileNameWithKey: -- the key's value file.
  std::string cacheFileNameWithKey(const std::string& key);
  // getCfgPath -- the index file.
  std::string getCfgPath();
  // updateCfg -- writes the index file; false when it could not be written.
  bool updateCfg();
  // loadCfg -- reads the index file: an empty index when it is missing or
  // is no index.
  rt::Ref<ns::Dictionary> loadCfg();

  // dataForKey: -- the value file's bytes, or nil.
  rt::Ref<ns::Data> dataForKey(const std::string& key);
  // saveData:forKey: -- writes the value file; nil deletes the entry.
  void saveData(const rt::Ref<ns::Data>& data, const std::string& key);
  // serialize: raises NSInvalidArgumentException for an object that cannot
  // be archived; unserialize: answers nil for bytes that are no archive.
  static rt::Ref<ns::Data> serialize(const rt::Id& object);
  static rt::Id unserialize(const rt::Ref<ns::Data>& data);
  // objectForKey: -- the value file unarchived, or nil.
  rt::Id objectForKey(const std::string& key);
  // saveObject:forKey: -- archives the object into the value file; nil
  // deletes the entry.
  void saveObject(const rt::Id& object, const std::string& key);

  // setCache:Value:Seconds:ValueCacheInFile: -- stores an entry that expires
  // `seconds` from now, replacing the key's entry. A value kept in a file is
  // written over the key's file in one step; the old file is removed only
  // when the new entry has no file, after the index is written. A value that
  // cannot be archived raises NSInvalidArgumentException before anything
  // changes. True when the entry is stored; false when its value file could
  // not be written (the old entry then stays as it was), and false when the
  // index could not be written (the new entry then lives in memory only,
  // until a later index write takes it along or the process ends).
  bool setCache(const std::string& key, const rt::Id& value, double seconds, bool valueCacheInFile);
  // setCache:Value:Seconds: -- inline.
  bool setCache(const std::string& key, const rt::Id& value, double seconds);
  // setCacheAuto:Value:Seconds: -- in a file or inline by the rule above.
  bool setCacheAuto(const std::string& key, const rt::Id& value, double seconds);
  // Whether setCacheAuto keeps the value in a file.
  static bool keepsInFile(const rt::Id& value);

  // isOutTime: -- the expiry time lies strictly before now.
  static bool isOutTime(double expires);
  // getCache: -- the value, or nil (an expired entry is deleted).
  rt::Id getCache(const std::string& key);
  // deleteCache: -- removes the entry and its file, and writes the index.
  void deleteCache(const std::string& key);
  // deleteUserCache -- removes the directory with everything in it and
  // forgets it; the index in memory stays and is written into the
  // recreated directory at the next change.
  void deleteUserCache();
  // flushMemory -- nothing is kept in memory but the index.
  void flushMemory() {}
  // changeUserCache: -- switches to another user's directory and index;
  // nothing for the current user's own name or a refused one.
  void changeUserCache(const std::optional<std::string>& cacheUser);
  // hasCached: -- an entry exists, expired or not.
  bool hasCached(const std::string& key);
  // cleanOutTimeCache -- deletes every expired entry; the index is written
  // once for the whole sweep (the same file as one write per entry). Then
  // removes the value files of earlier processes that no entry names.
  void cleanOutTimeCache();

  // Runs before every write of the index file.
  void setBeforeIndexWriteHookForTesting(std::function<void()> hook) { m_beforeIndexWrite = std::move(hook); }
  // Whether the last index write encoded only the entries added since the
  // one before.
  bool lastIndexWriteReusedForTesting() const { return m_indexArchiver.lastArchiveReused(); }
  // The index in memory.
  rt::Ref<ns::Dictionary> indexForTesting() {
    std::lock_guard lock(m_lock);
    return m_dicCache;
  }

  // Whether a user name can name a subdirectory: nil and "" (no user) can;
  // names holding "/", ".." or NUL, and ".", cannot.
  static bool isValidCacheUser(const std::optional<std::string>& cacheUser);

 private:
  // Only initWithCacheUser makes a store with a user, after checking it.
  struct Key {
    explicit Key() = default;
  };

 public:
  HYDataValidCache(Key, std::optional<std::string> cacheUser);

 private:
  void removeValueFile(const std::string& key);
  // Removes the value files in the directory that no entry of the index in
  // memory names, last changed before this process started.
  void removeUnindexedValueFiles();
  // Removes the entry from the index in memory; true when it had a file.
  bool removeEntry(const std::string& key);
  bool writeValueFile(const rt::Id& value, const std::string& key);
  static double now();

  std::recursive_mutex m_lock;
  rt::Ref<ns::Dictionary> m_dicCache;
  // The index's archive as last written; see the top of this file.
  ns::DictionaryArchiver m_indexArchiver;
  std::optional<std::string> m_strCacheDirectory;
  std::optional<std::string> m_strCacheUser;
  std::function<void()> m_beforeIndexWrite;
};
