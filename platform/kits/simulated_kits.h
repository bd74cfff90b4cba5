// The simulated kits: what runs in place of the real service kits. Each
// records what it is asked in the trace (category "kit"), never a key, a
// secret, a token or a URL's query.
//
// Payment requests are recorded as taken or refused, never with their
// fields (signed values, order texts, transaction numbers). A taken payment
// ends the way a payment app ends it: the app is reopened with a return URL,
// which the app binary's event channel (or a test) hands to the application.
//   WeChat   sendPayRequest refused before registerApp, and while the
//            setting "kit.wechat.installed" is false;
//   Alipay   payOrder refused without an order text or a return scheme;
//   UnionPay startPay refused without a transaction number, a return scheme
//            or a view controller to present from, and for a mode other than
//            "00" (production) or "01" (test).
//
// Answers come from the settings and from the return URLs that the app is
// handed (by the app binary's event channel, say). Return-URL conventions:
//   WeChat   <AppID>://pay/?ret=<code>[&returnKey=<text>]
//              a pay response with that error code (0 paid, -2 cancelled,
//              other values failed; no or unreadable "ret": -1);
//            <AppID>://<other host>/?ret=<code>
//              another response (error code 0 unless "ret" says otherwise);
//            the scheme must be the registered AppID (any case).
//   Alipay   <scheme>://safepay/?resultStatus=9000&memo=&result=<text>
//              the result dictionary of those pairs; or
//            <scheme>://safepay/?<percent-encoded JSON object>
//              that object, whatever its shape.
//   UnionPay <scheme>://uppayresult/?code=success&data=<percent-encoded JSON object>
//              the code text and the data dictionary (nil without "data").
// Installed checks: the settings "kit.wechat.installed" and
// "kit.qq.installed" (default true); an answer is traced when it differs
// from the kit's previous one.
// Push: the channel id of a binding is derived from the device token (see
// SimulatedPushKit).
#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/kits/kits.h"
#include "platform/kits/simulated_amap.h"

namespace kits {

// The push client: a channel binding succeeds once the channel was
// registered with an API key and a device token was handed over; its result
// holds a "channel_id" that is the same for the same token in every run.
// The token and the channel id stay out of the trace.
class SimulatedPushKit final : public PushKit {
 public:
  // The error domain of a failed binding, and its codes.
  static constexpr const char* kErrorDomain = "push";
  static constexpr int64_t kErrorNotRegistered = 1;  // no channel registration with an API key
  static constexpr int64_t kErrorNoDeviceToken = 2;

  void registerChannel(const PushChannelRegistration& registration) override;
  void registerDeviceToken(const Ref<ns::Data>& deviceToken) override;
  void bindChannelWithCompleteHandler(BindCompletion completion) override;
  void handleNotification(const Ref<ns::Dictionary>& notification) override;

  // The channel id the kit binds for a device token: decimal digits.
  static std::string channelIdForToken(const ns::Data& deviceToken);

 private:
  bool registered_ = false;
  Ref<ns::Data> deviceToken_;
};

class SimulatedStatisticsKit final : public StatisticsKit {
 public:
  void setShortAppVersion(std::string version) override;
  void setDebugOn(bool on) override;
  void setWifiOnly(bool on) override;
  void startWithAppId(std::string appId) override;
  void pageviewStartWithName(std::string name) override;
  void pageviewEndWithName(std::string name) override;

 private:
  std::string version_;
  bool debug_ = false;
  bool wifiOnly_ = false;
};

class SimulatedWeChatKit final : public WeChatKit {
 public:
  bool registerApp(std::string appId, std::string description) override;
  bool isWXAppInstalled() override;
  bool handleOpenURL(const Ref<net::URL>& url, const std::shared_ptr<WeChatResponseDelegate>& delegate) override;
  bool sendPayRequest(const WeChatPayRequest& request) override;

 private:
  std::string appId_;
  std::atomic<int> installedAnswer_{-1};  // the last answer traced; -1: none yet
};

class SimulatedQQKit final : public QQKit {
 public:
  bool isQQInstalled() override;

 private:
  std::atomic<int> installedAnswer_{-1};  // the last answer traced; -1: none yet
};

// Shares wait for the state changes that the event channel (or a test)
// reports: reportState hands one to the latest share under way, on the
// kit's own queue; a success, failure or cancellation ends that share.
class SimulatedShareKit final : public ShareKit, public ShareConnector {
 public:
  void registerApp(std::string appKey, std::vector<int64_t> activePlatforms, ImportCallback onImport,
                   ConfigurationCallback onConfiguration) override;
  bool handleOpenURL(const Ref<net::URL>& url) override;
  void connectWeChat(std::shared_ptr<WeChatKit> kit) override;
  void connectQQ(std::shared_ptr<QQKit> kit) override;
  void share(int64_t platformType, const Ref<ShareParameters>& parameters, ShareStateChanged onStateChanged) override;

  // False when no share is under way. `errorText` becomes the error of a
  // failure (state 2).
  bool reportState(uint64_t state, const std::string& errorText = "");
  size_t sharesUnderWay() const { return shares_.size(); }

 private:
  struct Share {
    int64_t platform;
    ShareStateChanged onStateChanged;
  };
  std::shared_ptr<WeChatKit> wechat_;
  std::shared_ptr<QQKit> qq_;
  std::vector<std::pair<int64_t, ShareAppInfo>> platforms_;
  std::vector<Share> shares_;  // main thread
  std::shared_ptr<dispatch::Queue> queue_ = dispatch::Queue::createSerial("kits.share");
};

class SimulatedAlipayKit final : public AlipayKit {
 public:
  void processOrderWithPaymentResult(const Ref<net::URL>& url, ResultCallback callback) override;
  bool payOrder(const std::string& orderString, const std::string& scheme, ResultCallback callback) override;
};

class SimulatedUnionPayKit final : public UnionPayKit {
 public:
  bool handlePaymentResult(const Ref<net::URL>& url, ResultCallback callback) override;
  bool startPay(const std::string& transactionNumber, const std::string& scheme, const std::string& mode,
                const rt::Id& viewController) override;
};

// The query of a URL as (name, percent-decoded value) pairs, in order; a
// pair that does not decode to UTF-8 is left out.
std::vector<std::pair<std::string, std::string>> queryItems(const Ref<net::URL>& url);

// A name for a sharing platform type in the trace ("SinaWeibo", "WeChat",
// "QQ", or the number).
std::string sharePlatformName(int64_t platform);

}  // namespace kits
