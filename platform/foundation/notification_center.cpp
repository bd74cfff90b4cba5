#include "platform/foundation/notification_center.h"

#include <cstdio>

namespace ns {

namespace detail {

// The token answered by addObserverForName: removing it removes the closure.
class ObserverToken final : public rt::Object {
  RT_CLASS_NAMED(ObserverToken, "__NSObserver", rt::Object)
};

}  // namespace detail

namespace {

// Identity of two references to the same object, valid after the object has
// gone (the control block outlives it while a weak reference exists), so a
// new object at a reused address is never taken for the old one.
bool sameObject(const rt::WeakId& a, const Id& b) { return !a.owner_before(b) && !b.owner_before(a); }

}  // namespace

struct NotificationCenter::Entry {
  // Selector form: the observer, held weakly. Block form: the token, held
  // strongly until removed.
  rt::WeakId observer;
  Id token;
  std::string selector;
  Block block;
  std::shared_ptr<dispatch::Queue> queue;
  std::optional<std::string> name;
  bool filtersSender = false;
  rt::WeakId sender;
  std::atomic<bool> removed{false};

  bool belongsTo(const Id& who) const { return token ? token == who : sameObject(observer, who); }
  bool gone() const { return !token && observer.expired(); }
  bool matches(const Notification& n) const {
    if (name && *name != n.name()) return false;
    if (filtersSender && (!n.object() || !sameObject(sender, n.object()))) return false;
    return true;
  }
};

std::string Notification::description() const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  std::string out = std::string("NSConcreteNotification ") + address + " {name = " + name_;
  if (object_) out += "; object = " + describe(object_);
  if (userInfo_) out += "; userInfo = " + describe(userInfo_);
  return out + "}";
}

Ref<NotificationCenter> NotificationCenter::defaultCenter() {
  // Never destroyed: observers may post while the process exits.
  static auto* center = new Ref<NotificationCenter>(std::make_shared<NotificationCenter>());
  return *center;
}

void NotificationCenter::prune() {
  std::erase_if(entries_, [](const std::shared_ptr<Entry>& e) { return e->gone(); });
}

void NotificationCenter::addObserver(const Id& observer, std::string selector, std::optional<std::string> name,
                                     const Id& object) {
  if (!observer) return;
  auto entry = std::make_shared<Entry>();
  entry->observer = observer;
  entry->selector = std::move(selector);
  entry->name = std::move(name);
  entry->filtersSender = object != nullptr;
  entry->sender = object;
  std::lock_guard lock(mutex_);
  prune();
  entries_.push_back(std::move(entry));
}

Id NotificationCenter::addObserverForName(std::optional<std::string> name, const Id& object,
                                          std::shared_ptr<dispatch::Queue> queue, Block block) {
  auto token = std::make_shared<detail::ObserverToken>();
  auto entry = std::make_shared<Entry>();
  entry->token = token;
  entry->block = std::move(block);
  entry->queue = std::move(queue);
  entry->name = std::move(name);
  entry->filtersSender = object != nullptr;
  entry->sender = object;
  std::lock_guard lock(mutex_);
  prune();
  entries_.push_back(std::move(entry));
  return token;
}

void NotificationCenter::removeObserver(const Id& observer) { removeObserver(observer, std::nullopt, nullptr); }

void NotificationCenter::removeObserver(const Id& observer, std::optional<std::string> name, const Id& object) {
  if (!observer) return;
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const std::shared_ptr<Entry>& e) {
    if (!e->belongsTo(observer)) return false;
    if (name && e->name != name) return false;
    if (object && !(e->filtersSender && sameObject(e->sender, object))) return false;
    // A delivery in progress holds the entry in its snapshot; the flag keeps
    // it from being called there.
    e->removed = true;
    return true;
  });
  prune();
}

void NotificationCenter::postNotification(const Ref<Notification>& notification) {
  if (!notification) return;
  std::vector<std::shared_ptr<Entry>> snapshot;
  {
    std::lock_guard lock(mutex_);
    prune();
    snapshot = entries_;
  }
  for (const auto& entry : snapshot) {
    if (entry->removed || !entry->matches(*notification)) continue;
    if (entry->token) {
      if (entry->queue && !entry->queue->isCurrent()) {
        entry->queue->sync([&] { entry->block(notification); });
      } else {
        entry->block(notification);
      }
      continue;
    }
    // Held for the length of the call, so the observer cannot go away inside
    // its own callback.
    Id observer = entry->observer.lock();
    if (!observer) continue;
    rt::send(observer, entry->selector, {rt::Value(Id(notification))});
  }
}

void NotificationCenter::postNotificationName(std::string name, const Id& object, Ref<Dictionary> userInfo) {
  postNotification(Notification::notificationWithName(std::move(name), object, std::move(userInfo)));
}

}  // namespace ns

RT_DEFINE_CLASS(ns::Notification, [](rt::ClassBuilder<ns::Notification>& b) {
  b.method("name", [](const ns::Notification& n) { return ns::str(n.name()); });
  b.method("object", [](const ns::Notification& n) { return n.object(); });
  b.method("userInfo", [](const ns::Notification& n) { return n.userInfo(); });
})
RT_DEFINE_CLASS_PLAIN(ns::NotificationCenter)
RT_DEFINE_CLASS_PLAIN(ns::detail::ObserverToken)
