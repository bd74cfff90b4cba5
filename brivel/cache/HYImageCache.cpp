/*
 * Fetches images by URL from three levels: the memory table m_dicImages, one file per key under
 * the image directory, and a download through the shared session. imageFromURL tries memory and
 * then the file on the caller's thread. On a miss it either joins the key's list in
 * m_dicLoadingImages or opens that list and starts downloadImage. The completion queues the file
 * write, decodes the body and calls finishDownload, which uses takeWaiting to store the image and
 * empty the list in one hold of m_lock. It then answers each waiter on the session's queue. The
 * other methods seed, read or flush memory, locate files, or remove and prune the directory.
 */
#include "brivel/cache/HYImageCache.h"

#include <sys/stat.h>

#include <filesystem>

#include "brivel/cache/HYCacheFiles.h"
#include "brivel/coding/HYStringExtension.h"
#include "brivel/log/HYLogger.h"
#include "brivel/utils/HYTaskQueue.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/file_util.h"
#include "platform/foundation/sandbox.h"

namespace fs = std::filesystem;

namespace {

// A last path component made safe as a file name (see the header).
std::string safeName(std::string name) {
  for (auto& c : name)
    if (c == '/' || c == '\0') c = '_';
  // This is checked after the replacement, so a component that was only "/" becomes "_" above and
  // stays that way.
  if (name.empty() || name == "." || name == "..") return "_";
  if (name.size() > HYImageCache::kMaxNameBytes) {
    size_t cut = HYImageCache::kMaxNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // whole UTF-8 characters
    name.resize(cut);
  }
  return name;
}

// Whether something exists at the path (links followed), by one stat and
// without parsing the path into components as std::filesystem does: the
// look-ups of every answer ask it.
bool exists(const std::string& path) {
  struct stat info {};
  // Any stat failure, including one caused by permissions, counts as absent.
  return ::stat(path.c_str(), &info) == 0;
}

rt::Ref<ui::Image> decode(const rt::Ref<ns::Data>& data) { return data ? ui::Image::imageWithData(*data) : nullptr; }

}  // namespace

rt::Ref<HYImageCache> HYImageCache::sharedInstance() {
  // The heap object is never deleted, so it stays usable while static objects are destroyed at
  // exit.
  static auto* shared = new rt::Ref<HYImageCache>(std::make_shared<HYImageCache>());
  return *shared;
}

const rt::Ref<net::URLSession>& HYImageCache::session() {
  static auto* session = new rt::Ref<net::URLSession>(net::URLSession::session());
  return *session;
}

std::string HYImageCache::cacheDirectory() {
  std::string dir;
  {
    std::lock_guard lock(m_lock);
    // The lock covers only the member. Creating and sweeping the directory happen after it is
    // released.
    if (!m_strCacheDirectory) m_strCacheDirectory = ns::Sandbox::library() + "/Private Documents/Image Cache";
    dir = *m_strCacheDirectory;
  }
  hycache::createCacheDirectory(dir);
  hycache::sweepStaleTemporariesOnce(dir);
  return dir;
}

// The file-system work runs before the lock is taken, so other callers are never blocked behind
// it.
void HYImageCache::setCacheDirectory(const std::string& path) {
  hycache::createCacheDirectory(path);
  hycache::sweepStaleTemporariesOnce(path);
  std::lock_guard lock(m_lock);
  m_strCacheDirectory = path;
}

std::string HYImageCache::keyForURL(const rt::Ref<net::URL>& url) const {
  if (!url) return "";
  auto absolute = url->absoluteURL();
  std::string name = safeName(absolute->lastPathComponent());
  // In this mode, URLs with the same last component share one key and one file.
  if (m_isUseLastPathComponentForKey) return name;
  return HYExtension::hashString(absolute->absoluteString()) + "-" + name;
}

std::string HYImageCache::pathForKey(const std::string& key) { return cacheDirectory() + "/" + key; }

rt::Ref<ui::Image> HYImageCache::readImageFile(const std::string& key) {
  auto bytes = ns::readWholeFile(pathForKey(key));
  if (!bytes) return nullptr;
  return ui::Image::imageWithData(ns::Data(std::move(*bytes)));
}

void HYImageCache::imageFromURL(const rt::Ref<net::URL>& url, Callback callback) {
  imageFromURL(url, true, std::move(callback));
}

void HYImageCache::imageFromURL(const rt::Ref<net::URL>& url, bool inFile, Callback callback) {
  Answer answer(std::move(callback), "image cache answer");
  // This thread is captured so that memory and file hits answer the caller where it called from.
  const auto caller = dispatch::CallThread::current();
  if (!url) {
    answer.callOn(caller, nullptr);
    return;
  }
  std::string key = keyForURL(url);
  rt::Ref<ui::Image> image;
  {
    std::lock_guard lock(m_lock);
    auto it = m_dicImages.find(key);
    if (it != m_dicImages.end()) image = it->second;
  }
  if (image) {
    answer.callOn(caller, image);
    return;
  }
  if (inFile) {
    // A file hit is copied into memory, so the next request for this key skips the disk.
    if (auto fromFile = readImageFile(key)) {
      {
        std::lock_guard lock(m_lock);
        m_dicImages[key] = fromFile;
      }
      answer.callOn(caller, fromFile);
      return;
    }
  }
  std::optional<std::string> filePath;
  // With inFile false, no path is captured and the download is never written to disk.
  if (inFile) filePath = pathForKey(key);
  // Looking at memory again, joining or opening the waiting list and
  // starting the download are one step under the lock, so a download that
  // ends meanwhile can never leave a caller waiting.
  {
    std::unique_lock lock(m_lock);
    auto it = m_dicImages.find(key);
    // A download that finished between the first look and this one has already stored the image.
    if (it != m_dicImages.end()) {
      image = it->second;
    } else if (auto waiting = m_dicLoadingImages.find(key); waiting != m_dicLoadingImages.end()) {
      // Joining an open list starts no second download. This caller is answered when the running
      // one ends.
      waiting->second.push_back(std::move(answer));
      return;
    } else {
      m_dicLoadingImages[key].push_back(std::move(answer));
      // The captured shared reference keeps the cache alive until the completion runs.
      auto me = std::static_pointer_cast<HYImageCache>(self());
      downloadImage(url, [me, key, url, filePath](const rt::Ref<ns::Data>& data) {
        rt::Ref<ui::Image> decoded;
        if (data) {
          // The write is queued and not awaited, so decoding and answering do not wait for the
          // disk.
          if (filePath) {
            HYTaskQueue::sharedInstance()->background([path = *filePath, data] {
              // The file can be downloaded again: no flush to the disk.
              ns::writeFileAtomically(path, data->view(), 0644, nullptr, ns::FileSync::Unsynced);
            });
          }
          decoded = decode(data);
          // Bytes that do not decode leave decoded null. The waiters then get whatever memory
          // holds for the key, which may be null.
          if (!decoded) HYLogF("HYImageCache requestFinished ERROR! NO IMAGE \n url=%@", url);
        }
        // This also runs for a failed transfer (null data), so the waiting list is always removed
        // and answered.
        me->finishDownload(key, decoded);
      });
      return;
    }
  }
  // Reached only when the second look found the image in memory.
  answer.callOn(caller, image);
}

HYImageCache::Waiting HYImageCache::takeWaiting(const std::string& key, const rt::Ref<ui::Image>& decoded) {
  Waiting taken;
  std::lock_guard lock(m_lock);
  // A null image erases nothing, so an entry stored meanwhile (for example by cacheImage)
  // survives.
  if (decoded) m_dicImages[key] = decoded;
  auto it = m_dicLoadingImages.find(key);
  if (it != m_dicLoadingImages.end()) {
    taken.callbacks = std::move(it->second);
    m_dicLoadingImages.erase(it);
  }
  // The table is read after the store, so waiters get either the new image or one stored earlier
  // under the key.
  auto found = m_dicImages.find(key);
  if (found != m_dicImages.end()) taken.image = found->second;
  return taken;
}

void HYImageCache::finishDownload(const std::string& key, const rt::Ref<ui::Image>& decoded) {
  Waiting waiting = takeWaiting(key, decoded);
  // The hook runs after the lock is released and before any callback.
  if (m_afterStoreHook) m_afterStoreHook();
  answerWaiting(waiting, dispatch::CallThread::queue(session()->delegateQueue()));
}

void HYImageCache::answerWaiting(Waiting& waiting, const dispatch::CallThread& thread) {
  for (auto& answer : waiting.callbacks) answer.callOn(thread, waiting.image);
}

void HYImageCache::notifyBlocksForKey(const std::string& key) {
  // Passing null stores nothing, so the waiters get the key's current memory image, or null.
  Waiting waiting = takeWaiting(key, nullptr);
  answerWaiting(waiting, dispatch::CallThread::current());
}

void HYImageCache::downloadImage(const rt::Ref<net::URL>& url, std::function<void(const rt::Ref<ns::Data>&)> finished) {
  // The callback is shared so that every copy of the completion handler refers to one single-run
  // callback.
  auto done = std::make_shared<dispatch::OnceCallback<const rt::Ref<ns::Data>&>>(std::move(finished), "image download");
  auto task = session()->dataTaskWithURL(
      url, [done](const rt::Ref<ns::Data>& data, const rt::Ref<net::URLResponse>&, const rt::Ref<ns::Error>& error) {
        done->callOn(dispatch::CallThread::queue(session()->delegateQueue()),
                     error ? nullptr : (data ? data : ns::Data::make({})));
      });
  task->resume();
}

rt::Ref<ui::Image> HYImageCache::cachedImageWithURL(const rt::Ref<net::URL>& url) {
  std::string key = keyForURL(url);
  std::lock_guard lock(m_lock);
  auto it = m_dicImages.find(key);
  return it == m_dicImages.end() ? nullptr : it->second;
}

void HYImageCache::cacheImage(const rt::Ref<ui::Image>& image, const rt::Ref<net::URL>& url) {
  // A null image or URL is ignored rather than stored under the key "".
  if (!image || !url) return;
  std::string key = keyForURL(url);
  std::lock_guard lock(m_lock);
  m_dicImages[key] = image;
}

void HYImageCache::loadImageFileToCache(const rt::Ref<net::URL>& url) {
  if (!url) return;
  std::string key = keyForURL(url);
  {
    std::lock_guard lock(m_lock);
    // An entry already in memory wins, and the file is not read.
    if (m_dicImages.count(key)) return;
  }
  if (auto image = readImageFile(key)) {
    std::lock_guard lock(m_lock);
    // The file is read outside the lock, so emplace keeps any entry stored meanwhile instead of
    // overwriting it.
    m_dicImages.emplace(key, image);
  }
}

std::optional<std::string> HYImageCache::imageFilePathWithURL(const rt::Ref<net::URL>& url) {
  if (!url) return std::nullopt;
  std::string path = pathForKey(keyForURL(url));
  if (!exists(path)) return std::nullopt;
  return path;
}

void HYImageCache::flushMemory() {
  std::lock_guard lock(m_lock);
  m_dicImages.clear();
}

void HYImageCache::flushMemoryWithURL(const rt::Ref<net::URL>& url) {
  std::string key = keyForURL(url);
  std::lock_guard lock(m_lock);
  m_dicImages.erase(key);
}

void HYImageCache::deleteCachePool() {
  flushMemory();
  // cacheDirectory creates the directory if it is missing, just before it is removed. Resetting
  // the member makes the next use fall back to the default path, which also drops a directory that
  // was set.
  std::string dir = cacheDirectory();
  {
    std::lock_guard lock(m_lock);
    m_strCacheDirectory.reset();
  }
  std::error_code ec;
  // Removal errors are ignored. Files that are not removed stay on disk.
  if (fs::exists(dir, ec)) fs::remove_all(dir, ec);
}

void HYImageCache::cleanCacheWithBeforeDays(int32_t days) {
  auto me = std::static_pointer_cast<HYImageCache>(self());
  dispatch::Queue::global(dispatch::Priority::Default)->async([me, days] {
    std::string dir = me->cacheDirectory();
    // The reference time is shifted to Unix seconds so it can be compared with st_mtim.
    double now = ns::Date::currentReferenceTime() + ns::Date::kUnixToReference;  // Unix seconds
    std::error_code ec;
    // The walk stops at its first iteration error, leaving the rest of the tree unvisited.
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code statError;
      if (!it->is_regular_file(statError)) continue;
      // An image file being written: it takes the image's name when whole.
      if (ns::isAtomicWriteTemporaryName(it->path().filename().native())) continue;
      struct stat info {};
      if (::stat(it->path().c_str(), &info) != 0) continue;
      double writtenAt = static_cast<double>(info.st_mtim.tv_sec) + info.st_mtim.tv_nsec / 1e9;
      // Whole days, truncated toward zero: a file from the future is never old.
      auto age = static_cast<int64_t>((now - writtenAt) / 86400.0);
      if (age >= days) fs::remove(it->path(), statError);
    }
  });
}

RT_DEFINE_CLASS_PLAIN(HYImageCache)
