/*
 * Implements the simulated service kits: each entry point checks its inputs, writes a trace line
 * under "kit", and takes its answers from settings or from return URLs handed in later. Helpers
 * split a URL query into decoded pairs and read 32-bit integers and JSON objects from them. Push
 * binding derives a channel id from the stored device token and answers on the main queue; shares
 * are stacked and then advanced by reportState on the kit's own serial queue. Payment starts are
 * only accepted or refused, and their results arrive through the handle methods, which recognise
 * return URLs by host.
 */
#include "platform/kits/simulated_kits.h"

#include <charconv>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/json.h"
#include "platform/foundation/settings.h"
#include "platform/foundation/trace.h"
#include "platform/net/escape.h"
#include "platform/net/request.h"

namespace kits {

namespace {

void trace(const std::string& text) { ns::Trace::emit("kit", text); }

// Returns the first pair with that name, so a later duplicate is ignored; absent gives nullopt,
// distinct from a present empty value.
std::optional<std::string> item(const std::vector<std::pair<std::string, std::string>>& items, std::string_view name) {
  for (const auto& [k, v] : items)
    if (k == name) return v;
  return std::nullopt;
}

// A whole decimal integer of 32 bits ("-2", "0"); nullopt for anything else.
std::optional<int64_t> integer(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  int32_t v = 0;
  // Parsing into int32_t makes an out-of-range value fail; "12x" stops before the end and "+5" is
  // rejected, so both give nullopt.
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return v;
}

// A null URL and a URL without a host both give "", so host and scheme comparisons simply fail.
std::string hostOf(const Ref<net::URL>& url) { return url ? url->host().value_or("") : ""; }
std::string schemeOf(const Ref<net::URL>& url) { return url ? url->scheme().value_or("") : ""; }

// Callers treat a null result as "no JSON object".
Ref<ns::Dictionary> jsonObject(std::string_view text) { return ns::as<ns::Dictionary>(ns::JSON::parse(text)); }

const char* onOff(bool on) { return on ? "on" : "off"; }

}  // namespace

std::vector<std::pair<std::string, std::string>> queryItems(const Ref<net::URL>& url) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!url) return out;
  std::string query = url->query().value_or("");
  size_t start = 0;
  // "a=1&&b" yields ("a","1") and ("b",""): the empty segment is skipped and a name without '='
  // gets an empty value.
  while (start < query.size()) {
    size_t amp = query.find('&', start);
    if (amp == std::string::npos) amp = query.size();
    std::string_view pair(query.data() + start, amp - start);
    // Moving past the '&' lets a trailing '&' end the loop instead of making an empty pair.
    start = amp + 1;
    if (pair.empty()) continue;
    // Only the first '=' splits, so "x=a=b" gives the value "a=b".
    size_t eq = pair.find('=');
    auto name = net::removePercentEscapes(pair.substr(0, eq));
    auto value = net::removePercentEscapes(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    if (name && value) out.emplace_back(std::move(*name), std::move(*value));
  }
  return out;
}

// Unknown types fall back to their decimal number so the trace still shows which was asked.
std::string sharePlatformName(int64_t platform) {
  switch (platform) {
    case kSharePlatformSinaWeibo: return "SinaWeibo";
    case kSharePlatformWechatSession: return "WeChatSession";
    case kSharePlatformWechatTimeline: return "WeChatTimeline";
    case kSharePlatformQQFriend: return "QQFriend";
    case kSharePlatformWechat: return "WeChat";
    case kSharePlatformQQ: return "QQ";
    default: return std::to_string(platform);
  }
}

// --- push ------------------------------------------------------------------

void SimulatedPushKit::registerChannel(const PushChannelRegistration& r) {
  // Depends only on a non-empty key, so a later registration without a key undoes an earlier one.
  registered_ = !r.apiKey.empty();
  trace(std::string("push registerChannel (mode ") +
        (r.pushMode == kPushModeProduction ? "production" : "development") + ", debug " + onOff(r.debug) +
        (r.apiKey.empty() ? ", no API key)" : ")"));
}

void SimulatedPushKit::registerDeviceToken(const Ref<ns::Data>& deviceToken) {
  trace("push registerDeviceToken (" + std::to_string(deviceToken ? deviceToken->length() : 0) + " bytes)");
  // A null or empty token is ignored and the previous one kept; the stored object is the result of
  // copy(), not the caller's.
  if (deviceToken && deviceToken->length() > 0) deviceToken_ = ns::as<ns::Data>(deviceToken->copy());
}

std::string SimulatedPushKit::channelIdForToken(const ns::Data& deviceToken) {
  // 64-bit FNV-1a: the id only has to be stable and differ between tokens;
  // it proves nothing, so no cryptographic digest is needed.
  uint64_t hash = 0xcbf29ce484222325ULL;
  // An empty token leaves the offset basis, giving the id "14695981039346656037".
  for (uint8_t byte : deviceToken.bytes()) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  return std::to_string(hash);
}

void SimulatedPushKit::bindChannelWithCompleteHandler(BindCompletion completion) {
  Ref<ns::Dictionary> result;
  Ref<ns::Error> error;
  // Registration is checked before the token, so with neither the error is kErrorNotRegistered.
  if (!registered_) {
    error = ns::Error::make(kErrorDomain, kErrorNotRegistered, "The push channel was not registered with an API key.");
  } else if (!deviceToken_) {
    error = ns::Error::make(kErrorDomain, kErrorNoDeviceToken, "No device token was registered.");
  } else {
    result = ns::dict({{kPushChannelIdKey, ns::str(channelIdForToken(*deviceToken_))}, {"error_code", ns::num(0)}});
  }
  // Every branch above sets either result or error, so error is non-null whenever result is null.
  trace(result ? "push bindChannel: bound" : "push bindChannel failed: " + error->localizedDescription());
  if (!completion) return;
  // The completion always runs later on the main queue, never inside this call, on success and
  // failure alike.
  dispatch::Queue::main()->async([completion = std::move(completion), result, error] { completion(result, error); });
}

// The notification's contents are never traced.
void SimulatedPushKit::handleNotification(const Ref<ns::Dictionary>&) { trace("push handleNotification"); }

// --- statistics ------------------------------------------------------------

void SimulatedStatisticsKit::setShortAppVersion(std::string version) { version_ = std::move(version); }
// These settings are only stored for the startWithAppId trace, so they show there only if set
// before it.
void SimulatedStatisticsKit::setDebugOn(bool on) { debug_ = on; }
void SimulatedStatisticsKit::setWifiOnly(bool on) { wifiOnly_ = on; }

void SimulatedStatisticsKit::startWithAppId(std::string appId) {
  trace("stat start (version " + (version_.empty() ? std::string("unset") : version_) + ", debug " + onOff(debug_) +
        ", Wi-Fi only " + onOff(wifiOnly_) + (appId.empty() ? ", no app id)" : ")"));
}

void SimulatedStatisticsKit::pageviewStartWithName(std::string name) { trace("stat pageview start " + name); }
void SimulatedStatisticsKit::pageviewEndWithName(std::string name) { trace("stat pageview end " + name); }

// --- WeChat and QQ ---------------------------------------------------------

bool SimulatedWeChatKit::registerApp(std::string appId, std::string) {
  // An empty AppID is refused and any earlier registered AppID is kept.
  if (appId.empty()) {
    trace("wechat registerApp refused (no AppID)");
    return false;
  }
  appId_ = std::move(appId);
  trace("wechat registerApp");
  return true;
}

bool SimulatedWeChatKit::isWXAppInstalled() {
  // The setting is read on every call and defaults to true; exchange returns the previous answer,
  // which is -1 before the first call, so the first answer is always traced.
  bool installed = ns::Settings::shared().boolean("kit.wechat.installed", true);
  // Asked whenever a profile is built: the answer is traced when it changes.
  if (installedAnswer_.exchange(installed ? 1 : 0) != (installed ? 1 : 0))
    trace(std::string("wechat installed ") + (installed ? "yes" : "no"));
  return installed;
}

bool SimulatedWeChatKit::handleOpenURL(const Ref<net::URL>& url,
                                       const std::shared_ptr<WeChatResponseDelegate>& delegate) {
  // The scheme must match the registered AppID in any case; before registerApp no URL counts as a
  // WeChat return.
  if (appId_.empty() || !net::equalsIgnoringCase(schemeOf(url), appId_)) {
    trace("wechat handleOpenURL not a WeChat return");
    return false;
  }
  auto items = queryItems(url);
  Ref<WeChatResponse> response;
  if (hostOf(url) == "pay") {
    auto pay = std::make_shared<WeChatPayResponse>();
    pay->errCode = integer(item(items, "ret")).value_or(WeChatResponse::kErrorCommon);
    pay->returnKey = item(items, "returnKey").value_or("");
    response = pay;
    trace("wechat pay response " + std::to_string(pay->errCode));
  } else {
    response = std::make_shared<WeChatResponse>();
    response->errCode = integer(item(items, "ret")).value_or(WeChatResponse::kSuccess);
    trace("wechat response " + std::to_string(response->errCode));
  }
  // errStr applies to both response kinds; the URL counts as handled even with no delegate.
  response->errStr = item(items, "errStr").value_or("");
  if (delegate) delegate->onResp(response);
  return true;
}

bool SimulatedWeChatKit::sendPayRequest(const WeChatPayRequest&) {
  // The WeChat app would check the signed fields; the kit only hands them
  // over, so they are not looked at (nor traced) here.
  if (appId_.empty()) {
    trace("wechat pay request refused (not registered)");
    return false;
  }
  // Reads the setting directly, so a change seen here is not traced the way isWXAppInstalled
  // traces it.
  if (!ns::Settings::shared().boolean("kit.wechat.installed", true)) {
    trace("wechat pay request refused (WeChat not installed)");
    return false;
  }
  trace("wechat pay request sent");
  return true;
}

bool SimulatedQQKit::isQQInstalled() {
  bool installed = ns::Settings::shared().boolean("kit.qq.installed", true);
  // Same first-call and change tracing as the WeChat installed check.
  if (installedAnswer_.exchange(installed ? 1 : 0) != (installed ? 1 : 0))
    trace(std::string("qq installed ") + (installed ? "yes" : "no"));
  return installed;
}

// --- sharing ---------------------------------------------------------------

void SimulatedShareKit::registerApp(std::string appKey, std::vector<int64_t> activePlatforms,
                                    ImportCallback onImport, ConfigurationCallback onConfiguration) {
  std::string names;
  // Names are joined with ", "; an empty list leaves "platforms " with nothing after it.
  for (int64_t p : activePlatforms) names += (names.empty() ? "" : ", ") + sharePlatformName(p);
  trace("share register (platforms " + names + (appKey.empty() ? ", no app key)" : ")"));
  // A new registration replaces the old platform list; each platform gets onImport, then
  // onConfiguration with a fresh ShareAppInfo, and is stored in the given order, duplicates
  // included.
  platforms_.clear();
  for (int64_t p : activePlatforms) {
    if (onImport) onImport(p, *this);
    ShareAppInfo info;
    if (onConfiguration) onConfiguration(p, info);
    trace("share configured " + sharePlatformName(p) + " (" + std::to_string(info.settings()->count()) + " settings)");
    platforms_.emplace_back(p, std::move(info));
  }
}

bool SimulatedShareKit::handleOpenURL(const Ref<net::URL>& url) {
  // Never claims a URL, so the app's other handlers get every return.
  trace("share handleOpenURL " + schemeOf(url) + " (not a share return)");
  return false;
}

void SimulatedShareKit::connectWeChat(std::shared_ptr<WeChatKit> kit) {
  wechat_ = std::move(kit);
  trace("share connect WeChat");
}

void SimulatedShareKit::connectQQ(std::shared_ptr<QQKit> kit) {
  qq_ = std::move(kit);
  trace("share connect QQ");
}

void SimulatedShareKit::share(int64_t platformType, const Ref<ShareParameters>& parameters,
                              ShareStateChanged onStateChanged) {
  // What the share carries, never its texts or its link.
  std::string parts;
  // Appends with a ", " separator: text plus two images gives "text, 2 images".
  auto add = [&parts](bool present, const std::string& part) {
    if (present) parts += (parts.empty() ? "" : ", ") + part;
  };
  // Null parameters count as no images and no other part, so the trace reads "nothing".
  size_t images = parameters ? parameters->images()->count() : 0;
  add(parameters && parameters->text(), "text");
  add(images > 0, std::to_string(images) + (images == 1 ? " image" : " images"));
  add(parameters && parameters->url(), "link");
  add(parameters && parameters->title(), "title");
  trace("share " + sharePlatformName(platformType) + " (" + (parts.empty() ? "nothing" : parts) + ")");
  // Appended at the end; reportState always addresses the latest share.
  shares_.push_back({platformType, std::move(onStateChanged)});
}

bool SimulatedShareKit::reportState(uint64_t state, const std::string& errorText) {
  if (shares_.empty()) {
    trace("share state " + std::to_string(state) + ": no share under way");
    return false;
  }
  // Copied before any pop so its callback survives removal; other states leave the share in place,
  // so several reports can reach one share.
  Share share = shares_.back();
  bool ends = state == kShareStateSuccess || state == kShareStateFail || state == kShareStateCancel;
  if (ends) shares_.pop_back();
  trace("share state " + std::to_string(state) + " " + sharePlatformName(share.platform));
  Ref<ns::Error> error;
  if (state == kShareStateFail)
    error = ns::Error::make("ShareErrorDomain", 1, errorText.empty() ? "share failed" : errorText);
  if (share.onStateChanged)
    queue_->async([callback = share.onStateChanged, state, error] { callback(state, nullptr, nullptr, error); });
  return true;
}

// --- Alipay and UnionPay ---------------------------------------------------

void SimulatedAlipayKit::processOrderWithPaymentResult(const Ref<net::URL>& url, ResultCallback callback) {
  // For any other host the callback is never called.
  if (hostOf(url) != "safepay") {
    trace("alipay processOrderWithPaymentResult not a payment return");
    return;
  }
  Ref<ns::Dictionary> result;
  // A whole query that decodes to a JSON object is the result as it stands.
  if (auto decoded = net::removePercentEscapes(url->query().value_or(""));
      decoded && !decoded->empty() && decoded->front() == '{')
    result = jsonObject(*decoded);
  // Used when the decoded query is not a whole JSON object: "?resultStatus=9000&memo=" gives
  // string values "9000" and "".
  if (!result) {
    result = ns::Dictionary::make();
    for (auto& [k, v] : queryItems(url)) result->setObject(ns::str(std::move(v)), k);
  }
  trace("alipay payment result");
  // Called synchronously here, unlike the push binding's main-queue completion.
  if (callback) callback(result);
}

// The callback is never kept or called; results come only through processOrderWithPaymentResult.
bool SimulatedAlipayKit::payOrder(const std::string& orderString, const std::string& scheme, ResultCallback) {
  if (orderString.empty()) {
    trace("alipay pay order refused (no order)");
    return false;
  }
  if (scheme.empty()) {
    trace("alipay pay order refused (no return scheme)");
    return false;
  }
  // The result comes back through a return URL, never through the callback.
  trace("alipay pay order (returns to " + scheme + ")");
  return true;
}

bool SimulatedUnionPayKit::startPay(const std::string& transactionNumber, const std::string& scheme,
                                    const std::string& mode, const rt::Id& viewController) {
  const char* refusal = nullptr;
  // Checks run in order and only the first failure is reported: an empty scheme with mode "02"
  // reports "no return scheme".
  if (transactionNumber.empty()) {
    refusal = "no transaction number";
  } else if (scheme.empty()) {
    refusal = "no return scheme";
  } else if (mode != "00" && mode != "01") {
    refusal = "unknown mode";
  } else if (!viewController) {
    refusal = "no view controller";
  }
  if (refusal) {
    trace(std::string("unionpay start payment refused (") + refusal + ")");
    return false;
  }
  trace("unionpay start payment (mode " + mode + ", returns to " + scheme + ")");
  return true;
}

bool SimulatedUnionPayKit::handlePaymentResult(const Ref<net::URL>& url, ResultCallback callback) {
  auto items = queryItems(url);
  auto code = item(items, "code");
  // Both the host and a "code" pair are needed; "code=" with an empty value still counts as
  // present.
  if (hostOf(url) != "uppayresult" || !code) {
    trace("unionpay handlePaymentResult not a payment return");
    return false;
  }
  Ref<ns::Dictionary> data;
  // data stays null when "data" is absent or does not parse to a JSON object.
  if (auto text = item(items, "data")) data = jsonObject(*text);
  trace("unionpay payment result " + *code);
  if (callback) callback(*code, data);
  return true;
}

}  // namespace kits
