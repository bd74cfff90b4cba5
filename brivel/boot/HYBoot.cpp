#include "brivel/boot/HYBoot.h"

#include "brivel/utils/HYTicker.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/value.h"
#include "platform/runtime/runtime.h"

void HYBoot() {
  // The calling thread runs the main run loop from now on.
  dispatch::RunLoop::setMainThread();
  // An exception that nobody catches ends the process through the
  // uncaught-exception handler, as on the platform.
  rt::installTerminateHook();
  // Classes that must be findable by name, and the categories on the root
  // class.
  ns::registerValueClasses();
  HYTicker::registerCategory();
}
