/*
 * Prepares images through its own HYImageCache and reports them to registered delegates or to one
 * caller's callback. A memory hit (or, for files, an existing path) is answered at once with
 * fromCache true; otherwise a download is started, and its completion reports fromCache false. The
 * keep flag decides whether the image stays in memory after delivery or is flushed, in which case
 * delegates are given the file path instead of the image.
 */
#include "brivel/webview/HYImagePreCache.h"

#include <algorithm>

namespace {
rt::Value textOrNil(const std::optional<std::string>& text) {
  return text ? rt::Value(rt::Id(ns::str(*text))) : rt::Value(rt::Id());
}
}  // namespace

HYImagePreCache::HYImagePreCache() : m_imageCache(std::make_shared<HYImageCache>()) {}

void HYImagePreCache::tellImage(const rt::Ref<net::URL>& url, const rt::Ref<ui::Image>& image, bool fromCache) {
  // Iterates a copy, so a delegate that registers or removes delegates during its call cannot
  // invalidate this loop's iterators.
  auto delegates = m_arrDelegates;
  for (const auto& delegate : delegates) {
    if (!rt::respondsTo(delegate, kFetchImageOperation)) continue;
    rt::send(delegate, kFetchImageOperation, {rt::Value(rt::Id(url)), rt::Value(rt::Id(image)), rt::Value(fromCache)});
  }
}

void HYImagePreCache::tellFile(const rt::Ref<net::URL>& url, bool fromCache, const std::optional<std::string>& knownPath) {
  auto delegates = m_arrDelegates;
  for (const auto& delegate : delegates) {
    if (!rt::respondsTo(delegate, kFetchImageFileOperation)) continue;
    // The path is looked up for each delegate, as the file may come or go.
    auto path = knownPath ? knownPath : imageFilePathForURL(url);
    rt::send(delegate, kFetchImageFileOperation, {rt::Value(rt::Id(url)), textOrNil(path), rt::Value(fromCache)});
  }
}

void HYImagePreCache::prepareImage(const rt::Ref<net::URL>& url) {
  if (!url) return;
  if (auto image = imageForURL(url)) {
    tellImage(url, image, true);
    return;
  }
  // keep is true, so the downloaded image stays in memory and delegates get it through tellImage.
  startDownload(url, true);
}

void HYImagePreCache::prepareImageFile(const rt::Ref<net::URL>& url) {
  if (!url) return;
  // Set before the look-up, so the download below also runs with file caching on.
  openFileCache(true);
  if (auto path = imageFilePathForURL(url)) {
    tellFile(url, true, path);
    return;
  }
  // keep is false: the download's image is flushed from memory and delegates get only its file
  // path.
  startDownload(url, false);
}

void HYImagePreCache::prepareImage(const rt::Ref<net::URL>& url, bool keep, Callback callback) {
  if (!url) {
    if (callback) callback(nullptr, std::nullopt, false);
    return;
  }
  if (auto image = imageForURL(url)) {
    // The path is looked up for memory hits too, and may be nullopt if no file exists.
    if (callback) callback(image, imageFilePathForURL(url), true);
    // Flushed only after the callback, so the callback still sees the image in memory.
    if (!keep) m_imageCache->flushMemoryWithURL(url);
    return;
  }
  // The strong reference keeps this pre-cache alive until the download delivers, so the path
  // look-up in the callback has an object to use.
  auto me = std::static_pointer_cast<HYImagePreCache>(self());
  startDownload(url, keep, [me, url, callback = std::move(callback)](const rt::Ref<ui::Image>& image) {
    if (callback) callback(image, me->imageFilePathForURL(url), false);
  });
}

void HYImagePreCache::startDownload(const rt::Ref<net::URL>& url, bool keep, HYImageCache::Callback callback) {
  auto cache = m_imageCache;
  cache->imageFromURL(url, isOpenFileCache(), [cache, url, keep, callback = std::move(callback)](
                                                  const rt::Ref<ui::Image>& image) {
    // The callback runs before the flush, so a path or memory look-up inside it happens while the
    // image is still cached.
    if (callback) callback(image);
    if (!keep) cache->flushMemoryWithURL(url);
  });
}

void HYImagePreCache::startDownload(const rt::Ref<net::URL>& url, bool keep) {
  auto me = std::static_pointer_cast<HYImagePreCache>(self());
  // Captures itself strongly for the same reason as the callback form.
  m_imageCache->imageFromURL(url, isOpenFileCache(), [me, url, keep](const rt::Ref<ui::Image>& image) {
    if (keep) {
      me->tellImage(url, image, false);
    } else {
      // Flushed before telling the delegates, so fetchImageFile: receivers cannot rely on the
      // image being in memory.
      me->m_imageCache->flushMemoryWithURL(url);
      me->tellFile(url, false, std::nullopt);
    }
  });
}

void HYImagePreCache::loadImageCache(const rt::Ref<net::URL>& url) {
  // With file caching off, imageForURL consults only the memory table.
  if (isOpenFileCache()) m_imageCache->loadImageFileToCache(url);
}

rt::Ref<ui::Image> HYImagePreCache::imageForURL(const rt::Ref<net::URL>& url) {
  loadImageCache(url);
  return m_imageCache->cachedImageWithURL(url);
}

std::optional<std::string> HYImagePreCache::imageFilePathForURL(const rt::Ref<net::URL>& url) {
  return m_imageCache->imageFilePathWithURL(url);
}

bool HYImagePreCache::registerDelegate(const rt::Id& delegate) {
  if (!delegate) return false;
  // Duplicates are found by equality of the ids.
  if (std::find(m_arrDelegates.begin(), m_arrDelegates.end(), delegate) != m_arrDelegates.end()) return false;
  m_arrDelegates.push_back(delegate);
  return true;
}

// Removes every equal entry; an unknown delegate changes nothing.
void HYImagePreCache::removeDelegate(const rt::Id& delegate) { std::erase(m_arrDelegates, delegate); }

RT_DEFINE_CLASS_PLAIN(HYImagePreCache)
