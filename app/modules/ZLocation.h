// The location module: the bridge module that gives the web application
// the user's administrative area, from one fix of the map service's
// location client reverse-geocoded by its search client. Registered with
// the bridge under its class name, "ZLocation".
//
// Page-callable operation (class-level, "<method>:argList:"):
//   "location"  answered only when the call has "callbackId":
//       a location failure  {"code":0,"msg":"定位失败"}; updates go on
//       the first fix north of the equator and east of the prime meridian
//       (others are skipped), once reverse-geocoded:
//           {"province","city","cityCode","adCode","code":1,"msg":"定位成功"}
//           (a part the answer lacks is "")
//       A reverse geocode that fails or has no result is not answered. A new
//       call supersedes the one before: its location client is stopped and
//       let go, and it hears nothing more.
//
// ZLocationManager holds a ZLocation's location client. Main thread only.
#pragma once

#include <functional>
#include <memory>

#include "app/map/AddressLocation.h"
#include "brivel/bridge/HYClassParser.h"
#include "brivel/webview/HYWebView.h"
#include "platform/foundation/value.h"
#include "platform/kits/amap.h"
#include "platform/runtime/runtime.h"

class ZLocationManager final : public rt::Object {
  RT_CLASS(ZLocationManager, rt::Object)
 public:
  // The location client with the service's default settings, made on first
  // read; nil when the map service makes none.
  const rt::Ref<kits::LocationClient>& mapLocationManager();

 private:
  rt::Ref<kits::LocationClient> mapLocationManager_;
};

class ZLocation final : public rt::Object, public kits::LocationClientDelegate {
  RT_CLASS(ZLocation, rt::Object)
 public:
  using SuccessBlock = std::function<void(double latitude, double longitude)>;
  using FailureBlock = std::function<void(const rt::Ref<ns::Error>& error)>;
  using SingleBlock = std::function<void(const rt::Ref<kits::Location>& location)>;

  // The objects of the latest call, kept until the next call replaces them.
  struct Current {
    rt::Ref<ZLocation> location;
    rt::Ref<AddressLocation> address;
    rt::Ref<kits::SearchClient> search;  // its delegate is `address`
  };
  static const Current& current();

  // location:argList:
  static void location(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args);
  // visitSuccessCallBackWithDict:withArgs:withHYWebview: -- sends the
  // answer when the call has "callbackId".
  static void visitSuccessCallBackWithDict(const rt::Ref<ns::Dictionary>& answer, const rt::Ref<HYArgList>& args,
                                           const rt::Ref<HYWebView>& webView);

  // Keeps each closure when none of its kind is kept, becomes the delegate
  // of its location client and starts its updates.
  void getSerialLocationWithSuccessBlock(SuccessBlock success, FailureBlock failure);
  // Stops the updates and lets the client go of this object (a superseded
  // call).
  void stopLocating();

  const rt::Ref<ZLocationManager>& locationManager();
  bool hasSuccessBlock() const { return static_cast<bool>(successBlock_); }
  bool hasFailureBlock() const { return static_cast<bool>(failureBlock_); }
  // singleBlock: a third closure, declared and left alone (nothing sets or
  // calls it).
  const SingleBlock& singleBlock() const { return singleBlock_; }
  void setSingleBlock(SingleBlock block) { singleBlock_ = std::move(block); }

  // A fix at or below 0 in either coordinate is skipped; the first other
  // one stops the updates and goes to the success closure, which is then
  // let go.
  void locationClient_didUpdateLocation(const rt::Ref<kits::LocationClient>& client,
                                        const rt::Ref<kits::Location>& location) override;
  // Goes to the failure closure, which is then let go; updates go on.
  void locationClient_didFailWithError(const rt::Ref<kits::LocationClient>& client,
                                       const rt::Ref<ns::Error>& error) override;

 private:
  SuccessBlock successBlock_;
  FailureBlock failureBlock_;
  SingleBlock singleBlock_;
  rt::Ref<ZLocationManager> manager_;
};
