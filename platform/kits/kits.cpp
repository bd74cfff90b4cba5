/*
 * Implements the descriptions of WeChat responses, ShareAppInfo's setup methods and
 * ShareParameters::make. It also implements the process-wide Kits registry, which holds one kit
 * per service. The registry is created on the first call to shared(), and its constructor fills
 * every slot with a simulated kit. Each slot is read and replaced under one mutex, so a getter
 * hands back its own shared_ptr that stays usable after the slot is replaced.
 */
#include "platform/kits/kits.h"

#include "platform/kits/simulated_kits.h"

namespace kits {

std::string WeChatResponse::description() const {
  // For example, errCode -2 gives "<WeChatResponse errCode -2>"; errStr is not included.
  return "<WeChatResponse errCode " + std::to_string(errCode) + ">";
}

std::string WeChatPayResponse::description() const {
  // returnKey is left out, just as errStr is.
  return "<WeChatPayResponse errCode " + std::to_string(errCode) + ">";
}

void ShareAppInfo::setupSinaWeibo(std::string appKey, std::string appSecret, std::string redirectUri,
                                  std::string authType) {
  // Keys are overwritten, not merged: "app_secret" is shared with setupWeChat, and a later setup
  // on the same info replaces any key it writes while keeping the others.
  settings_->setObject(ns::str(std::move(appKey)), "app_key");
  settings_->setObject(ns::str(std::move(appSecret)), "app_secret");
  settings_->setObject(ns::str(std::move(redirectUri)), "redirect_uri");
  settings_->setObject(ns::str(std::move(authType)), "auth_type");
}

void ShareAppInfo::setupWeChat(std::string appId, std::string appSecret) {
  settings_->setObject(ns::str(std::move(appId)), "app_id");
  settings_->setObject(ns::str(std::move(appSecret)), "app_secret");
}

void ShareAppInfo::setupQQ(std::string appId, std::string appKey, std::string authType) {
  settings_->setObject(ns::str(std::move(appId)), "app_id");
  settings_->setObject(ns::str(std::move(appKey)), "app_key");
  settings_->setObject(ns::str(std::move(authType)), "auth_type");
}

Ref<ShareParameters> ShareParameters::make(std::optional<std::string> text, Ref<ns::Array> images, Ref<net::URL> url,
                                           std::optional<std::string> title, int64_t contentType) {
  auto p = std::make_shared<ShareParameters>();
  p->text_ = std::move(text);
  // A null images array keeps the default empty array, so images() never returns nil.
  if (images) p->images_ = images;
  p->url_ = std::move(url);
  p->title_ = std::move(title);
  p->contentType_ = contentType;
  return p;
}

Kits& Kits::shared() {
  // Never destroyed: kits may be asked while the process exits.
  static Kits* kits = new Kits;
  return *kits;
}

Kits::Kits() { useSimulated(); }

void Kits::useSimulated() {
  // All eight slots are replaced under one lock, so a getter running at the same time sees each
  // slot either before or after the switch.
  std::lock_guard lock(mutex_);
  push_ = std::make_shared<SimulatedPushKit>();
  statistics_ = std::make_shared<SimulatedStatisticsKit>();
  share_ = std::make_shared<SimulatedShareKit>();
  wechat_ = std::make_shared<SimulatedWeChatKit>();
  qq_ = std::make_shared<SimulatedQQKit>();
  alipay_ = std::make_shared<SimulatedAlipayKit>();
  unionpay_ = std::make_shared<SimulatedUnionPayKit>();
  map_ = std::make_shared<SimulatedMapServices>();
}

// A slot set to nullptr gets a fresh simulated kit, so that no slot is ever
// empty.
#define KITS_SLOT(Type, Simulated, getter, setter, member) \
  std::shared_ptr<Type> Kits::getter() const {             \
    std::lock_guard lock(mutex_);                          \
    return member;                                         \
  }                                                        \
  void Kits::setter(std::shared_ptr<Type> kit) {           \
    if (!kit) kit = std::make_shared<Simulated>();         \
    std::lock_guard lock(mutex_);                          \
    member = std::move(kit);                               \
  }

// Each line defines one getter and one setter. The setter builds the replacement simulated kit
// before taking the lock, and the getter returns a copy of the shared_ptr, so a caller keeps the
// old kit alive after replacement.
KITS_SLOT(PushKit, SimulatedPushKit, push, setPush, push_)
KITS_SLOT(StatisticsKit, SimulatedStatisticsKit, statistics, setStatistics, statistics_)
KITS_SLOT(ShareKit, SimulatedShareKit, share, setShare, share_)
KITS_SLOT(WeChatKit, SimulatedWeChatKit, wechat, setWechat, wechat_)
KITS_SLOT(QQKit, SimulatedQQKit, qq, setQQ, qq_)
KITS_SLOT(AlipayKit, SimulatedAlipayKit, alipay, setAlipay, alipay_)
KITS_SLOT(UnionPayKit, SimulatedUnionPayKit, unionpay, setUnionpay, unionpay_)
KITS_SLOT(MapServices, SimulatedMapServices, map, setMap, map_)

#undef KITS_SLOT

}  // namespace kits

RT_DEFINE_CLASS_PLAIN(kits::ShareParameters);
RT_DEFINE_CLASS_PLAIN(kits::WeChatResponse);
RT_DEFINE_CLASS_PLAIN(kits::WeChatPayResponse);
