// What the main web controller reads of the application delegate: the app's
// last notification, which the page hears of at every load, and the watch on
// the web-app host, which says why the offline view shows. The delegate
// (AppDelegate) provides it; the controller reaches it through the shared
// application, so the controller does not depend on the delegate, which
// reaches the controller through its window. Main thread only.
#pragma once

#include <memory>

#include "platform/foundation/value.h"
#include "platform/net/reachability.h"

class AppState {
 public:
  virtual ~AppState() = default;

  // The delegate of the shared application, when it provides this; nil
  // otherwise.
  static std::shared_ptr<AppState> shared();

  // The app's last notification; nil when there is none.
  virtual const rt::Ref<ns::Dictionary>& notationInfo() const = 0;
  // The reachability monitor of the web-app host; nil before the launch
  // starts it.
  virtual const rt::Ref<net::Reachability>& hostReach() const = 0;
};
