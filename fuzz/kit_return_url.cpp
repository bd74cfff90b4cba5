// The simulated WeChat, Alipay and UnionPay kits on outside return URLs (any
// URL the app is opened with). Every URL text, and the nil URL it may turn
// into, gets a clean answer: WeChat takes exactly the URLs of its AppID's
// scheme and answers each with one response, Alipay hands over one result
// dictionary for a "safepay" return and none otherwise, UnionPay answers
// true exactly when it hands over a code. Nothing raises.
#include <memory>

#include "fuzz/fuzz_check.h"
#include "platform/kits/simulated_kits.h"
#include "platform/net/url.h"

namespace {

constexpr std::string_view kAppId = "wx0123456789abcdef";

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

struct Delegate final : kits::WeChatResponseDelegate {
  int calls = 0;
  kits::Ref<kits::WeChatResponse> last;
  void onResp(const kits::Ref<kits::WeChatResponse>& response) override {
    ++calls;
    last = response;
  }
};

void checkURL(const ns::Ref<net::URL>& url) {
  std::string scheme = url ? url->scheme().value_or("") : "";
  std::string host = url ? url->host().value_or("") : "";

  kits::SimulatedWeChatKit wechat;
  FUZZ_CHECK(wechat.registerApp(std::string(kAppId), "fuzz"), "the fixed AppID registers");
  auto delegate = std::make_shared<Delegate>();
  bool handled = wechat.handleOpenURL(url, delegate);
  FUZZ_CHECK(handled == (url && equalsIgnoringCase(scheme, kAppId)),
             "WeChat takes exactly the URLs of its AppID's scheme");
  FUZZ_CHECK(delegate->calls == (handled ? 1 : 0), "each WeChat return gives one response");
  if (handled) {
    FUZZ_CHECK(delegate->last, "the WeChat response is an object");
    bool isPay = dynamic_cast<kits::WeChatPayResponse*>(delegate->last.get()) != nullptr;
    FUZZ_CHECK(isPay == (host == "pay"), "a pay response exactly for the \"pay\" host");
    (void)delegate->last->description();
  }

  kits::SimulatedAlipayKit alipay;
  int alipayCalls = 0;
  alipay.processOrderWithPaymentResult(url, [&](const ns::Ref<ns::Dictionary>& result) {
    ++alipayCalls;
    FUZZ_CHECK(result, "an Alipay result is a dictionary");
    (void)ns::describe(result);
  });
  FUZZ_CHECK(alipayCalls == (host == "safepay" ? 1 : 0), "Alipay answers a \"safepay\" return once, nothing else");

  kits::SimulatedUnionPayKit unionpay;
  int unionCalls = 0;
  bool paid = unionpay.handlePaymentResult(url, [&](const std::string&, const ns::Ref<ns::Dictionary>& result) {
    ++unionCalls;
    if (result) (void)ns::describe(result);
  });
  FUZZ_CHECK(unionCalls == (paid ? 1 : 0), "UnionPay answers true exactly when it hands over a result");
  FUZZ_CHECK(!paid || host == "uppayresult", "UnionPay takes only \"uppayresult\" returns");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::text(data, size);
  checkURL(net::URL::URLWithString(input));
  // The same text against a base, as a link inside a page would resolve.
  checkURL(net::URL::URLWithString(input, net::URL::URLWithString("customerv2://safepay/")));
  return 0;
}
