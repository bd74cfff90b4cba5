// Images fetched by URL, kept at two levels: decoded images in memory and
// one file per image (the body exactly as downloaded) in the image
// directory, Library/Private Documents/Image Cache unless another is set. A
// missing image is downloaded once however many callers wait for it: later
// callers join the waiting list of the running download. Image files older
// than a number of days can be pruned in the background.
//
// Keys: "<hash>-<last path component>" (the hash is a stable 64-bit FNV-1a
// of the URL's text, in decimal) or, when chosen, the last path component
// alone. The component is made safe as a file name first: "/" and NUL become
// "_", "", "." and ".." become "_", and it is cut to 200 bytes.
//
// Image files are written atomically without a flush to the disk (a lost
// file is downloaded again). The temporaries of writes cut off by an earlier
// process are removed from a directory when the cache first uses it, and
// pruning leaves the temporaries of writes in progress alone.
//
// Downloads go through one process-wide download session, which never asks
// the registered URL protocols, so an intercepted image can never wait for
// its own download. Completions run on that session's queue; file writes on
// the container's serial background queue (HYTaskQueue); pruning on the
// global default-priority queue. One lock per instance guards the memory
// table, the waiting table and the image directory; callbacks run without it.
// Each callback runs once: on the caller's thread for a memory or file hit
// (and for notifyBlocksForKey), on the session's queue after a download;
// debug builds check both.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "brivel/cache/HYCache.h"
#include "platform/dispatch/once_callback.h"
#include "platform/net/url.h"
#include "platform/net/url_session.h"
#include "platform/ui/controls.h"

class HYImageCache : public HYCache {
  RT_CLASS(HYImageCache, HYCache)
 public:
  // Receives the image, or nil.
  using Callback = std::function<void(const rt::Ref<ui::Image>& image)>;

  static constexpr size_t kMaxNameBytes = 200;

  HYImageCache() = default;
  // The process-wide instance, made once on first use.
  static rt::Ref<HYImageCache> sharedInstance();
  // The process-wide download session, made once on first use.
  static const rt::Ref<net::URLSession>& session();

  // The image directory (computed once, created when missing).
  std::string cacheDirectory();
  // Creates the directory when missing and uses it from then on.
  void setCacheDirectory(const std::string& path);
  // keyForURL: -- see above; "" for a null URL.
  std::string keyForURL(const rt::Ref<net::URL>& url) const;
  void setIsUseLastPathComponentForKey(bool use) { m_isUseLastPathComponentForKey = use; }

  // imageFromURL:usingBlock: -- with file caching on.
  void imageFromURL(const rt::Ref<net::URL>& url, Callback callback);
  // imageFromURL:cacheInFile:usingBlock: -- from memory (the callback runs
  // before this returns, on this thread), from the image file when `inFile`,
  // or from the network (later, on the session's queue). A null URL is
  // answered with nil at once.
  void imageFromURL(const rt::Ref<net::URL>& url, bool inFile, Callback callback);
  // notifyBlocksForKey: -- hands the key's memory image (or nil) to every
  // callback waiting for it, in the order they joined.
  void notifyBlocksForKey(const std::string& key);
  // downloadImage:finishedBlock: -- a plain GET through the session; the
  // block receives the body (an HTTP error status with a body counts as a
  // body), or nil when the transfer failed. Runs on the session's queue.
  void downloadImage(const rt::Ref<net::URL>& url, std::function<void(const rt::Ref<ns::Data>&)> finished);

  // Memory only.
  rt::Ref<ui::Image> cachedImageWithURL(const rt::Ref<net::URL>& url);
  void cacheImage(const rt::Ref<ui::Image>& image, const rt::Ref<net::URL>& url);
  // Brings the image file into memory when memory lacks the key.
  void loadImageFileToCache(const rt::Ref<net::URL>& url);
  // The image file's path when the file exists.
  std::optional<std::string> imageFilePathWithURL(const rt::Ref<net::URL>& url);
  void flushMemory();
  void flushMemoryWithURL(const rt::Ref<net::URL>& url);
  // Empties memory, removes the image directory with everything in it and
  // forgets it (the next use computes the default directory again).
  void deleteCachePool();
  // In the background: removes every regular file under the directory, at
  // any depth, whose last write is `days` whole days ago or more. The
  // temporaries of image files being written are left alone.
  void cleanCacheWithBeforeDays(int32_t days);

  // Runs on the session's queue after a download's image is stored in
  // memory and its waiting list taken, before the callbacks are called.
  void setAfterStoreHookForTesting(std::function<void()> hook) { m_afterStoreHook = std::move(hook); }

 private:
  // A callback as the cache holds it: called once, on the thread named.
  using Answer = dispatch::OnceCallback<const rt::Ref<ui::Image>&>;
  struct Waiting {
    std::vector<Answer> callbacks;
    rt::Ref<ui::Image> image;
  };
  // In one hold of the lock: stores `decoded` (unless nil) under the key,
  // takes the key's waiting list out and reads the key's memory image.
  Waiting takeWaiting(const std::string& key, const rt::Ref<ui::Image>& decoded);
  // The end of a download: stores the image (when there is one), takes the
  // waiting list and reads the memory table once, in one hold of the lock,
  // then calls the waiting callbacks outside it. A later fetch that finds
  // the image in memory and flushes it in between cannot take it from them.
  void finishDownload(const std::string& key, const rt::Ref<ui::Image>& decoded);
  // Calls the waiting callbacks with the image, on `thread`.
  static void answerWaiting(Waiting& waiting, const dispatch::CallThread& thread);
  rt::Ref<ui::Image> readImageFile(const std::string& key);
  std::string pathForKey(const std::string& key);

  std::mutex m_lock;
  std::unordered_map<std::string, rt::Ref<ui::Image>> m_dicImages;
  std::unordered_map<std::string, std::vector<Answer>> m_dicLoadingImages;
  std::optional<std::string> m_strCacheDirectory;  // under m_lock
  bool m_isUseLastPathComponentForKey = false;
  std::function<void()> m_afterStoreHook;
};
