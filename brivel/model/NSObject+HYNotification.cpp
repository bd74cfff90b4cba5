/*
 * Implements the class-scoped notification helpers as thin wrappers over the default notification
 * centre. Each wrapper does nothing for a null receiver, and the shorter post overloads funnel
 * into the four-argument form with a null sender and no information. Observing first registers
 * handleNotification: on the root class, so the centre has an operation to call on any observer.
 */
#include "brivel/model/NSObject+HYNotification.h"

#include <mutex>

#include "platform/foundation/format.h"
#include "platform/foundation/value.h"

namespace HYNotification {

// E.g. a class named Feed gives "notify.Feed.", to which callers append a name of their own.
std::string NOTIFICATION(const rt::Class& cls) { return ns::format("notify.%@.", cls.name()); }

void registerCategory() {
  // call_once adds the method a single time, even when several threads register at once.
  static std::once_flag once;
  std::call_once(once, [] {
    // The encoding v@:@ describes a void operation with one object argument; the block ignores its
    // arguments and returns an empty value.
    rt::Object::classObject().addInstanceMethod(kHandleSelector, "v@:@",
                                                [](const rt::Id&, std::span<const rt::Value>) { return rt::Value{}; });
  });
}

void observeNotification(const rt::Id& self, std::optional<std::string> name) {
  if (!self) return;
  registerCategory();
  ns::NotificationCenter::defaultCenter()->addObserver(self, kHandleSelector, std::move(name), nullptr);
}

void unobserveNotification(const rt::Id& self, std::optional<std::string> name) {
  if (!self) return;
  // Passing a name removes only this object's registrations for that name.
  ns::NotificationCenter::defaultCenter()->removeObserver(self, std::move(name), nullptr);
}

void unobserveAllNotifications(const rt::Id& self) {
  if (!self) return;
  ns::NotificationCenter::defaultCenter()->removeObserver(self);
}

void handleNotification(const rt::Id&, const rt::Ref<ns::Notification>&) {}

void postNotification(const rt::Id& self, const rt::Ref<ns::Notification>& notification) {
  if (!self || !notification) return;
  ns::NotificationCenter::defaultCenter()->postNotification(notification);
}

void postNotificationName(const rt::Id& self, std::string name) { postNotificationName(self, std::move(name), nullptr, nullptr); }

void postNotificationName(const rt::Id& self, std::string name, const rt::Id& object) {
  postNotificationName(self, std::move(name), object, nullptr);
}

void postNotificationName(const rt::Id& self, std::string name, const rt::Id& object,
                          const rt::Ref<ns::Dictionary>& userInfo) {
  if (!self) return;
  ns::NotificationCenter::defaultCenter()->postNotificationName(std::move(name), object, userInfo);
}

bool is(const ns::Notification& notification, std::string_view name) { return notification.name() == name; }

bool isKindOf(const ns::Notification& notification, std::string_view prefix) {
  // Tests by prefix, so the text from NOTIFICATION matches every notification of that class.
  return std::string_view(notification.name()).starts_with(prefix);
}

}  // namespace HYNotification
