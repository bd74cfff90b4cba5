/*
 * Tests the kit registry, the simulated payment, social, share, statistics and push kits, and the
 * fakes from FakeKits. Return URLs are turned into responses, result dictionaries or codes.
 * Install checks follow settings overrides, and payment starts are taken or refused with reasons.
 * Registration and binding are traced without keys, tokens or request fields. Each KitsTest runs
 * against a scratch home with reloaded settings, and TearDown restores the simulated kits, the
 * settings and the home.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/json.h"
#include "platform/foundation/sandbox.h"
#include "platform/foundation/settings.h"
#include "platform/foundation/trace.h"
#include "tests/support/fake_kits.h"
#include "platform/kits/simulated_kits.h"
#include "tests/support/temp_home.h"

namespace {

using namespace kits;

// The id registered with the WeChat kit. It is also the URL scheme of WeChat return URLs, and it
// is listed among the strings that must not reach the trace.
constexpr const char* kAppId = "wx5c39cc411a2d545c";

// Parses the text into a URL; a parse failure is recorded with the text, and the null URL is still
// returned.
Ref<net::URL> url(const std::string& text) {
  auto u = net::URL::URLWithString(text);
  EXPECT_TRUE(u) << text;
  return u;
}

// Keeps every response handed to the delegate, in order.
class RecordingDelegate : public WeChatResponseDelegate {
 public:
  std::vector<Ref<WeChatResponse>> responses;
  void onResp(const Ref<WeChatResponse>& r) override { responses.push_back(r); }
};

class KitsTest : public testing::Test {
 protected:
  void SetUp() override {
    // The home is pointed at the scratch directory before the reload, so settings are read from it
    // and not from the real home.
    home_ = scratch_.path();
    ns::Sandbox::setHomeForTesting(home_.string());
    ns::Settings::shared().reload();
  }
  void TearDown() override {
    // The order here mirrors SetUp: overrides are cleared and the home restored before the final
    // reload reads settings again.
    Kits::shared().useSimulated();
    ns::Settings::shared().clearOverridesForTesting();
    ns::Sandbox::setHomeForTesting(std::nullopt);
    ns::Settings::shared().reload();
  }
  std::filesystem::path home_;
  // Declared after home_, but home_ is only set in SetUp, so the declaration order does not
  // matter.
  TempDir scratch_{"zolvan-kits"};
};

// The registry starts with the simulated kits and hands out whatever is installed until
// useSimulated resets it.
TEST_F(KitsTest, RegistryHandsOutSimulatedKitsUntilReplaced) {
  Kits& k = Kits::shared();
  EXPECT_TRUE(std::dynamic_pointer_cast<SimulatedWeChatKit>(k.wechat()));
  EXPECT_TRUE(std::dynamic_pointer_cast<SimulatedShareKit>(k.share()));
  FakeKits fakes = FakeKits::install();
  EXPECT_EQ(k.wechat(), fakes.wechat);
  EXPECT_EQ(k.push(), fakes.push);
  EXPECT_EQ(k.map(), fakes.map);
  k.setWechat(nullptr);  // never an empty slot
  EXPECT_TRUE(std::dynamic_pointer_cast<SimulatedWeChatKit>(k.wechat()));
  // Replaces every installed fake, not only the slot set above, as the push slot shows.
  k.useSimulated();
  EXPECT_TRUE(std::dynamic_pointer_cast<SimulatedPushKit>(k.push()));
}

// ---------------------------------------------------------------------------
// The simulated kits' return-URL conventions

TEST_F(KitsTest, SimulatedWeChatTurnsReturnUrlsIntoResponses) {
  struct Case {
    std::string url;
    bool handled;
    bool pay;
    int64_t errCode;
  };
  const std::string s = kAppId;
  // The scheme is matched without regard to case. A pay URL whose ret is missing, not a number or
  // too large gives kErrorCommon; an oauth URL without ret gives 0. Other schemes, including
  // another app id, are not handled.
  const Case cases[] = {
      {s + "://pay/?returnKey=&ret=0", true, true, 0},
      {"WX5C39CC411A2D545C://pay/?ret=-2", true, true, -2},
      {s + "://pay/", true, true, WeChatResponse::kErrorCommon},
      {s + "://pay/?ret=abc", true, true, WeChatResponse::kErrorCommon},
      {s + "://pay/?ret=99999999999", true, true, WeChatResponse::kErrorCommon},
      {s + "://oauth?code=abc&state=x", true, false, 0},
      {s + "://oauth?ret=-4", true, false, -4},
      {"customerv2://pay/?ret=0", false, false, 0},
      {"wx0000000000000000://pay/?ret=0", false, false, 0},
  };
  SimulatedWeChatKit kit;
  auto delegate = std::make_shared<RecordingDelegate>();
  // Before registerApp no URL is handled and nothing reaches the delegate.
  EXPECT_FALSE(kit.handleOpenURL(url(s + "://pay/?ret=0"), delegate));  // not registered yet
  EXPECT_TRUE(delegate->responses.empty());
  // An empty app id is refused.
  EXPECT_FALSE(kit.registerApp("", "no id"));
  ASSERT_TRUE(kit.registerApp(kAppId, "Tovimo微信支付"));
  for (const auto& c : cases) {
    delegate->responses.clear();
    EXPECT_EQ(kit.handleOpenURL(url(c.url), delegate), c.handled) << c.url;
    if (!c.handled) {
      EXPECT_TRUE(delegate->responses.empty()) << c.url;
      continue;
    }
    ASSERT_EQ(delegate->responses.size(), 1u) << c.url;
    auto r = delegate->responses[0];
    EXPECT_EQ(std::dynamic_pointer_cast<WeChatPayResponse>(r) != nullptr, c.pay) << c.url;
    EXPECT_EQ(r->errCode, c.errCode) << c.url;
    // The response is an object of the runtime: it can stand in a dictionary.
    EXPECT_TRUE(r->isKindOfClass(WeChatResponse::classObject()));
  }
  EXPECT_TRUE(kit.handleOpenURL(url(s + "://pay/?ret=0"), nullptr));  // no delegate: nothing to call
}

TEST_F(KitsTest, SimulatedAlipayYieldsTheResultDictionary) {
  struct Case {
    std::string url;
    std::string expectedJson;  // "" when the callback must not run
  };
  // Only the safepay host is handled. Query pairs are percent-decoded into string values. A query
  // that is a JSON object becomes that object, while one that does not parse becomes a key with an
  // empty value; an empty query gives an empty dictionary.
  const Case cases[] = {
      {"customerv2://safepay/?resultStatus=9000&memo=&result=ok%26more",
       R"({"resultStatus":"9000","memo":"","result":"ok&more"})"},
      {"customerv2://safepay/?resultStatus=6001", R"({"resultStatus":"6001"})"},
      {"customerv2://safepay/?%7B%22memo%22%3A%7B%22ResultStatus%22%3A%229000%22%2C%22memo%22%3A%22%22%7D%7D",
       R"({"memo":{"ResultStatus":"9000","memo":""}})"},
      {"customerv2://safepay/", "{}"},
      {"customerv2://safepay/?%7Bnot%20json", R"({"{not json":""})"},
      {"customerv2://pay/?resultStatus=9000", ""},
  };
  SimulatedAlipayKit kit;
  for (const auto& c : cases) {
    int calls = 0;
    Ref<ns::Dictionary> got;
    kit.processOrderWithPaymentResult(url(c.url), [&](const Ref<ns::Dictionary>& r) {
      calls++;
      got = r;
    });
    if (c.expectedJson.empty()) {
      EXPECT_EQ(calls, 0) << c.url;
      continue;
    }
    ASSERT_EQ(calls, 1) << c.url;
    // Compared as objects, so the order of keys does not matter.
    EXPECT_TRUE(ns::equalObjects(got, ns::JSON::parse(c.expectedJson))) << c.url << " gave " << ns::describe(got);
  }
}

TEST_F(KitsTest, SimulatedUnionPayYieldsCodeAndData) {
  struct Case {
    std::string url;
    bool handled;
    std::string code;
    std::string dataJson;  // "" for nil data
  };
  // A URL is handled only with host uppayresult and a code parameter. The code is passed on with
  // its case unchanged. data becomes a dictionary only when it parses to a JSON object; the array
  // [1] gives nil.
  const Case cases[] = {
      {"UPPZolVan://uppayresult/?code=success&data=%7B%22sign%22%3A%22x%22%2C%22data%22%3A%22y%22%7D", true, "success",
       R"({"sign":"x","data":"y"})"},
      {"UPPZolVan://uppayresult/?code=cancel", true, "cancel", ""},
      {"UPPZolVan://uppayresult/?code=fail&data=%5B1%5D", true, "fail", ""},
      {"UPPZolVan://uppayresult/?code=Success", true, "Success", ""},
      {"UPPZolVan://uppayresult/?data=%7B%7D", false, "", ""},
      {"UPPZolVan://safepay/?code=success", false, "", ""},
  };
  SimulatedUnionPayKit kit;
  for (const auto& c : cases) {
    int calls = 0;
    std::string code;
    Ref<ns::Dictionary> data;
    bool handled = kit.handlePaymentResult(url(c.url), [&](const std::string& k, const Ref<ns::Dictionary>& d) {
      calls++;
      code = k;
      data = d;
    });
    EXPECT_EQ(handled, c.handled) << c.url;
    EXPECT_EQ(calls, c.handled ? 1 : 0) << c.url;
    EXPECT_EQ(code, c.code) << c.url;
    if (c.dataJson.empty())
      EXPECT_FALSE(data) << c.url;
    else
      EXPECT_TRUE(ns::equalObjects(data, ns::JSON::parse(c.dataJson))) << c.url;
  }
}

TEST_F(KitsTest, InstalledChecksFollowTheSettings) {
  struct Case {
    rt::Id value;  // nil: unset
    bool installed;
  };
  // Unset means installed. false, "no" and 0 mean not installed, while "true" and any other text,
  // such as "maybe", mean installed.
  const Case cases[] = {{nullptr, true},          {ns::boolean(false), false}, {ns::str("no"), false},
                        {ns::str("true"), true}, {ns::num(0), false},         {ns::str("maybe"), true}};
  ns::Trace::Capture trace;
  SimulatedWeChatKit wechat;
  SimulatedQQKit qq;
  for (const auto& c : cases) {
    ns::Settings::shared().setOverrideForTesting("kit.wechat.installed", c.value);
    ns::Settings::shared().setOverrideForTesting("kit.qq.installed", c.value);
    // Asked twice, as a profile built twice asks.
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(wechat.isWXAppInstalled(), c.installed) << ns::describe(c.value);
      EXPECT_EQ(qq.isQQInstalled(), c.installed) << ns::describe(c.value);
    }
  }
  // An answer is traced only when it differs from the one before.
  EXPECT_EQ(trace.lines(), (std::vector<std::string>{"kit wechat installed yes", "kit qq installed yes",
                                                     "kit wechat installed no", "kit qq installed no",
                                                     "kit wechat installed yes", "kit qq installed yes",
                                                     "kit wechat installed no", "kit qq installed no",
                                                     "kit wechat installed yes", "kit qq installed yes"}));
}

// Each kit refuses a start that lacks something it needs. It traces the reason, but never the
// request, order or transaction number.
TEST_F(KitsTest, SimulatedPaymentStartsAreTakenOrRefusedAndTracedWithoutTheirFields) {
  WeChatPayRequest request{kAppId, "1900000109", "wx2017070112000000", "5K8264ILTKCH16CQ2502SI8ZNMTM67VS", 1498881600u,
                           "Sign=WXPay", "C380BEC2BFD727A4B6845133519F3AD6"};
  const std::string order = "partner=\"2088000000000000\"&sign=\"c2lnbmF0dXJl\"&sign_type=\"RSA\"";
  const std::string tn = "201707011200000000001";
  auto controller = ns::str("a view controller");

  ns::Trace::Capture trace;
  SimulatedWeChatKit wechat;
  // Refused because registerApp has not been called yet.
  EXPECT_FALSE(wechat.sendPayRequest(request));  // before registerApp
  ASSERT_TRUE(wechat.registerApp(kAppId, "Tovimo微信支付"));
  EXPECT_TRUE(wechat.sendPayRequest(request));
  // Even when registered, a settings answer of not installed refuses the request; TearDown clears
  // the override.
  ns::Settings::shared().setOverrideForTesting("kit.wechat.installed", ns::boolean(false));
  EXPECT_FALSE(wechat.sendPayRequest(request));

  SimulatedAlipayKit alipay;
  int alipayCalls = 0;
  auto count = [&](const Ref<ns::Dictionary>&) { alipayCalls++; };
  EXPECT_TRUE(alipay.payOrder(order, "customerv2", count));
  EXPECT_FALSE(alipay.payOrder("", "customerv2", count));
  EXPECT_FALSE(alipay.payOrder(order, "", count));
  // payOrder only starts the payment and never calls the handler itself.
  EXPECT_EQ(alipayCalls, 0);  // the result comes back through a return URL

  struct Start {
    std::string tn, scheme, mode;
    rt::Id controller;
    bool taken;
  };
  // Only modes 00 and 01 are taken, and only with a transaction number, a return scheme and a
  // non-null controller.
  const Start starts[] = {
      {tn, "UPPZolVan", "00", controller, true},  {tn, "UPPZolVan", "01", controller, true},
      {"", "UPPZolVan", "00", controller, false}, {tn, "", "00", controller, false},
      {tn, "UPPZolVan", "02", controller, false}, {tn, "UPPZolVan", "00", nullptr, false},
  };
  SimulatedUnionPayKit unionpay;
  for (const auto& s : starts)
    EXPECT_EQ(unionpay.startPay(s.tn, s.scheme, s.mode, s.controller), s.taken) << s.tn << " " << s.scheme << " " << s.mode;

  std::vector<std::string> lines = trace.lines();
  // The registerApp line is dropped; the rest must match exactly, so no extra line may carry a
  // field.
  lines.erase(std::remove(lines.begin(), lines.end(), "kit wechat registerApp"), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "kit wechat pay request refused (not registered)",
                       "kit wechat pay request sent",
                       "kit wechat pay request refused (WeChat not installed)",
                       "kit alipay pay order (returns to customerv2)",
                       "kit alipay pay order refused (no order)",
                       "kit alipay pay order refused (no return scheme)",
                       "kit unionpay start payment (mode 00, returns to UPPZolVan)",
                       "kit unionpay start payment (mode 01, returns to UPPZolVan)",
                       "kit unionpay start payment refused (no transaction number)",
                       "kit unionpay start payment refused (no return scheme)",
                       "kit unionpay start payment refused (unknown mode)",
                       "kit unionpay start payment refused (no view controller)",
                   }));
}

// ---------------------------------------------------------------------------
// Registration as the app's start-up does it, through the simulated kits

TEST_F(KitsTest, SimulatedRegistrationIsTracedWithoutKeysOrTokens) {
  // Registration is done in the order app start-up uses. Each kit leaves its trace line, and no
  // line may contain any of the strings listed in secrets.
  ns::Trace::Capture trace;
  Kits& k = Kits::shared();
  const std::vector<std::string> secrets = {"M6Xy0xMPzUU9FvJprkRAuJ18", "5186e767dd", "3fc2d5a4465c",
                                            "6f807247270d80e4823189d604cfff37", kAppId,
                                            "bacd8b0fd04e5425e608a8b9b1c50481", "syT9qr6FXyE6xMt3"};

  PushChannelRegistration push;
  push.apiKey = secrets[0];
  push.pushMode = kPushModeProduction;
  push.behaviorTextInput = true;
  push.debug = true;
  k.push()->registerChannel(push);
  // A 32-byte token, traced by its size only.
  k.push()->registerDeviceToken(ns::Data::fromString(std::string(32, '\x5a')));

  auto stat = k.statistics();
  stat->setShortAppVersion("2.3.0");
  stat->setDebugOn(true);
  stat->setWifiOnly(true);
  stat->startWithAppId(secrets[1]);

  std::vector<std::string> order;
  // For each listed platform in turn, the share kit calls import and then configure, as order
  // shows: Sina (1), WeChat (997), QQ (998).
  k.share()->registerApp(
      secrets[2], {kSharePlatformSinaWeibo, kSharePlatformWechat, kSharePlatformQQ},
      [&](int64_t p, ShareConnector& connector) {
        order.push_back("import " + std::to_string(p));
        if (p == kSharePlatformQQ) connector.connectQQ(k.qq());
        if (p == kSharePlatformWechat) connector.connectWeChat(k.wechat());
      },
      [&](int64_t p, ShareAppInfo& info) {
        order.push_back("configure " + std::to_string(p));
        if (p == kSharePlatformWechat) info.setupWeChat(kAppId, secrets[3]);
        if (p == kSharePlatformQQ) info.setupQQ("3181005037", secrets[6], kShareAuthTypeBoth);
      });
  k.wechat()->registerApp(kAppId, "Tovimo微信支付");
  k.map()->setApiKey(secrets[5]);
  // The key can be read back, though the trace only says it was set.
  EXPECT_EQ(k.map()->apiKey(), secrets[5]);

  EXPECT_EQ(order, (std::vector<std::string>{"import 1", "configure 1", "import 997", "configure 997", "import 998",
                                             "configure 998"}));
  for (const char* expected :
       {"kit push registerChannel (mode production, debug on)", "kit push registerDeviceToken (32 bytes)",
        "kit stat start (version 2.3.0, debug on, Wi-Fi only on)", "kit share register (platforms SinaWeibo, WeChat, QQ)",
        "kit share connect QQ", "kit share connect WeChat", "kit wechat registerApp", "kit amap apiKey set"})
    EXPECT_TRUE(trace.contains(expected)) << expected;
  for (const auto& line : trace.lines())
    for (const auto& secret : secrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

TEST_F(KitsTest, SimulatedPushBindsOnceRegisteredWithAKeyAndATokenAndAnswersLater) {
  dispatch::RunLoop::setMainThread();
  ns::Trace::Capture trace;
  const auto token = ns::Data::fromString(std::string(32, '\x5a'));
  const auto otherToken = ns::Data::fromString(std::string(32, '\x5b'));
  PushChannelRegistration keyed;
  keyed.apiKey = "M6Xy0xMPzUU9FvJprkRAuJ18";

  struct Outcome {
    bool answered = false;
    Ref<ns::Dictionary> result;
    Ref<ns::Error> error;
  };
  // The handler must never run inside the bind call and must run exactly once. The helper spins
  // the main loop until it does, with 30000 as the limit.
  auto bind = [](SimulatedPushKit& kit) {
    auto outcome = std::make_shared<Outcome>();
    kit.bindChannelWithCompleteHandler([outcome](const Ref<ns::Dictionary>& r, const Ref<ns::Error>& e) {
      EXPECT_FALSE(outcome->answered);
      outcome->answered = true;
      outcome->result = r;
      outcome->error = e;
    });
    EXPECT_FALSE(outcome->answered);  // never inside the call
    EXPECT_TRUE(dispatch::RunLoop::main().runUntil([&] { return outcome->answered; }, 30000));
    return outcome;
  };
  struct Case {
    const char* name;
    std::function<void(SimulatedPushKit&)> prepare;
    int64_t errorCode;  // 0: bound
  };
  // A channel with a non-empty key is checked first: without one the error is kErrorNotRegistered,
  // even if a token is there. Next a non-empty device token is needed, or the error is
  // kErrorNoDeviceToken. With both, the bind succeeds.
  const Case cases[] = {
      {"nothing registered", [](SimulatedPushKit&) {}, SimulatedPushKit::kErrorNotRegistered},
      {"token without a channel", [&](SimulatedPushKit& k) { k.registerDeviceToken(token); },
       SimulatedPushKit::kErrorNotRegistered},
      {"channel without a key", [&](SimulatedPushKit& k) {
         k.registerChannel(PushChannelRegistration{});
         k.registerDeviceToken(token);
       }, SimulatedPushKit::kErrorNotRegistered},
      {"channel without a token", [&](SimulatedPushKit& k) { k.registerChannel(keyed); },
       SimulatedPushKit::kErrorNoDeviceToken},
      {"empty token", [&](SimulatedPushKit& k) {
         k.registerChannel(keyed);
         k.registerDeviceToken(ns::Data::make({}));
       }, SimulatedPushKit::kErrorNoDeviceToken},
      {"channel and token", [&](SimulatedPushKit& k) {
         k.registerChannel(keyed);
         k.registerDeviceToken(token);
       }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedPushKit kit;
    c.prepare(kit);
    auto outcome = bind(kit);
    if (c.errorCode) {
      EXPECT_FALSE(outcome->result);
      ASSERT_TRUE(outcome->error);
      EXPECT_EQ(outcome->error->code(), c.errorCode);
      continue;
    }
    EXPECT_FALSE(outcome->error);
    ASSERT_TRUE(outcome->result);
    // The bound result carries the token's channel id under kPushChannelIdKey.
    EXPECT_EQ(ns::textOf(outcome->result->objectForKey(kPushChannelIdKey)), SimulatedPushKit::channelIdForToken(*token));
  }

  // The channel id: decimal digits, the same for a token in every run (a
  // fixed value), another for another token.
  std::string id = SimulatedPushKit::channelIdForToken(*token);
  EXPECT_EQ(id, SimulatedPushKit::channelIdForToken(*ns::Data::fromString(std::string(32, '\x5a'))));
  EXPECT_NE(id, SimulatedPushKit::channelIdForToken(*otherToken));
  EXPECT_EQ(SimulatedPushKit::channelIdForToken(*ns::Data::fromString("")), "14695981039346656037");
  EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;

  EXPECT_TRUE(trace.contains("kit push bindChannel: bound"));
  EXPECT_TRUE(trace.contains("kit push bindChannel failed: No device token was registered."));
  // The channel id itself is never traced.
  for (const auto& line : trace.lines()) EXPECT_EQ(line.find(id), std::string::npos) << line;
}

// ---------------------------------------------------------------------------
// The fakes record what they are asked and answer what the test scripts

TEST_F(KitsTest, FakesRecordCallsAndAnswerAsScripted) {
  // The fakes record each call and return what the test has scripted, without acting on their own.
  FakeKits f = FakeKits::install();
  Kits& k = Kits::shared();

  k.statistics()->setShortAppVersion("2.3.0");
  k.statistics()->startWithAppId("id");
  k.statistics()->pageviewStartWithName("主页");
  EXPECT_EQ(f.statistics->calls, (std::vector<std::string>{"version 2.3.0", "start id", "pageviewStart 主页"}));

  k.share()->registerApp(
      "key", {kSharePlatformWechat, kSharePlatformSinaWeibo},
      [&](int64_t p, ShareConnector& c) {
        if (p == kSharePlatformWechat) c.connectWeChat(k.wechat());
      },
      [](int64_t p, ShareAppInfo& info) {
        if (p == kSharePlatformSinaWeibo) info.setupSinaWeibo("k", "s", "https://www.zolvan.com/cb", "both");
      });
  ASSERT_EQ(f.share->registrations.size(), 1u);
  // Platforms are recorded in the order given, WeChat (997) before Sina (1).
  EXPECT_EQ(f.share->registrations[0].platforms, (std::vector<int64_t>{997, 1}));
  EXPECT_EQ(f.share->connected, (std::vector<std::string>{"WeChat"}));
  EXPECT_EQ(f.share->connectedWeChat, f.wechat);
  EXPECT_EQ(ns::describe(f.share->configurations[kSharePlatformSinaWeibo]->objectForKey("redirect_uri")),
            "https://www.zolvan.com/cb");
  // WeChat's configure step set nothing, yet it still has an entry, an empty dictionary.
  EXPECT_EQ(f.share->configurations[kSharePlatformWechat]->count(), 0u);

  auto delegate = std::make_shared<RecordingDelegate>();
  auto pay = std::make_shared<WeChatPayResponse>();
  pay->errCode = -2;
  f.wechat->nextResponse = pay;
  // The fake reports the URL as handled and hands the scripted response to the delegate.
  EXPECT_TRUE(k.wechat()->handleOpenURL(url("wx1://pay/?ret=-2"), delegate));
  EXPECT_TRUE(k.wechat()->handleOpenURL(url("wx1://pay/?ret=-2"), delegate));  // the response is used once
  ASSERT_EQ(delegate->responses.size(), 1u);
  EXPECT_EQ(delegate->responses[0], pay);
  // Both URLs are recorded, though only the first produced a response.
  EXPECT_EQ(f.wechat->openedURLs.size(), 2u);

  f.wechat->installed = false;
  f.qq->installed = true;
  EXPECT_FALSE(k.wechat()->isWXAppInstalled());
  EXPECT_TRUE(k.qq()->isQQInstalled());

  f.unionpay->nextCode = "success";
  f.unionpay->nextData = ns::dict({{"sign", ns::str("x")}});
  std::string code;
  EXPECT_TRUE(k.unionpay()->handlePaymentResult(url("UPPZolVan://uppayresult/"),
                                                [&](const std::string& c, const Ref<ns::Dictionary>&) { code = c; }));
  EXPECT_EQ(code, "success");
  EXPECT_FALSE(k.unionpay()->handlePaymentResult(url("UPPZolVan://uppayresult/"), nullptr));

  int alipayCalls = 0;
  k.alipay()->processOrderWithPaymentResult(url("customerv2://safepay/"), [&](const auto&) { alipayCalls++; });
  // The URL is still recorded.
  EXPECT_EQ(alipayCalls, 0);  // nothing scripted
  EXPECT_EQ(f.alipay->openedURLs.size(), 1u);

  // Payment starts are recorded and answered as scripted; the hooks run
  // inside the calls.
  int hooks = 0;
  f.wechat->onPay = [&] { hooks++; };
  f.alipay->onPay = [&] { hooks++; };
  f.unionpay->onStart = [&] { hooks++; };
  WeChatPayRequest request;
  request.prepayId = "wx-prepay";
  EXPECT_TRUE(k.wechat()->sendPayRequest(request));
  f.wechat->payAnswer = false;
  EXPECT_FALSE(k.wechat()->sendPayRequest(request));
  ASSERT_EQ(f.wechat->payRequests.size(), 2u);
  EXPECT_EQ(f.wechat->payRequests[0].prepayId, "wx-prepay");
  EXPECT_TRUE(k.alipay()->payOrder("order", "customerv2", nullptr));
  f.alipay->payAnswer = false;
  EXPECT_FALSE(k.alipay()->payOrder("order", "customerv2", nullptr));
  ASSERT_EQ(f.alipay->pays.size(), 2u);
  EXPECT_EQ(f.alipay->pays[1].scheme, "customerv2");
  EXPECT_TRUE(k.unionpay()->startPay("tn", "UPPZolVan", "00", nullptr));
  ASSERT_EQ(f.unionpay->starts.size(), 1u);
  EXPECT_EQ(f.unionpay->starts[0].mode, "00");
  // Two WeChat sends, two Alipay orders and one UnionPay start make five. The hooks ran even for
  // the calls answered false.
  EXPECT_EQ(hooks, 5);

  PushChannelRegistration r;
  r.pushMode = kPushModeProduction;
  k.push()->registerChannel(r);
  ASSERT_EQ(f.push->registrations.size(), 1u);
  EXPECT_EQ(f.push->registrations[0].pushMode, kPushModeProduction);

  // Bindings wait until the test answers them, oldest first.
  std::vector<std::string> bound;
  for (const char* name : {"first", "second"})
    k.push()->bindChannelWithCompleteHandler(
        [&bound, name](const Ref<ns::Dictionary>& r, const Ref<ns::Error>&) { bound.push_back(r ? name : "none"); });
  EXPECT_TRUE(bound.empty());
  // Answers the oldest waiting bind and returns true.
  EXPECT_TRUE(f.push->completeBind(ns::dict({{kPushChannelIdKey, ns::str("1")}})));
  EXPECT_TRUE(f.push->completeBind(nullptr, ns::Error::make("push", 2)));
  // No bind is left waiting, so this returns false.
  EXPECT_FALSE(f.push->completeBind(nullptr));
  EXPECT_EQ(bound, (std::vector<std::string>{"first", "none"}));
}

}  // namespace
