/*
 * Serves the shell module's three page calls and the profile behind them: getProfile answers
 * getProfileDic's dictionary, syncAccount writes or removes the stored token, and applyProfile
 * switches bounce on the web view that mainWebView reaches from the application delegate. Nothing
 * is kept between calls. The profile is rebuilt on every request, so its share providers follow
 * the apps installed at that moment, and the feature table is copied into a fresh dictionary each
 * time.
 */
#include "app/modules/ZShell.h"

#include "app/answers/ModuleAnswer.h"
#include "app/network/GetNetWorkDataHelper.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/user_defaults.h"
#include "platform/kits/kits.h"
#include "platform/ui/application.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/window.h"

namespace {

// The feature table: module, full stop, method, all lower case; 1 where the
// app has a native handler.
constexpr std::pair<const char*, int> kFeatures[] = {
    {"zshell.applyprofile", 1},
    {"zshell.getprofile", 1},
    {"zshell.syncaccount", 1},
    {"zpushclient.updateregistrationstatus", 1},
    {"zpushclient.getall", 0},
    {"zpushclient.checkregistrationstatus", 0},
    {"zpushclient.remove", 0},
    {"zpushclient.clear", 0},
    {"zshare.send", 1},
    {"zwechat.isappinstalled", 1},
    {"zwechat.initiateauth", 0},
    {"zwechat.initiatepay", 1},
    {"zalipay.initiatepay", 1},
    {"zunionpay.initiatepay", 1},
    {"zdevice.getfullyinfo", 0},
    {"zdevice.setwakelock", 0},
    {"zdevice.getnetinfo", 0},
    {"zmap.open", 1},
    {"zbarcodescanner.open", 0},
};

// An object's property read through the runtime: its getter when it answers
// one, else the instance variable of that name; nil otherwise.
rt::Id propertyOf(const rt::Id& object, const std::string& name) {
  // The getter is tried before the instance variable, so a property with a getter wins over a
  // stored field of the same name. A value that holds no object gives nil rather than failing.
  if (!object) return nullptr;
  rt::Value value;
  if (rt::respondsTo(object, name)) {
    value = rt::send(object, name);
  } else if (auto ivar = object->getClass().findIvar(name); ivar && ivar->get) {
    value = ivar->get(object);
  }
  auto* id = std::get_if<rt::Id>(&value);
  return id ? *id : nullptr;
}

}  // namespace

rt::Ref<ns::Dictionary> ZShell::getProfileDic() {
  auto& kits = kits::Kits::shared();
  auto providers = ns::Array::make();
  // Both WeChat entries depend on the one WeChat install check. Sina Weibo is added in every case,
  // so the provider list is never empty.
  if (auto wechat = kits.wechat(); wechat && wechat->isWXAppInstalled()) {
    providers->addObject(ns::str("WE_CHAT"));
    providers->addObject(ns::str("WE_CHAT_MOMENTS"));
  }
  if (auto qq = kits.qq(); qq && qq->isQQInstalled()) providers->addObject(ns::str("QQ"));
  providers->addObject(ns::str("SINA"));

  auto features = ns::Dictionary::make();
  // Each table row becomes one key with its number, so the page sees a 0 entry rather than a
  // missing key.
  for (const auto& [name, value] : kFeatures) features->setObject(ns::num(value), name);

  auto defaults = ns::dict({{"use_native_refresher", ns::num(1)},
                            {"full_screen_mode", ns::num(0)},
                            {"share_providers", providers},
                            {"has_token", ns::num(1)},
                            {"features", features}});
  return ns::dict({{"code", ns::num(1)}, {"msg", ns::str("OK")}, {"defaults", defaults}});
}

void ZShell::getProfile(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args) {
  DISPATCH_ASSERT_MAIN_THREAD();
  answers::answerEvenWithoutCallbackId(webView, args, getProfileDic());
}

void ZShell::syncAccount(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args) {
  DISPATCH_ASSERT_MAIN_THREAD();
  auto result = ns::dict({{"code", ns::num(1)}, {"msg", ns::str("OK")}});
  // A missing argument list, or an "info" that is no dictionary, leaves the token nil, and the
  // test below treats that as signing out.
  auto info = args ? ns::as<ns::Dictionary>(args->getObject("info")) : nullptr;
  rt::Id token = info ? info->objectForKey("token") : nullptr;
  auto defaults = ns::UserDefaults::standard();
  std::optional<std::string> text = ns::textOf(token);
  // Only a text of a sane length is a token. Anything else the page may send
  // (a number, an object, megabytes of text) signs out like a missing
  // token, so that the previous user's token never stays behind.
  if (!text || *text == "null" || text->size() > kMaxTokenBytes)
    defaults->removeObjectForKey(kUserTokenDefaultsKey);
  else
    defaults->setObject(ns::str(*text), kUserTokenDefaultsKey);
  answers::answerEvenWithoutCallbackId(webView, args, result);
}

void ZShell::applyProfile(const rt::Ref<HYWebView>&, const rt::Ref<HYArgList>& args) {
  DISPATCH_ASSERT_MAIN_THREAD();
  // The comparison is on the optional. With no argument, nullopt differs from "false" and bouncing
  // stays on. Only the exact text "false" turns it off; "False" or "0" leave it on.
  std::optional<std::string> text = args ? args->getString("use_native_refresher") : std::nullopt;
  rt::Ref<HYWebView> webView = mainWebView();
  // When the main web view cannot be found, the setting is dropped and the page gets no answer.
  if (!webView) return;
  webView->scrollView()->setBounces(text != "false");
}

rt::Ref<HYWebView> ZShell::mainWebView() {
  // Each link is checked in turn, so a delegate without a window, a root that is no navigation
  // controller, or an empty stack gives nil.
  auto window = ns::as<ui::Window>(propertyOf(ui::Application::shared()->delegate(), "window"));
  if (!window) return nullptr;
  auto navigation = ns::as<ui::NavigationController>(window->rootViewController());
  if (!navigation || navigation->viewControllers().empty()) return nullptr;
  return ns::as<HYWebView>(propertyOf(navigation->viewControllers().front(), "m_webView"));
}

// Only these four selectors are registered with the runtime; mainWebView is not among them.
RT_DEFINE_CLASS(ZShell, [](rt::ClassBuilder<ZShell>& b) {
  b.classMethod("getProfile:argList:", &ZShell::getProfile);
  b.classMethod("syncAccount:argList:", &ZShell::syncAccount);
  b.classMethod("applyProfile:argList:", &ZShell::applyProfile);
  b.classMethod("getProfileDic", &ZShell::getProfileDic);
})
