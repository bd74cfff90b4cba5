// The share module: the bridge module through which the web application
// shares a link with a text, a title and a thumbnail to WeChat (a chat or
// Moments), QQ or Sina Weibo through the sharing kit, and hears every change
// of the share's state. Registered with the bridge under its class name,
// "ZShare".
//
// Page-callable operation (class-level, "<method>:argList:"):
//   "send"  "info": {"identity", "desc", "title", "link", "thumbImage"}.
//       "identity" picks the target; the names do not follow the scenes:
//         "WE_CHAT"          WeChat Moments (the timeline), titled by "desc"
//         "WE_CHAT_MOMENTS"  a WeChat chat, titled by "title"
//         "QQ"               a QQ friend, titled by "title"
//         anything else      Sina Weibo, titled by "title"
//       A WeChat or QQ target whose app is not installed ends the call
//       silently. The thumbnail is downloaded first (http or https only,
//       with a time-out and a size cap, off the main thread); a share whose
//       thumbnail, text, title or link is missing goes out without it.
//       Shares reach the kit in call order: one whose thumbnail comes in
//       first still waits for every earlier share.
//       Every state change the kit reports is answered on the main queue,
//       in order, only when the call has "callbackId":
//         success {"code":1,"msg":"分享完成","sharedId":""}
//         failure {"code":0,"msg":"分享失败","sharedId":""}
//         cancel  {"code":0,"msg":"取消分享","sharedId":""}
//         other   {"code":0,"msg":"","sharedId":""}
//
// Main thread only, except the thumbnail's download and the kit's reports,
// which are moved to the main queue. The web view and the arguments that a
// share keeps until its last answer are released on the main thread,
// whichever thread lets go of them last. The one state: the shares waiting
// for their turn.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "brivel/bridge/HYClassParser.h"
#include "brivel/webview/HYWebView.h"
#include "platform/foundation/value.h"
#include "platform/runtime/runtime.h"
#include "platform/ui/controls.h"

class ZShare final : public rt::Object {
  RT_CLASS(ZShare, rt::Object)
 public:
  static constexpr double kThumbnailTimeoutSeconds = 15;
  static constexpr size_t kMaxThumbnailBytes = size_t{2} << 20;

  // Where a share goes: the kit's platform type, the app that must be
  // installed for it, and whether "desc" is its title.
  struct Target {
    enum class App { None, WeChat, QQ };
    int64_t platformType;
    App app;
    bool titleFromDesc;
  };
  static Target targetFor(const std::optional<std::string>& identity);

  // send:argList:
  static void send(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args);
  // manageShareProgressWithState:withError:withShareType:withWebView:withArgList:
  // -- the answer for one state; the error and the type are not looked at.
  static void manageShareProgressWithState(uint64_t state, const rt::Ref<ns::Error>& error, int64_t shareType,
                                           const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args);

  // The image at an http or https URL, downloaded through the URL-loading
  // system's download session with kThumbnailTimeoutSeconds (a transfer
  // past kMaxThumbnailBytes is stopped as it arrives) and decoded off the
  // main thread; `done` runs later on
  // the main thread with the image, or nil for no URL, another scheme, a
  // failed or oversized download, an HTTP error or bytes that are no image.
  static void fetchThumbnail(const std::optional<std::string>& urlText, std::function<void(rt::Ref<ui::Image>)> done);
};
