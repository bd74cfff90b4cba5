// Tells a delegate whenever the entries of one directory change: an entry
// created, deleted or moved in or out. Changes to a file's content are not
// reported. The kernel's notifications (inotify) reach the run loop of the
// thread that started the watcher, in its default mode; all changes that
// happened before a delivery are merged into one call.
//
// A watcher belongs to the thread that started it: start, stop, release and
// the delegate calls all happen there. The delegate may stop or release the
// watcher from inside its call.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/dispatch.h"
#include "platform/runtime/runtime.h"

class HYDirWatcher;

class HYDirWatcherDelegate {
 public:
  virtual ~HYDirWatcherDelegate() = default;
  virtual void directoryDidChange(const rt::Ref<HYDirWatcher>& watcher) = 0;
};

class HYDirWatcher : public rt::Object {
  RT_CLASS(HYDirWatcher, rt::Object)
 public:
  // The kernel events asked for: entries created, deleted, moved out and in.
  static const uint32_t kWatchedEvents;

  // A watcher of that directory with that delegate; nullptr for no path, no
  // delegate, or when watching cannot start.
  static rt::Ref<HYDirWatcher> watchDirWithPath(const std::optional<std::string>& path,
                                                const std::shared_ptr<HYDirWatcherDelegate>& delegate);

  // An idle watcher without delegate.
  HYDirWatcher() = default;
  ~HYDirWatcher() override;

  // Starts watching on the calling thread's run loop; the watcher must be
  // held by a shared pointer. False, changing
  // nothing, when already watching; false, leaving the watcher idle with
  // every descriptor it opened closed, when the path is no directory or the
  // kernel refuses.
  bool startMonitoringDirectory(const std::string& path);
  // Back to idle; nothing for an idle watcher.
  void stop();

  std::shared_ptr<HYDirWatcherDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<HYDirWatcherDelegate>& delegate) { delegate_ = delegate; }

  // The run-loop callback's work: takes every pending event and tells the
  // delegate once. Not meant for other callers.
  void kqueueFired();

 private:
  static void kqueueCallback(dispatch::RunLoop::SourceId kqRef, unsigned callBackTypes,
                             const std::weak_ptr<HYDirWatcher>& info);
  void cleanUp();

  std::weak_ptr<HYDirWatcherDelegate> delegate_;
  // The watched directory, opened only to name it (O_PATH); -1 when none.
  int m_dirFD = -1;
  // The inotify instance; -1 when none.
  int m_kq = -1;
  // The run-loop source made from m_kq (0 when none) and its loop.
  dispatch::RunLoop::SourceId m_dirKQRef = 0;
  dispatch::RunLoop* m_runLoop = nullptr;
};
