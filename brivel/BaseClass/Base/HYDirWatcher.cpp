#include "brivel/BaseClass/Base/HYDirWatcher.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

// The watcher's own invariants, checked in every build: a failure stops the
// process with the condition, the function, the file and the line.
[[noreturn]] void assertionFailed(const char* condition, const char* function, const char* file, int line) {
  std::fprintf(stderr, "*** Assertion failure in %s, %s:%d: %s\n", function, file, line, condition);
  std::fflush(stderr);
  std::abort();
}
#define HY_WATCHER_ASSERT(COND) ((COND) ? (void)0 : assertionFailed(#COND, __func__, __FILE__, __LINE__))

}  // namespace

const uint32_t HYDirWatcher::kWatchedEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

rt::Ref<HYDirWatcher> HYDirWatcher::watchDirWithPath(const std::optional<std::string>& path,
                                                     const std::shared_ptr<HYDirWatcherDelegate>& delegate) {
  if (!path || !delegate) return nullptr;
  auto watcher = std::make_shared<HYDirWatcher>();
  watcher->setDelegate(delegate);
  if (!watcher->startMonitoringDirectory(*path)) return nullptr;
  return watcher;
}

HYDirWatcher::~HYDirWatcher() { stop(); }

bool HYDirWatcher::startMonitoringDirectory(const std::string& path) {
  if (m_dirKQRef != 0 || m_dirFD != -1 || m_kq != -1) return false;
  // The callback holds the watcher weakly and needs it shared to keep it
  // alive across the delegate call.
  auto me = std::static_pointer_cast<HYDirWatcher>(self());
  if (!me || path.find('\0') != std::string::npos) return false;

  m_dirFD = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (m_dirFD < 0) {
    m_dirFD = -1;
    return false;
  }
  m_kq = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (m_kq < 0) {
    ::close(m_dirFD);
    m_dirFD = -1;
    m_kq = -1;
    return false;
  }
  // Watch the very directory that was opened, even if its path has changed
  // hands since.
  std::string opened = "/proc/self/fd/" + std::to_string(m_dirFD);
  if (::inotify_add_watch(m_kq, opened.c_str(), kWatchedEvents | IN_ONLYDIR) < 0) {
    cleanUp();
    return false;
  }

  dispatch::RunLoop& loop = dispatch::RunLoop::current();
  auto sourceId = std::make_shared<dispatch::RunLoop::SourceId>(0);
  std::weak_ptr<HYDirWatcher> info = me;
  m_dirKQRef = loop.addFdSource(
      m_kq, dispatch::RunLoop::kReadable,
      [sourceId, info](unsigned callBackTypes) { kqueueCallback(*sourceId, callBackTypes, info); },
      dispatch::kDefaultMode);
  if (m_dirKQRef == 0) {
    cleanUp();
    return false;
  }
  *sourceId = m_dirKQRef;
  m_runLoop = &loop;
  return true;
}

void HYDirWatcher::cleanUp() {
  if (m_kq >= 0) ::close(m_kq);
  m_kq = -1;
  if (m_dirFD >= 0) ::close(m_dirFD);
  m_dirFD = -1;
}

void HYDirWatcher::kqueueCallback(dispatch::RunLoop::SourceId kqRef, unsigned callBackTypes,
                                  const std::weak_ptr<HYDirWatcher>& info) {
  // Held for the whole call: the delegate may release the watcher.
  std::shared_ptr<HYDirWatcher> obj = info.lock();
  HY_WATCHER_ASSERT(obj != nullptr);
  HY_WATCHER_ASSERT(kqRef == obj->m_dirKQRef);
  HY_WATCHER_ASSERT(callBackTypes == dispatch::RunLoop::kReadable);
  obj->kqueueFired();
}

void HYDirWatcher::kqueueFired() {
  HY_WATCHER_ASSERT(m_kq >= 0);
  auto keep = std::static_pointer_cast<HYDirWatcher>(self());

  // Take every pending event: whatever happened before this delivery makes
  // one call.
  alignas(struct inotify_event) char buffer[16 * 1024];
  ssize_t bytes;
  do {
    bytes = ::read(m_kq, buffer, sizeof buffer);
  } while (bytes > 0 || (bytes < 0 && errno == EINTR));
  const int readError = bytes < 0 ? errno : 0;
  HY_WATCHER_ASSERT((bytes < 0) && (readError == EAGAIN || readError == EWOULDBLOCK));

  if (auto delegate = delegate_.lock()) delegate->directoryDidChange(keep);
  // The run loop's source stays armed (it is level-triggered), so there is
  // nothing to enable again.
}

void HYDirWatcher::stop() {
  if (m_dirKQRef != 0) {
    m_runLoop->removeFdSource(m_dirKQRef);
    m_dirKQRef = 0;
    m_runLoop = nullptr;
  }
  if (m_kq >= 0) {
    ::close(m_kq);
    m_kq = -1;
  }
  if (m_dirFD != -1) {
    ::close(m_dirFD);
    m_dirFD = -1;
  }
}

RT_DEFINE_CLASS_PLAIN(HYDirWatcher)
