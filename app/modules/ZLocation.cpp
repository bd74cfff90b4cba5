/*
 * Answers the page's location request with the province, city and codes of the device's position.
 * location() replaces the shared slots with a new ZLocation, address object and search client, and
 * stops the call before it. The ZLocation starts the kit's location client through its lazily
 * built manager. The first fix with positive coordinates stops updates and runs the success block
 * once. That block reverse-geocodes through the slots' address object and answers the page. A
 * location failure runs the failure block once instead. All of this runs on the main thread.
 */
#include "app/modules/ZLocation.h"

#include "app/answers/ModuleAnswer.h"
#include "platform/dispatch/dispatch.h"
#include "platform/kits/kits.h"

namespace {

// The objects of the latest call (main thread only).
ZLocation::Current& slots() {
  // Allocated once and never deleted, so the slots outlive every call and are not destroyed at
  // exit.
  static auto* current = new ZLocation::Current;
  return *current;
}

}  // namespace

const rt::Ref<kits::LocationClient>& ZLocationManager::mapLocationManager() {
  // The client is created on first use. If the kit gives nil, it is asked again on the next call.
  if (!mapLocationManager_) mapLocationManager_ = kits::Kits::shared().map()->makeLocationClient();
  return mapLocationManager_;
}

const ZLocation::Current& ZLocation::current() { return slots(); }

const rt::Ref<ZLocationManager>& ZLocation::locationManager() {
  if (!manager_) manager_ = std::make_shared<ZLocationManager>();
  return manager_;
}

void ZLocation::location(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args) {
  DISPATCH_ASSERT_MAIN_THREAD();
  auto answer = ns::Dictionary::make();

  // The call before is superseded: its client stops and forgets its
  // delegate before it is let go, so that it never answers again.
  Current& current = slots();
  if (current.location) current.location->stopLocating();
  current.location = std::make_shared<ZLocation>();
  current.address = AddressLocation::make();
  // Each call gets a fresh search client and address object. The address object is made the search
  // client's delegate, so search results reach it.
  current.search = kits::Kits::shared().map()->makeSearchClient();
  if (current.search) current.search->setDelegate(current.address);

  current.location->getSerialLocationWithSuccessBlock(
      [webView, args, answer](double latitude, double longitude) {
        // The slots are read when the fix arrives instead of being captured, so the geocode uses
        // the objects of the latest call.
        const Current& now = slots();
        if (!now.address) return;
        now.address->getSearchObjectWithMapView(
            nullptr, now.search, {latitude, longitude},
            [webView, args, answer](const rt::Ref<kits::AddressComponent>& component) {
              // A missing component or field gives an empty text, so the answer always carries all
              // four keys.
              auto part = [&component](std::optional<std::string> kits::AddressComponent::*field) {
                return ns::str(component ? ((*component).*field).value_or("") : "");
              };
              answer->setObject(part(&kits::AddressComponent::province), "province");
              answer->setObject(part(&kits::AddressComponent::city), "city");
              answer->setObject(part(&kits::AddressComponent::citycode), "cityCode");
              answer->setObject(part(&kits::AddressComponent::adcode), "adCode");
              // The success code is 1 even when geocoding gave no component.
              answer->setObject(ns::num(1), "code");
              answer->setObject(ns::str("定位成功"), "msg");
              visitSuccessCallBackWithDict(answer, args, webView);
            });
      },
      [webView, args, answer](const rt::Ref<ns::Error>&) {
        answer->setObject(ns::num(0), "code");
        answer->setObject(ns::str("定位失败"), "msg");
        visitSuccessCallBackWithDict(answer, args, webView);
      });
}

void ZLocation::visitSuccessCallBackWithDict(const rt::Ref<ns::Dictionary>& answer, const rt::Ref<HYArgList>& args,
                                             const rt::Ref<HYWebView>& webView) {
  answers::answer(args, webView, answer, "location");
}

void ZLocation::getSerialLocationWithSuccessBlock(SuccessBlock success, FailureBlock failure) {
  // Blocks are set only when empty, so repeated calls on one object keep the first pair.
  // location() creates a new object for each call.
  if (!successBlock_) successBlock_ = std::move(success);
  if (!failureBlock_) failureBlock_ = std::move(failure);
  const rt::Ref<kits::LocationClient>& client = locationManager()->mapLocationManager();
  // Without a client neither block runs, and the page gets no answer.
  if (!client) return;
  // The delegate is held weakly, so the client does not keep this object alive; current.location
  // does.
  client->setDelegate(std::weak_ptr<kits::LocationClientDelegate>(rt::cast<ZLocation>(self())));
  client->startUpdatingLocation();
}

void ZLocation::stopLocating() {
  if (!manager_) return;
  if (const rt::Ref<kits::LocationClient>& client = manager_->mapLocationManager()) {
    client->stopUpdatingLocation();
    client->setDelegate({});
  }
}

void ZLocation::locationClient_didUpdateLocation(const rt::Ref<kits::LocationClient>& client,
                                                 const rt::Ref<kits::Location>& location) {
  if (!location) return;
  kits::Coordinate c = location->coordinate();
  // A fix with latitude or longitude at or below zero, such as (0, 0), is skipped, and updating
  // goes on.
  if (c.latitude <= 0 || c.longitude <= 0) return;
  // Holds this object while its block runs, since the block may lead to the slots being replaced.
  rt::Id keep = self();
  if (client) client->stopUpdatingLocation();
  // The block is moved out and cleared so it runs at most once; later fixes find it empty.
  SuccessBlock block = std::move(successBlock_);
  successBlock_ = nullptr;
  if (block) block(c.latitude, c.longitude);
}

void ZLocation::locationClient_didFailWithError(const rt::Ref<kits::LocationClient>&, const rt::Ref<ns::Error>& error) {
  rt::Id keep = self();
  // The failure block is likewise cleared before it runs, so it answers at most once.
  FailureBlock block = std::move(failureBlock_);
  failureBlock_ = nullptr;
  if (block) block(error);
}

RT_DEFINE_CLASS_PLAIN(ZLocationManager)
RT_DEFINE_CLASS(ZLocation, [](rt::ClassBuilder<ZLocation>& b) {
  b.classMethod("location:argList:", &ZLocation::location);
  // A closure property (a copied block), which no operation reaches.
  b.rawProperty("singleBlock", "T@?,C,N,V_singleBlock");
})
