// Notifications and the default notification centre.
//
// Observers are held weakly: one that has gone away is not called and is
// dropped from the list. Each observer filters by name (none = every name)
// and by sender (none = every sender; senders are compared by identity and
// held weakly too). A post delivers synchronously on the posting thread, in
// registration order, to a snapshot of the list taken when the post begins:
// observers added during a delivery hear the next post, observers removed
// during it are no longer called. Every operation is thread-safe; no lock is
// held while an observer runs.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/value.h"

namespace ns {

class Notification final : public rt::Object {
  RT_CLASS_NAMED(Notification, "NSNotification", rt::Object)
 public:
  Notification() = default;
  Notification(std::string name, Id object, Ref<Dictionary> userInfo)
      : name_(std::move(name)), object_(std::move(object)), userInfo_(std::move(userInfo)) {}
  static Ref<Notification> notificationWithName(std::string name, Id object = nullptr,
                                                Ref<Dictionary> userInfo = nullptr) {
    return std::make_shared<Notification>(std::move(name), std::move(object), std::move(userInfo));
  }

  const std::string& name() const { return name_; }
  const Id& object() const { return object_; }
  const Ref<Dictionary>& userInfo() const { return userInfo_; }

  std::string description() const override;

 private:
  std::string name_;
  Id object_;
  Ref<Dictionary> userInfo_;
};

class NotificationCenter final : public rt::Object {
  RT_CLASS_NAMED(NotificationCenter, "NSNotificationCenter", rt::Object)
 public:
  using Block = std::function<void(const Ref<Notification>&)>;

  // The process-wide centre, made on first use and kept until exit.
  static Ref<NotificationCenter> defaultCenter();

  // The observer is performed `selector` (an operation taking the
  // notification, or nothing) through the runtime; an observer that does not
  // answer it raises NSInvalidArgumentException at the post, as on the
  // platform. A nil observer is ignored.
  void addObserver(const Id& observer, std::string selector, std::optional<std::string> name, const Id& object);
  // The closure runs on `queue` (the post waits for it), or on the posting
  // thread when the queue is nil or is the one posting. The centre keeps the
  // closure until the answered token is removed with removeObserver.
  Id addObserverForName(std::optional<std::string> name, const Id& object, std::shared_ptr<dispatch::Queue> queue,
                        Block block);

  // Every registration of the observer (or of the token).
  void removeObserver(const Id& observer);
  // The observer's registrations matching a name and a sender; nil matches
  // every name (every sender).
  void removeObserver(const Id& observer, std::optional<std::string> name, const Id& object);

  void postNotification(const Ref<Notification>& notification);
  void postNotificationName(std::string name, const Id& object = nullptr, Ref<Dictionary> userInfo = nullptr);

  struct Entry;

 private:
  void prune();

  std::mutex mutex_;
  std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace ns
