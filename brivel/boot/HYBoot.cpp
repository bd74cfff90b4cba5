#include "brivel/boot/HYBoot.h"

#include "brivel/bridge/HYRegister.h"
#include "brivel/files/HYMainBundle.h"
#include "brivel/model/NSObject+HYNotification.h"
#include "brivel/utils/HYTicker.h"
#include "brivel/webview/HYApiBridge.h"
#include "brivel/xhr/HYXMLHttpRequestDispatcher.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/value.h"
#include "platform/runtime/runtime.h"

void HYBoot() {
  // The calling thread runs the main run loop from now on.
  dispatch::RunLoop::setMainThread();
  // An exception that nobody catches ends the process through the
  // uncaught-exception handler, as on the platform.
  rt::installTerminateHook();

  // The value classes and the categories on the root class.
  ns::registerValueClasses();
  HYTicker::registerCategory();
  HYNotification::registerCategory();
  // The registry finds its own JS objects' classes by name, as it finds any
  // linked class; using them here keeps them linked into every program that
  // boots, whatever else the program uses.
  HYApiBridge::classObject();
  HYApiBridgeManager::classObject();
  HYXMLHttpRequestDispatcher::classObject();

  // What the container runs before the app's own code, in this order: the
  // launch state first, then the registration of its own JS objects.
  HYMainBundle::initializeLaunchState();
  HYRegister::sharedInstance()->initializeJSObject();
}
