#include "app/startup/MainInterface.h"

#include "app/modules/ZAlipay.h"
#include "app/modules/ZMap.h"
#include "app/modules/ZLocation.h"
#include "app/modules/ZPushClient.h"
#include "app/modules/ZShare.h"
#include "app/modules/ZShell.h"
#include "app/modules/ZUnionPay.h"
#include "app/modules/ZWeChat.h"
#include "app/startup/AppDelegate.h"
#include "app/startup/NetImageView.h"
#include "app/startup/ThirdPartyModel.h"
#include "app/startup/ViewController.h"
#include "platform/ui/application.h"

void installMainInterface() {
  // Classes are registered when first touched; these are found by name.
  AppDelegate::classObject();
  ThirdPartyModel::classObject();
  ViewController::classObject();
  NetImageView::classObject();
  // The eight bridge modules, which the main web controller registers by name.
  ZShell::classObject();
  ZPushClient::classObject();
  ZWeChat::classObject();
  ZAlipay::classObject();
  ZUnionPay::classObject();
  ZMap::classObject();
  ZShare::classObject();
  ZLocation::classObject();
  ui::setMainInterface(ui::MainInterface{ViewController::kClassName});
}
