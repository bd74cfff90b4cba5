// Test fakes of the kits: each records every call in plain members and
// answers what the test scripts. FakeKits::install() puts a fresh fake in
// every slot of Kits::shared(); Kits::shared().useSimulated() undoes it.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "tests/support/fake_amap.h"
#include "platform/kits/kits.h"

namespace kits {

class FakePushKit final : public PushKit {
 public:
  std::vector<PushChannelRegistration> registrations;
  std::vector<Ref<ns::Data>> deviceTokens;
  std::vector<Ref<ns::Dictionary>> notifications;
  // The completions of the channel bindings asked for, in order; the test
  // calls them (or completeBind) to answer.
  std::vector<BindCompletion> bindCompletions;

  void registerChannel(const PushChannelRegistration& registration) override { registrations.push_back(registration); }
  void registerDeviceToken(const Ref<ns::Data>& token) override { deviceTokens.push_back(token); }
  void bindChannelWithCompleteHandler(BindCompletion completion) override {
    bindCompletions.push_back(std::move(completion));
  }
  void handleNotification(const Ref<ns::Dictionary>& n) override { notifications.push_back(n); }

  // Answers the oldest binding not answered yet; false when none waits.
  bool completeBind(const Ref<ns::Dictionary>& result, const Ref<ns::Error>& error = nullptr);

 private:
  size_t answeredBinds_ = 0;
};

class FakeStatisticsKit final : public StatisticsKit {
 public:
  // "version <v>", "debug <0|1>", "wifiOnly <0|1>", "start <app id>",
  // "pageviewStart <name>", "pageviewEnd <name>", in call order.
  std::vector<std::string> calls;

  void setShortAppVersion(std::string v) override { calls.push_back("version " + v); }
  void setDebugOn(bool on) override { calls.push_back(std::string("debug ") + (on ? "1" : "0")); }
  void setWifiOnly(bool on) override { calls.push_back(std::string("wifiOnly ") + (on ? "1" : "0")); }
  void startWithAppId(std::string id) override { calls.push_back("start " + id); }
  void pageviewStartWithName(std::string name) override { calls.push_back("pageviewStart " + name); }
  void pageviewEndWithName(std::string name) override { calls.push_back("pageviewEnd " + name); }
};

class FakeWeChatKit final : public WeChatKit {
 public:
  bool installed = true;
  bool registerAnswer = true;
  bool handleAnswer = true;
  // Handed to the delegate at the next handleOpenURL (then cleared).
  Ref<WeChatResponse> nextResponse;

  // The answer to every pay request; `onPay` runs inside each one, after it
  // was recorded.
  bool payAnswer = true;
  std::function<void()> onPay;

  std::vector<std::pair<std::string, std::string>> registrations;  // (AppID, description)
  std::vector<Ref<net::URL>> openedURLs;
  std::vector<WeChatPayRequest> payRequests;
  int installedChecks = 0;

  bool registerApp(std::string appId, std::string description) override;
  bool isWXAppInstalled() override;
  bool handleOpenURL(const Ref<net::URL>& url, const std::shared_ptr<WeChatResponseDelegate>& delegate) override;
  bool sendPayRequest(const WeChatPayRequest& request) override;
};

class FakeQQKit final : public QQKit {
 public:
  bool installed = true;
  int installedChecks = 0;
  bool isQQInstalled() override;
};

class FakeShareKit final : public ShareKit, public ShareConnector {
 public:
  struct Registration {
    std::string appKey;
    std::vector<int64_t> platforms;
  };
  bool handleAnswer = false;

  // One share as the kit was asked it.
  struct Share {
    int64_t platform;
    Ref<ShareParameters> parameters;
    ShareStateChanged onStateChanged;
  };
  std::vector<Share> shares;

  std::vector<Registration> registrations;
  // Per platform, what the configuration callback set.
  std::map<int64_t, Ref<ns::Dictionary>> configurations;
  // "WeChat" and "QQ" with the kit object they were connected to.
  std::vector<std::string> connected;
  std::shared_ptr<WeChatKit> connectedWeChat;
  std::shared_ptr<QQKit> connectedQQ;
  std::vector<Ref<net::URL>> openedURLs;

  // Calls both callbacks for each platform, like the real kit.
  void registerApp(std::string appKey, std::vector<int64_t> platforms, ImportCallback onImport,
                   ConfigurationCallback onConfiguration) override;
  bool handleOpenURL(const Ref<net::URL>& url) override;
  void connectWeChat(std::shared_ptr<WeChatKit> kit) override;
  void connectQQ(std::shared_ptr<QQKit> kit) override;
  void share(int64_t platformType, const Ref<ShareParameters>& parameters, ShareStateChanged onStateChanged) override {
    shares.push_back({platformType, parameters, std::move(onStateChanged)});
  }
  // A state change of share i, reported on the kit's own queue (not the
  // main one), like the real kit; false when there is no share i.
  bool report(size_t i, uint64_t state, Ref<ns::Error> error = nullptr);
  const std::shared_ptr<dispatch::Queue>& queue() const { return queue_; }

 private:
  std::shared_ptr<dispatch::Queue> queue_ = dispatch::Queue::createSerial("fake.share");
};

class FakeAlipayKit final : public AlipayKit {
 public:
  struct Pay {
    std::string order, scheme;
    ResultCallback callback;  // the kit's own completion, for the test to call
  };
  // Handed to the callback at the next URL (then cleared); none: no call.
  Ref<ns::Dictionary> nextResult;
  bool payAnswer = true;
  std::function<void()> onPay;  // inside each payOrder, after it was recorded
  std::vector<Ref<net::URL>> openedURLs;
  std::vector<Pay> pays;
  void processOrderWithPaymentResult(const Ref<net::URL>& url, ResultCallback callback) override;
  bool payOrder(const std::string& orderString, const std::string& scheme, ResultCallback callback) override;
};

class FakeUnionPayKit final : public UnionPayKit {
 public:
  struct Start {
    std::string transactionNumber, scheme, mode;
    rt::Id viewController;
  };
  // Handed to the callback at the next URL (then cleared); no code: no call.
  std::optional<std::string> nextCode;
  Ref<ns::Dictionary> nextData;
  bool startAnswer = true;
  std::function<void()> onStart;  // inside each startPay, after it was recorded
  std::vector<Ref<net::URL>> openedURLs;
  std::vector<Start> starts;
  bool handlePaymentResult(const Ref<net::URL>& url, ResultCallback callback) override;
  bool startPay(const std::string& transactionNumber, const std::string& scheme, const std::string& mode,
                const rt::Id& viewController) override;
};

struct FakeKits {
  std::shared_ptr<FakePushKit> push = std::make_shared<FakePushKit>();
  std::shared_ptr<FakeStatisticsKit> statistics = std::make_shared<FakeStatisticsKit>();
  std::shared_ptr<FakeShareKit> share = std::make_shared<FakeShareKit>();
  std::shared_ptr<FakeWeChatKit> wechat = std::make_shared<FakeWeChatKit>();
  std::shared_ptr<FakeQQKit> qq = std::make_shared<FakeQQKit>();
  std::shared_ptr<FakeAlipayKit> alipay = std::make_shared<FakeAlipayKit>();
  std::shared_ptr<FakeUnionPayKit> unionpay = std::make_shared<FakeUnionPayKit>();
  std::shared_ptr<FakeMapServices> map = std::make_shared<FakeMapServices>();

  // Fresh fakes, put into Kits::shared().
  static FakeKits install();
};

}  // namespace kits
