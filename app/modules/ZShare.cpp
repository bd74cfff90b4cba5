#include "app/modules/ZShare.h"

#include <deque>
#include <memory>

#include "app/answers/ModuleAnswer.h"
#include "platform/dispatch/dispatch.h"
#include "platform/kits/kits.h"
#include "platform/net/request.h"
#include "platform/net/url_session.h"

namespace {

bool appInstalled(ZShare::Target::App app) {
  kits::Kits& k = kits::Kits::shared();
  switch (app) {
    case ZShare::Target::App::None: return true;
    case ZShare::Target::App::WeChat: {
      auto wechat = k.wechat();
      return wechat && wechat->isWXAppInstalled();
    }
    case ZShare::Target::App::QQ: {
      auto qq = k.qq();
      return qq && qq->isQQInstalled();
    }
  }
  return false;
}

// What a share keeps until its last answer: the page's web view and the
// call's arguments. The kit keeps its callback on its own queue and the
// thumbnail's download ends on the session's, so the last holder may let go
// on any thread; the two are then released on the main thread, where the web
// view's teardown (UI work) belongs.
struct ShareCall {
  rt::Ref<HYWebView> webView;
  rt::Ref<HYArgList> args;
};
using ShareCallRef = std::shared_ptr<const ShareCall>;

ShareCallRef releasedOnMainThread(rt::Ref<HYWebView> webView, rt::Ref<HYArgList> args) {
  return ShareCallRef(new ShareCall{std::move(webView), std::move(args)}, [](const ShareCall* call) {
    if (dispatch::RunLoop::isMainThread()) {
      delete call;
    } else {
      dispatch::Queue::main()->async([call] { delete call; });
    }
  });
}

// A share on its way to the kit.
struct PendingShare {
  ShareCallRef call;
  ZShare::Target target;
  std::optional<std::string> desc, link, title;
  bool ready = false;  // the thumbnail is in, or known to be missing
  rt::Ref<ui::Image> thumbnail;
};

// The shares that wait for their thumbnails, in call order (main thread
// only): a share reaches the kit once it is ready and every earlier one has
// gone, so the kit sees the shares in the order the page made them. Never
// destroyed: it may hold web views when the process ends.
std::deque<std::shared_ptr<PendingShare>>& waitingShares() {
  static auto* shares = new std::deque<std::shared_ptr<PendingShare>>();
  return *shares;
}

void startShare(const PendingShare& share) {
  auto images = ns::Array::make();
  if (share.thumbnail) images->addObject(share.thumbnail);
  rt::Ref<net::URL> url = share.link ? net::URL::URLWithString(*share.link) : nullptr;
  auto parameters = kits::ShareParameters::make(share.desc, images, url, share.title, kits::kShareContentTypeAuto);
  auto kit = kits::Kits::shared().share();
  if (!kit) return;
  int64_t type = share.target.platformType;
  kit->share(type, parameters,
             [call = share.call, type](uint64_t state, const rt::Ref<ns::Dictionary>&, const rt::Id&,
                                       const rt::Ref<ns::Error>& error) {
               // Reported on the kit's queue: answered on the main queue, in order.
               dispatch::Queue::main()->async([call, type, state, error] {
                 ZShare::manageShareProgressWithState(state, error, type, call->webView, call->args);
               });
             });
}

void startReadyShares() {
  auto& shares = waitingShares();
  while (!shares.empty() && shares.front()->ready) {
    std::shared_ptr<PendingShare> next = std::move(shares.front());
    shares.pop_front();
    startShare(*next);
  }
}

}  // namespace

ZShare::Target ZShare::targetFor(const std::optional<std::string>& identity) {
  if (identity == "WE_CHAT") return {kits::kSharePlatformWechatTimeline, Target::App::WeChat, true};
  if (identity == "WE_CHAT_MOMENTS") return {kits::kSharePlatformWechatSession, Target::App::WeChat, false};
  if (identity == "QQ") return {kits::kSharePlatformQQFriend, Target::App::QQ, false};
  return {kits::kSharePlatformSinaWeibo, Target::App::None, false};
}

void ZShare::send(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args) {
  DISPATCH_ASSERT_MAIN_THREAD();
  auto info = args ? ns::as<ns::Dictionary>(args->getObject("info")) : nullptr;
  auto text = [&info](std::string_view key) { return info ? ns::textOf(info->objectForKey(key)) : std::nullopt; };
  std::optional<std::string> thumbImage = text("thumbImage");
  std::optional<std::string> desc = text("desc");
  std::optional<std::string> link = text("link");
  Target target = targetFor(text("identity"));
  if (!appInstalled(target.app)) return;
  std::optional<std::string> title = target.titleFromDesc ? desc : text("title");

  auto share = std::make_shared<PendingShare>();
  share->call = releasedOnMainThread(webView, args);
  share->target = target;
  share->desc = desc;
  share->link = link;
  share->title = title;
  waitingShares().push_back(share);
  fetchThumbnail(thumbImage, [share](rt::Ref<ui::Image> thumbnail) {
    share->thumbnail = std::move(thumbnail);
    share->ready = true;
    startReadyShares();
  });
}

void ZShare::manageShareProgressWithState(uint64_t state, const rt::Ref<ns::Error>&, int64_t,
                                          const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args) {
  int code = 0;
  const char* message = "";
  switch (state) {
    case kits::kShareStateSuccess:
      code = 1;
      message = "分享完成";
      break;
    case kits::kShareStateFail: message = "分享失败"; break;
    case kits::kShareStateCancel: message = "取消分享"; break;
    default: break;
  }
  answers::answer(args, webView,
                  ns::dict({{"code", ns::num(code)}, {"msg", ns::str(message)}, {"sharedId", ns::str("")}}), "share");
}

void ZShare::fetchThumbnail(const std::optional<std::string>& urlText, std::function<void(rt::Ref<ui::Image>)> done) {
  auto finish = [done](rt::Ref<ui::Image> image) { dispatch::Queue::main()->async([done, image] { done(image); }); };
  rt::Ref<net::URL> url = urlText ? net::URL::URLWithString(*urlText) : nullptr;
  // Only the web: never a file or any other scheme the loader might know.
  if (!url || !net::isLoadableScheme(url->scheme().value_or("")) || url->host().value_or("").empty()) return finish(nullptr);
  auto request = net::URLRequest::requestWithURL(url, net::URLRequestCachePolicy::UseProtocolCachePolicy,
                                                 kThumbnailTimeoutSeconds);
  // The loader stops a larger body as it arrives instead of taking it whole.
  request->setMaximumResponseBodyLength(kMaxThumbnailBytes);
  auto task = net::URLSession::sharedSession()->dataTaskWithRequest(
      request, [finish](const rt::Ref<ns::Data>& data, const rt::Ref<net::URLResponse>& response,
                        const rt::Ref<ns::Error>& error) {
        // On the session's queue: the check and the decoding stay off the
        // main thread.
        rt::Ref<ui::Image> image;
        auto http = rt::cast<net::HTTPURLResponse>(response);
        bool answered = !error && data && (!http || (http->statusCode() >= 200 && http->statusCode() <= 299));
        if (answered && data->length() <= kMaxThumbnailBytes) image = ui::Image::imageWithData(*data);
        finish(image);
      });
  task->resume();
}

RT_DEFINE_CLASS(ZShare, [](rt::ClassBuilder<ZShare>& b) { b.classMethod("send:argList:", &ZShare::send); })
