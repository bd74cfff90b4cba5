/*
 * Carries the page's "open" call into the native address picker, and the picker's confirmed
 * address back out to the API. open reads the region name and request code and pushes a
 * MapViewController onto the root navigation controller. The controller is handed the web view,
 * the argument list, an add-or-edit flag and the shared Store. Store routes a confirmed address to
 * saveAddr or updateaddr. Each builds a GET URL from the address, sends it with the user's token,
 * pops the picker on a stored answer and answers the page; a failed request also raises an alert
 * with the server's message.
 */
#include "app/modules/ZMap.h"

#include "app/answers/ModuleAnswer.h"
#include "app/map/MapViewController.h"
#include "app/map/OpenRequest.h"
#include "app/network/GetNetWorkDataHelper.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/json.h"
#include "platform/foundation/trace.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/application.h"
#include "platform/ui/navigation_controller.h"

namespace {

void trace(const std::string& text) { ns::Trace::emit("map", text); }

// The key window's root view controller: the navigation controller the
// picker is pushed onto and popped from.
rt::Ref<ui::NavigationController> rootNavigation() {
  auto window = ui::Application::shared()->keyWindow();
  return window ? rt::cast<ui::NavigationController>(window->rootViewController()) : nullptr;
}

// A query value: its text percent-encoded on its own.
std::string value(std::string_view text) { return answers::queryValue(text); }

// The text fields are encoded and the numbers are written plain, and maptype is always 1, so
// cityId 12 with isDefault 1 gives "?usa.city_id=12&usa.maptype=1&usa.lng_lat=…&usa.is_default=1".
std::string query(const ZMap::Address& a) {
  return "?usa.city_id=" + std::to_string(a.cityId) + "&usa.maptype=1&usa.lng_lat=" + value(a.lngLat) +
         "&usa.landmarks=" + value(a.landMarks) + "&usa.address=" + value(a.address) +
         "&usa.mobile=" + value(a.mobile) + "&usa.linkman=" + value(a.linkMan) +
         "&usa.is_default=" + std::to_string(a.isDefault);
}

// The answer's top-level "success" as an integer (a number, or a text read
// as one); anything else, and an answer that is no object, is not 1.
bool isStored(const rt::Id& answer) {
  // For example, {"success":"1"} and {"success":1} count as stored, while {"success":2}, a missing
  // key or an array body do not.
  auto body = ns::as<ns::Dictionary>(answer);
  rt::Id success = body ? body->objectForKey("success") : nullptr;
  if (auto n = ns::as<ns::Number>(success)) return n->longLongValue() == 1;
  if (auto s = ns::as<ns::String>(success)) return s->longLongValue() == 1;
  return false;
}

// The server's "msg" from a failed request's body; "" without one.
std::string failureMessage(const rt::Ref<net::HTTPFailure>& failure) {
  // A missing body, text that does not parse, or JSON that is not an object all yield "". A
  // numeric "msg" is shown as its description.
  auto body = failure ? failure->body() : nullptr;
  std::optional<std::string> text;
  if (body) text = std::string(body->view());
  auto parsed = ns::as<ns::Dictionary>(ZMap::dictionaryWithJsonString(text));
  rt::Id msg = parsed ? parsed->objectForKey("msg") : nullptr;
  if (auto s = ns::as<ns::String>(msg)) return s->utf8();
  if (auto n = ns::as<ns::Number>(msg)) return n->description();
  return "";
}

// Lets the picker reach ZMap's static requests through the AddressStore interface, without the
// picker depending on ZMap.
class Store final : public AddressStore {
 public:
  void saveAddr(const Address& address, const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args) override {
    ZMap::saveAddr(address, webView, args);
  }
  void updateaddr(int32_t usaId, const Address& address, const rt::Ref<HYWebView>& webView,
                  const rt::Ref<HYArgList>& args) override {
    ZMap::updateaddr(usaId, address, webView, args);
  }
};

void push(const std::string& cityName, const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args,
          int64_t updateSaveFlag) {
  auto navigation = rootNavigation();
  // With no key window, or a root that is no navigation controller, nothing is pushed and the
  // page's call is never answered.
  if (!navigation) return;
  auto picker = std::make_shared<MapViewController>();
  picker->cityName = cityName;
  picker->hyWebView = webView;
  picker->argList = args;
  picker->updateSaveFlag = updateSaveFlag;
  picker->addressStore = ZMap::addressStore();
  navigation->pushViewController(picker, true);
}

}  // namespace

void ZMap::open(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args) {
  DISPATCH_ASSERT_MAIN_THREAD();
  auto info = open_request::info(args);
  std::optional<std::string> name = open_request::regionName(info);
  // A missing region name ends the call before the code is read, so nothing is pushed or answered.
  if (!name) return;
  int64_t code = open_request::requestCode(info);
  if (code == 1) {
    // The address is passed along but the edit path ignores it.
    updateZolvanUserAddressWithCityName(*name, webView, args, open_request::address(info));
  } else if (code == 0) {
    addZolvanUserAddressWithCityName(*name, webView, args);
  }
}

void ZMap::addZolvanUserAddressWithCityName(const std::string& cityName, const rt::Ref<HYWebView>& webView,
                                            const rt::Ref<HYArgList>& args) {
  // Flag 0 is the add mode handed to the picker.
  push(cityName, webView, args, 0);
}

void ZMap::updateZolvanUserAddressWithCityName(const std::string& cityName, const rt::Ref<HYWebView>& webView,
                                               const rt::Ref<HYArgList>& args, const rt::Id&) {
  // Flag 1 is the edit mode handed to the picker.
  push(cityName, webView, args, 1);
}

std::shared_ptr<AddressStore> ZMap::addressStore() {
  // The store is heap-allocated and never freed, so it outlives static destruction. Every picker
  // shares this one Store.
  static auto* store = new std::shared_ptr<AddressStore>(std::make_shared<Store>());  // lives for the process
  return *store;
}

rt::Ref<ns::Dictionary> ZMap::addressRecord(const Address& a) {
  // The record is built before the request so that every outcome of a save, even a failure, can
  // return it to the page.
  return ns::dict({{"landmark", ns::str(a.landMarks)},
                   {"line", ns::str(a.address)},
                   {"mobile", ns::str(a.mobile)},
                   {"contact", ns::str(a.linkMan)},
                   {"lng_lat", ns::str(a.lngLat)},
                   {"defaulted", ns::num(a.isDefault)}});
}

std::string ZMap::saveURL(const Address& address) {
  return GetNetWorkDataHelper::apiBase() + kSavePath + query(address);
}

std::string ZMap::updateURL(int32_t usaId, const Address& address) {
  // The record id goes last, after the shared query, so the two URLs differ only in path and this
  // parameter.
  return GetNetWorkDataHelper::apiBase() + kUpdatePath + query(address) + "&usa.id=" + std::to_string(usaId);
}

void ZMap::saveAddr(const Address& address, const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args) {
  auto record = addressRecord(address);
  GetNetWorkDataHelper::getTwo(
      saveURL(address), GetNetWorkDataHelper::userToken(),
      [webView, args, record](const rt::Id& response) {
        bool stored = isStored(response);
        trace(stored ? "address saved" : "address refused");
        if (stored) {
          // The picker is popped only on a stored answer, so a refusal leaves it open for the user
          // to retry. The pop happens before the page is answered.
          if (auto navigation = rootNavigation()) navigation->popViewControllerAnimated(true);
        }
        saveAddressCallBack(webView, args, stored ? kCodeStored : kCodeRefusedAdd, record, "");
      },
      [webView, args, record](const rt::Ref<net::HTTPFailure>& failure) {
        trace("address request failed");
        // The page is answered first; the alert follows, possibly with an empty message.
        saveAddressCallBack(webView, args, kCodeFailed, record, "");
        showAlert(failureMessage(failure));
      });
}

void ZMap::updateaddr(int32_t usaId, const Address& address, const rt::Ref<HYWebView>& webView,
                      const rt::Ref<HYArgList>& args) {
  GetNetWorkDataHelper::getTwo(
      updateURL(usaId, address), GetNetWorkDataHelper::userToken(),
      [webView, args](const rt::Id& response) {
        bool stored = isStored(response);
        trace(stored ? "address updated" : "address refused");
        if (stored) {
          if (auto navigation = rootNavigation()) navigation->popViewControllerAnimated(true);
        }
        // Unlike a save, a refused update is reported with the same -1 as a failed request.
        updateAddressCallBack(webView, args, stored ? kCodeStored : kCodeFailed, "");
      },
      [webView, args](const rt::Ref<net::HTTPFailure>& failure) {
        trace("address request failed");
        updateAddressCallBack(webView, args, kCodeFailed, "");
        showAlert(failureMessage(failure));
      });
}

void ZMap::saveAddressCallBack(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args, int32_t code,
                               const rt::Ref<ns::Dictionary>& address, const std::string&) {
  auto result = ns::dict({{"code", ns::num(code)}});
  // A null record leaves the "address" key out rather than storing nil.
  if (address) result->setObject(address, "address");
  answers::answer(args, webView, result, "map");
}

void ZMap::updateAddressCallBack(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args, int32_t code,
                                 const std::string&) {
  answers::answer(args, webView, ns::dict({{"code", ns::num(code)}}), "map");
}

void ZMap::showAlert(const std::string& message) {
  ui::AlertView::make(kAlertTitle, message, nullptr, std::string(kAlertButton))->show();
}

rt::Id ZMap::dictionaryWithJsonString(const std::optional<std::string>& text) {
  // Without text nothing is parsed and nil is returned.
  if (!text) return nullptr;
  return ns::JSON::parse(*text);
}

// Only open:argList: is exposed to the page; the other members are reached natively.
RT_DEFINE_CLASS(ZMap, [](rt::ClassBuilder<ZMap>& b) { b.classMethod("open:argList:", &ZMap::open); })
