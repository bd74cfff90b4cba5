// The external service kits the app registers at start-up and calls later:
// the push client, the statistics client, the social sharing kit, the
// WeChat, QQ, Alipay and UnionPay client kits, and the map services' key.
// The real services live outside the program; each kit is an interface here,
// with a simulated implementation (simulated_kits.h) that records what it is
// asked in the trace; the tests put scriptable fakes of their own in.
//
// Registration, the URL returns, the push channel binding, the starts of
// the three payments, the share request and the map service's clients
// (amap.h, map_view.h) are part of the interfaces so far (a kit that takes
// no payments keeps the default payment starts, which refuse).
//
// Every call is made on the main thread, and every kit answers on it
// (synchronously, inside the call, unless said otherwise).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/net/url.h"
#include "platform/runtime/runtime.h"

namespace kits {

using rt::Ref;

// ---------------------------------------------------------------------------
// Push service client.

struct PushChannelRegistration {
  Ref<ns::Dictionary> launchOptions;
  std::string apiKey;
  int64_t pushMode = 0;  // kPushModeDevelopment or kPushModeProduction
  // Interactive notification actions and their category; nil: none.
  rt::Id firstAction, secondAction, category;
  bool behaviorTextInput = false;
  bool debug = false;
};

inline constexpr int64_t kPushModeDevelopment = 0;
inline constexpr int64_t kPushModeProduction = 1;

// The key of the channel id in a channel binding's result.
inline constexpr const char* kPushChannelIdKey = "channel_id";

class PushKit {
 public:
  // The result of a channel binding ("channel_id" and the service's other
  // fields) or, without one, the error.
  using BindCompletion = std::function<void(const Ref<ns::Dictionary>& result, const Ref<ns::Error>& error)>;

  virtual ~PushKit() = default;
  virtual void registerChannel(const PushChannelRegistration& registration) = 0;
  // The device token the platform gave the app.
  virtual void registerDeviceToken(const Ref<ns::Data>& deviceToken) = 0;
  // Binds this device's push channel with the service. The completion runs
  // once, later, on the main queue (never inside this call).
  virtual void bindChannelWithCompleteHandler(BindCompletion completion) = 0;
  // A notification the app was launched with (or received).
  virtual void handleNotification(const Ref<ns::Dictionary>& notification) = 0;
};

// ---------------------------------------------------------------------------
// Statistics service client.

class StatisticsKit {
 public:
  virtual ~StatisticsKit() = default;
  // The app version the reports carry.
  virtual void setShortAppVersion(std::string version) = 0;
  virtual void setDebugOn(bool on) = 0;
  // Send the collected logs only over Wi-Fi.
  virtual void setWifiOnly(bool on) = 0;
  virtual void startWithAppId(std::string appId) = 0;
  virtual void pageviewStartWithName(std::string name) = 0;
  virtual void pageviewEndWithName(std::string name) = 0;
};

// ---------------------------------------------------------------------------
// WeChat and QQ client kits.

// A response the WeChat app sent back through a URL.
class WeChatResponse : public rt::Object {
  RT_CLASS(WeChatResponse, rt::Object)
 public:
  static constexpr int64_t kSuccess = 0;
  static constexpr int64_t kErrorCommon = -1;
  static constexpr int64_t kErrorUserCancel = -2;

  int64_t errCode = kSuccess;
  std::string errStr;
  std::string description() const override;
};

// The answer to a pay request.
class WeChatPayResponse final : public WeChatResponse {
  RT_CLASS(WeChatPayResponse, WeChatResponse)
 public:
  std::string returnKey;
  std::string description() const override;
};

// A pay request made from the fields that the app's server signed.
struct WeChatPayRequest {
  std::string openID;  // the app's WeChat AppID
  std::string partnerId;
  std::string prepayId;
  std::string nonceStr;
  uint32_t timeStamp = 0;
  std::string package;
  std::string sign;
};

class WeChatResponseDelegate {
 public:
  virtual ~WeChatResponseDelegate() = default;
  virtual void onResp(const Ref<WeChatResponse>& response) = 0;
};

class WeChatKit {
 public:
  virtual ~WeChatKit() = default;
  // The app's WeChat AppID (also the scheme WeChat returns through) and a
  // description of the app; answers whether the kit accepted them.
  virtual bool registerApp(std::string appId, std::string description) = 0;
  virtual bool isWXAppInstalled() = 0;
  // A URL that reopened the app: when it is a WeChat return, the response
  // goes to the delegate (inside this call) and the answer is true.
  virtual bool handleOpenURL(const Ref<net::URL>& url, const std::shared_ptr<WeChatResponseDelegate>& delegate) = 0;
  // Hands a pay request to the WeChat app; answers whether the kit sent it.
  // The pay response comes back later through a URL (handleOpenURL). Kits
  // that take no payments answer false.
  virtual bool sendPayRequest(const WeChatPayRequest& request) {
    (void)request;
    return false;
  }
};

class QQKit {
 public:
  virtual ~QQKit() = default;
  virtual bool isQQInstalled() = 0;
};

// ---------------------------------------------------------------------------
// Social sharing kit.

// The sharing kit's platform types.
inline constexpr int64_t kSharePlatformSinaWeibo = 1;
inline constexpr int64_t kSharePlatformWechatSession = 22;
inline constexpr int64_t kSharePlatformWechatTimeline = 23;
inline constexpr int64_t kSharePlatformQQFriend = 24;
inline constexpr int64_t kSharePlatformWechat = 997;
inline constexpr int64_t kSharePlatformQQ = 998;

inline constexpr const char* kShareAuthTypeBoth = "both";

// The content type that lets the kit choose from what a share carries.
inline constexpr int64_t kShareContentTypeAuto = 0;

// The states of a share that the kit reports.
inline constexpr uint64_t kShareStateBegin = 0;
inline constexpr uint64_t kShareStateSuccess = 1;
inline constexpr uint64_t kShareStateFail = 2;
inline constexpr uint64_t kShareStateCancel = 3;

// What one share carries: a text, images (ui::Image), a link, a title and a
// content type. A part that is missing is left out of the share.
class ShareParameters final : public rt::Object {
  RT_CLASS(ShareParameters, rt::Object)
 public:
  ShareParameters() = default;
  static Ref<ShareParameters> make(std::optional<std::string> text, Ref<ns::Array> images, Ref<net::URL> url,
                                   std::optional<std::string> title, int64_t contentType);

  const std::optional<std::string>& text() const { return text_; }
  // Never nil: empty when the share has no image.
  const Ref<ns::Array>& images() const { return images_; }
  const Ref<net::URL>& url() const { return url_; }
  const std::optional<std::string>& title() const { return title_; }
  int64_t contentType() const { return contentType_; }

 private:
  std::optional<std::string> text_;
  Ref<ns::Array> images_ = ns::Array::make();
  Ref<net::URL> url_;
  std::optional<std::string> title_;
  int64_t contentType_ = kShareContentTypeAuto;
};

// Connects the sharing kit to the client kits it shares through; handed to
// the import callback.
class ShareConnector {
 public:
  virtual ~ShareConnector() = default;
  virtual void connectWeChat(std::shared_ptr<WeChatKit> kit) = 0;
  virtual void connectQQ(std::shared_ptr<QQKit> kit) = 0;
};

// The sharing kit's settings of one platform; handed to the configuration
// callback. Holds the app's keys: never traced or logged.
class ShareAppInfo {
 public:
  ShareAppInfo() : settings_(ns::Dictionary::make()) {}
  void setupSinaWeibo(std::string appKey, std::string appSecret, std::string redirectUri, std::string authType);
  void setupWeChat(std::string appId, std::string appSecret);
  void setupQQ(std::string appId, std::string appKey, std::string authType);
  // "app_key", "app_secret", "redirect_uri", "app_id", "auth_type": what was set.
  const Ref<ns::Dictionary>& settings() const { return settings_; }

 private:
  Ref<ns::Dictionary> settings_;
};

class ShareKit {
 public:
  using ImportCallback = std::function<void(int64_t platform, ShareConnector& connector)>;
  using ConfigurationCallback = std::function<void(int64_t platform, ShareAppInfo& appInfo)>;
  virtual ~ShareKit() = default;
  // Registers the app key and the active platforms; the kit calls both
  // callbacks for each platform, in the given order, before it answers.
  virtual void registerApp(std::string appKey, std::vector<int64_t> activePlatforms, ImportCallback onImport,
                           ConfigurationCallback onConfiguration) = 0;
  // Every URL that reopens the app is offered here first; answers whether
  // the kit took it.
  virtual bool handleOpenURL(const Ref<net::URL>& url) = 0;

  // A change of a share's state: the state, the user data and the content
  // entity (nil when the kit has none) and the error (nil unless the share
  // failed).
  using ShareStateChanged = std::function<void(uint64_t state, const Ref<ns::Dictionary>& userData,
                                               const rt::Id& contentEntity, const Ref<ns::Error>& error)>;
  // Shares the parameters to one platform type (kSharePlatform...). Every
  // change of the share's state goes to `onStateChanged` on a queue of the
  // kit's own, never the main queue, in the order the changes happen. Kits
  // that take no shares do nothing.
  virtual void share(int64_t platformType, const Ref<ShareParameters>& parameters, ShareStateChanged onStateChanged) {
    (void)platformType;
    (void)parameters;
    (void)onStateChanged;
  }
};

// ---------------------------------------------------------------------------
// Alipay and UnionPay client kits.

class AlipayKit {
 public:
  using ResultCallback = std::function<void(const Ref<ns::Dictionary>& result)>;
  virtual ~AlipayKit() = default;
  // The payment result carried by a return URL (host "safepay"): the result
  // dictionary goes to the callback, inside this call.
  virtual void processOrderWithPaymentResult(const Ref<net::URL>& url, ResultCallback callback) = 0;
  // Pays a signed order text; the Alipay app returns to this app through
  // `scheme`. When the kit finishes the payment itself (no app switch) the
  // result dictionary goes to `callback` later; otherwise it comes back
  // through a return URL. Answers whether the kit took the order; kits that
  // take no payments answer false.
  virtual bool payOrder(const std::string& orderString, const std::string& scheme, ResultCallback callback) {
    (void)orderString;
    (void)scheme;
    (void)callback;
    return false;
  }
};

class UnionPayKit {
 public:
  using ResultCallback = std::function<void(const std::string& code, const Ref<ns::Dictionary>& data)>;
  virtual ~UnionPayKit() = default;
  // The payment result carried by a return URL (host "uppayresult"): the
  // code text ("success", "fail", "cancel") and the data (may be nil) go to
  // the callback, inside this call; answers whether the URL held a result.
  virtual bool handlePaymentResult(const Ref<net::URL>& url, ResultCallback callback) = 0;
  // Starts a payment of the transaction number, presented from
  // `viewController`; the result comes back through a return URL to
  // `scheme`. `mode` "00" is the production environment. Answers whether the
  // payment started; kits that take no payments answer false.
  virtual bool startPay(const std::string& transactionNumber, const std::string& scheme, const std::string& mode,
                        const rt::Id& viewController) {
    (void)transactionNumber;
    (void)scheme;
    (void)mode;
    (void)viewController;
    return false;
  }
};

// ---------------------------------------------------------------------------
// Map services (location, search, map view) share one API key.

class LocationClient;
class SearchClient;

class MapServices {
 public:
  virtual ~MapServices() = default;
  virtual void setApiKey(std::string key) = 0;
  virtual std::string apiKey() const = 0;
  // A new location client and a new search client of the service (amap.h);
  // map views make their own location client here too. Services that make
  // no clients answer nil.
  virtual Ref<LocationClient> makeLocationClient() { return nullptr; }
  virtual Ref<SearchClient> makeSearchClient() { return nullptr; }
};

// ---------------------------------------------------------------------------
// The process's kits: the simulated ones until replaced (tests put fakes in).

class Kits {
 public:
  static Kits& shared();

  std::shared_ptr<PushKit> push() const;
  std::shared_ptr<StatisticsKit> statistics() const;
  std::shared_ptr<ShareKit> share() const;
  std::shared_ptr<WeChatKit> wechat() const;
  std::shared_ptr<QQKit> qq() const;
  std::shared_ptr<AlipayKit> alipay() const;
  std::shared_ptr<UnionPayKit> unionpay() const;
  std::shared_ptr<MapServices> map() const;

  // Replaces a kit; nullptr puts a fresh simulated one back.
  void setPush(std::shared_ptr<PushKit> kit);
  void setStatistics(std::shared_ptr<StatisticsKit> kit);
  void setShare(std::shared_ptr<ShareKit> kit);
  void setWechat(std::shared_ptr<WeChatKit> kit);
  void setQQ(std::shared_ptr<QQKit> kit);
  void setAlipay(std::shared_ptr<AlipayKit> kit);
  void setUnionpay(std::shared_ptr<UnionPayKit> kit);
  void setMap(std::shared_ptr<MapServices> kit);

  // Fresh simulated kits in every slot.
  void useSimulated();

  Kits(const Kits&) = delete;
  Kits& operator=(const Kits&) = delete;

 private:
  Kits();
  mutable std::mutex mutex_;
  std::shared_ptr<PushKit> push_;
  std::shared_ptr<StatisticsKit> statistics_;
  std::shared_ptr<ShareKit> share_;
  std::shared_ptr<WeChatKit> wechat_;
  std::shared_ptr<QQKit> qq_;
  std::shared_ptr<AlipayKit> alipay_;
  std::shared_ptr<UnionPayKit> unionpay_;
  std::shared_ptr<MapServices> map_;
};

}  // namespace kits
