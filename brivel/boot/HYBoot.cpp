#include "brivel/boot/HYBoot.h"

#include "brivel/bridge/HYRegister.h"
#include "brivel/xhr/HYXMLHttpRequestDispatcher.h"
#include "brivel/files/HYMainBundle.h"
#include "brivel/manifest/HYManifestObject.h"
#include "brivel/model/HYObject.h"
#include "brivel/model/NSObject+HYNotification.h"
#include "brivel/utils/HYTicker.h"
#include "brivel/webview/HYApiBridge.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/value.h"
#include "platform/runtime/runtime.h"

void HYBoot() {
  // The calling thread runs the main run loop from now on.
  dispatch::RunLoop::setMainThread();
  // An exception that nobody catches ends the process through the
  // uncaught-exception handler, as on the platform.
  rt::installTerminateHook();

  // Classes that are found by name (the registry looks its own JS objects up
  // by class name), and the categories on the root class.
  ns::registerValueClasses();
  HYTicker::registerCategory();
  HYNotification::registerCategory();
  HYApiBridge::classObject();
  HYApiBridgeManager::classObject();
  HYXMLHttpRequestDispatcher::classObject();
  // Model classes that keyed archives may hold.
  HYObject::registerCodableClass<HYObject>();
  HYObject::registerCodableClass<HYManifestObject>();

  // What the container runs before the app's own code, in this order: the
  // launch state first, then the registration of its own JS objects.
  HYMainBundle::initializeLaunchState();
  HYRegister::sharedInstance()->initializeJSObject();
}
