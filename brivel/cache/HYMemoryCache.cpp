/*
 * Keeps values in a map and, when a limit is set, also a list of keys with the most recently set
 * key at the front. setCache first evicts from the back of that list, then records the new key,
 * then stores the value. deleteCache and flushMemory keep the map and the list in step. The class
 * registration exposes the limit and flushing to the runtime by name.
 */
#include "brivel/cache/HYMemoryCache.h"

#include <algorithm>

void HYMemoryCache::saveObject(const rt::Id& value, const std::string& key) { m_dicCache[key] = value; }

void HYMemoryCache::saveKey(const std::string& key) {
  std::erase(m_arrCacheKeys, key);
  m_arrCacheKeys.push_front(key);
}

void HYMemoryCache::checkAndDelLastKey() {
  // With a limit of 2 and keys [b, a], setting c finds 2 >= 2 and deletes a from both the map and
  // the list; saveKey then gives [c, b].
  if (m_maxCount >= 1 && static_cast<int64_t>(m_arrCacheKeys.size()) >= m_maxCount) {
    std::string last = m_arrCacheKeys.back();
    deleteCache(last);
  }
}

rt::Id HYMemoryCache::objectForKey(const std::string& key) const {
  auto it = m_dicCache.find(key);
  return it == m_dicCache.end() ? nullptr : it->second;
}

void HYMemoryCache::setCache(const std::string& key, const rt::Id& value) {
  if (m_maxCount != kNoLimit) {
    checkAndDelLastKey();
    saveKey(key);
  }
  saveObject(value, key);
}

void HYMemoryCache::deleteCache(const std::string& key) {
  if (key.empty()) return;
  m_dicCache.erase(key);
  std::erase(m_arrCacheKeys, key);
}

void HYMemoryCache::flushMemory() {
  m_dicCache.clear();
  m_arrCacheKeys.clear();
}

RT_DEFINE_CLASS(HYMemoryCache, [](rt::ClassBuilder<HYMemoryCache>& b) {
  b.method("maxCount", &HYMemoryCache::maxCount);
  b.method("setMaxCount:", &HYMemoryCache::setMaxCount);
  b.method("flushMemory", &HYMemoryCache::flushMemory);
})
