// The image pre-cache of a web image setter: a thin layer over an image
// cache of its own (HYImageCache) that adds a file-caching switch, a
// keep-in-memory choice per request and delegates told about prepared
// images.
//
// Delegates are objects that answer either or both of the operations
//   "fetchImage:Image:FromCached:"        (URL, image or nil, from-cache flag)
//   "fetchImageFile:Path:FromCached:"     (URL, file path or nil, from-cache flag)
// and are told in the order of registration. The delegate list is set up
// before fetching starts; it has no lock. Callbacks run on the thread that
// delivers the image: the caller's for cached images, the download
// session's queue for downloads.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "brivel/cache/HYImageCache.h"

class HYImagePreCache : public HYCache {
  RT_CLASS(HYImagePreCache, HYCache)
 public:
  static constexpr const char* kFetchImageOperation = "fetchImage:Image:FromCached:";
  static constexpr const char* kFetchImageFileOperation = "fetchImageFile:Path:FromCached:";

  // The image or nil, the image file's path when it exists, and whether the
  // image came from the cache (false when a download delivered it).
  using Callback =
      std::function<void(const rt::Ref<ui::Image>& image, const std::optional<std::string>& path, bool fromCache)>;

  HYImagePreCache();

  // prepareImage: -- the image into memory; delegates told.
  void prepareImage(const rt::Ref<net::URL>& url);
  // prepareImageFile: -- file caching on for good; the image file ready;
  // delegates told.
  void prepareImageFile(const rt::Ref<net::URL>& url);
  // prepareImage:keepMemoryCache:usingBlock: -- the image through the
  // callback; dropped from memory afterwards unless kept. A null URL is
  // answered (nil, nil, false) at once.
  void prepareImage(const rt::Ref<net::URL>& url, bool keep, Callback callback);
  // startDownload:isKeepCache: -- fetches and tells the delegates.
  void startDownload(const rt::Ref<net::URL>& url, bool keep);
  // startDownload:isKeepCache:usingBlock:
  void startDownload(const rt::Ref<net::URL>& url, bool keep, HYImageCache::Callback callback);
  // loadImageCache: -- with file caching on, the image file into memory.
  void loadImageCache(const rt::Ref<net::URL>& url);
  // imageForURL: -- loadImageCache:, then the memory table.
  rt::Ref<ui::Image> imageForURL(const rt::Ref<net::URL>& url);
  std::optional<std::string> imageFilePathForURL(const rt::Ref<net::URL>& url);
  void openFileCache(bool open) { m_isOpenFileCache.store(open); }
  bool isOpenFileCache() const { return m_isOpenFileCache.load(); }

  void setIsUseLastPathComponentForKey(bool use) { m_imageCache->setIsUseLastPathComponentForKey(use); }
  void deleteCachePool() { m_imageCache->deleteCachePool(); }
  void cleanCacheWithBeforeDays(int32_t days) { m_imageCache->cleanCacheWithBeforeDays(days); }
  void flushMemory() { m_imageCache->flushMemory(); }

  // registerDelegate: -- false for nil or a delegate already registered.
  bool registerDelegate(const rt::Id& delegate);
  void removeDelegate(const rt::Id& delegate);

  const rt::Ref<HYImageCache>& imageCache() const { return m_imageCache; }

 private:
  void tellImage(const rt::Ref<net::URL>& url, const rt::Ref<ui::Image>& image, bool fromCache);
  void tellFile(const rt::Ref<net::URL>& url, bool fromCache, const std::optional<std::string>& knownPath);

  rt::Ref<HYImageCache> m_imageCache;
  std::vector<rt::Id> m_arrDelegates;
  std::atomic<bool> m_isOpenFileCache{false};
};
