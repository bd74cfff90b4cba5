// Broadcasting through the default notification centre with names scoped by
// class: a class's notifications are named "notify.<ClassName>." followed by
// a name of their own.
//
// An object observes a name with observeNotification and hears each matching
// post through its "handleNotification:" operation (every object answers it
// with a no-op; observing classes register their own). The centre holds
// observers weakly: one that has gone away is not called.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/notification_center.h"
#include "platform/runtime/runtime.h"

namespace HYNotification {

inline constexpr const char* kHandleSelector = "handleNotification:";

// NOTIFICATION (class): "notify.<ClassName>."
std::string NOTIFICATION(const rt::Class& cls);
template <class T>
std::string NOTIFICATION() {
  return NOTIFICATION(T::classObject());
}

// Observes the name (nil: every name) from any sender.
void observeNotification(const rt::Id& self, std::optional<std::string> name);
// Stops observing the name (nil: every name) from any sender.
void unobserveNotification(const rt::Id& self, std::optional<std::string> name);
void unobserveAllNotifications(const rt::Id& self);

// The default behaviour of "handleNotification:": nothing.
void handleNotification(const rt::Id& self, const rt::Ref<ns::Notification>& notification);

// Posting on the default centre. Nothing is posted for a nil receiver, as a
// message to nil does nothing.
void postNotification(const rt::Id& self, const rt::Ref<ns::Notification>& notification);
// Without sender or information.
void postNotificationName(const rt::Id& self, std::string name);
void postNotificationName(const rt::Id& self, std::string name, const rt::Id& object);
void postNotificationName(const rt::Id& self, std::string name, const rt::Id& object,
                          const rt::Ref<ns::Dictionary>& userInfo);

// The notification's name equals the text.
bool is(const ns::Notification& notification, std::string_view name);
// The notification's name begins with the text (a class prefix).
bool isKindOf(const ns::Notification& notification, std::string_view prefix);

// Registers the no-op "handleNotification:" on the root class. Observing
// registers it on first use; part of the boot sequence as well. Safe to call
// more than once.
void registerCategory();

}  // namespace HYNotification
