/*
 * Implements the kit fakes. Most calls append to a public record or bump a counter, run any hook
 * the test set, and return the answer the test chose. A one-shot next result is moved out and
 * cleared, so it serves a single call. install() builds a FakeKits and sets its eight kits on
 * Kits::shared().
 */
#include "tests/support/fake_kits.h"

namespace kits {

// Completions are answered in the order they were stored. The counter advances even past an empty
// completion. Once all are answered, further calls return false; e.g. with two stored, the third
// call returns false.
bool FakePushKit::completeBind(const Ref<ns::Dictionary>& result, const Ref<ns::Error>& error) {
  if (answeredBinds_ >= bindCompletions.size()) return false;
  BindCompletion completion = bindCompletions[answeredBinds_++];
  if (completion) completion(result, error);
  return true;
}

bool FakeWeChatKit::registerApp(std::string appId, std::string description) {
  registrations.emplace_back(std::move(appId), std::move(description));
  return registerAnswer;
}

bool FakeWeChatKit::isWXAppInstalled() {
  installedChecks++;
  return installed;
}

bool FakeWeChatKit::handleOpenURL(const Ref<net::URL>& url, const std::shared_ptr<WeChatResponseDelegate>& delegate) {
  openedURLs.push_back(url);
  // The URL is recorded and handleAnswer returned even when there is no response or delegate to
  // deliver to.
  auto response = std::move(nextResponse);
  nextResponse = nullptr;
  if (response && delegate) delegate->onResp(response);
  return handleAnswer;
}

bool FakeWeChatKit::sendPayRequest(const WeChatPayRequest& request) {
  payRequests.push_back(request);
  if (onPay) onPay();
  return payAnswer;
}

bool FakeQQKit::isQQInstalled() {
  installedChecks++;
  return installed;
}

// Platforms are handled in the given order: onImport runs, then onConfiguration fills a fresh
// ShareAppInfo, whose settings() are stored under the platform. A platform listed twice keeps its
// last settings.
void FakeShareKit::registerApp(std::string appKey, std::vector<int64_t> platforms, ImportCallback onImport,
                               ConfigurationCallback onConfiguration) {
  registrations.push_back({std::move(appKey), platforms});
  for (int64_t p : platforms) {
    if (onImport) onImport(p, *this);
    ShareAppInfo info;
    if (onConfiguration) onConfiguration(p, info);
    configurations[p] = info.settings();
  }
}

bool FakeShareKit::handleOpenURL(const Ref<net::URL>& url) {
  openedURLs.push_back(url);
  return handleAnswer;
}

void FakeShareKit::connectWeChat(std::shared_ptr<WeChatKit> kit) {
  connected.push_back("WeChat");
  connectedWeChat = std::move(kit);
}

void FakeShareKit::connectQQ(std::shared_ptr<QQKit> kit) {
  connected.push_back("QQ");
  connectedQQ = std::move(kit);
}

// The callback runs later on queue_, after report has returned. A share without a callback still
// answers true.
bool FakeShareKit::report(size_t i, uint64_t state, Ref<ns::Error> error) {
  if (i >= shares.size()) return false;
  if (auto callback = shares[i].onStateChanged)
    queue_->async([callback, state, error] { callback(state, nullptr, nullptr, error); });
  return true;
}

void FakeAlipayKit::processOrderWithPaymentResult(const Ref<net::URL>& url, ResultCallback callback) {
  openedURLs.push_back(url);
  auto result = std::move(nextResult);
  nextResult = nullptr;
  if (result && callback) callback(result);
}

bool FakeAlipayKit::payOrder(const std::string& orderString, const std::string& scheme, ResultCallback callback) {
  pays.push_back({orderString, scheme, std::move(callback)});
  if (onPay) onPay();
  return payAnswer;
}

bool FakeUnionPayKit::startPay(const std::string& transactionNumber, const std::string& scheme,
                               const std::string& mode, const rt::Id& viewController) {
  starts.push_back({transactionNumber, scheme, mode, viewController});
  if (onStart) onStart();
  return startAnswer;
}

// Both next values are cleared on every call. Without a code the call returns false and skips the
// callback, though the URL is still recorded.
bool FakeUnionPayKit::handlePaymentResult(const Ref<net::URL>& url, ResultCallback callback) {
  openedURLs.push_back(url);
  auto code = std::move(nextCode);
  auto data = std::move(nextData);
  nextCode.reset();
  nextData = nullptr;
  if (!code) return false;
  if (callback) callback(*code, data);
  return true;
}

FakeKits FakeKits::install() {
  FakeKits f;
  Kits& k = Kits::shared();
  k.setPush(f.push);
  k.setStatistics(f.statistics);
  k.setShare(f.share);
  k.setWechat(f.wechat);
  k.setQQ(f.qq);
  k.setAlipay(f.alipay);
  k.setUnionpay(f.unionpay);
  k.setMap(f.map);
  return f;
}

}  // namespace kits
