// A cache of values in memory with an optional limit on their number. With
// a limit N of 1 or more, storing evicts the key set longest ago once N keys
// are tracked (reading does not count as use); a limit of 0 or less tracks
// the order but evicts nothing; the default, kNoLimit, tracks nothing.
// One thread uses an instance at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

#include "brivel/cache/HYCache.h"

class HYMemoryCache : public HYCache {
  RT_CLASS(HYMemoryCache, HYCache)
 public:
  static constexpr int64_t kNoLimit = 2147483647;

  HYMemoryCache() = default;

  bool hasCached(const std::string& key) const { return m_dicCache.count(key) > 0; }
  // saveObject:forKey: -- puts the value into the map; the key order is
  // left alone.
  void saveObject(const rt::Id& value, const std::string& key);
  // saveKey: -- the key moves to the front of the key list.
  void saveKey(const std::string& key);
  // checkAndDelLastKey -- with a limit of 1 or more reached, deletes the key
  // at the end of the list.
  void checkAndDelLastKey();
  rt::Id objectForKey(const std::string& key) const;
  // setCache:Value: -- stores with eviction (see above).
  void setCache(const std::string& key, const rt::Id& value);
  rt::Id getCache(const std::string& key) const { return objectForKey(key); }
  // deleteCache: -- an empty key does nothing.
  void deleteCache(const std::string& key);
  void flushMemory();

  int64_t maxCount() const { return m_maxCount; }
  void setMaxCount(int64_t count) { m_maxCount = count; }
  // The tracked keys, the most recently set first.
  const std::deque<std::string>& keys() const { return m_arrCacheKeys; }

 private:
  std::unordered_map<std::string, rt::Id> m_dicCache;
  std::deque<std::string> m_arrCacheKeys;
  int64_t m_maxCount = kNoLimit;
};
