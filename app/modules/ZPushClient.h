// The push client module: the bridge module through which the web
// application, typically after the user has signed in, binds this device's
// push channel to the signed-in user on the platform. Registered with the
// bridge under its class name, "ZPushClient".
//
// Page-callable operation (class-level, "<method>:argList:"):
//   "updateRegistrationStatus"  sends the channel binding with the stored
//       "channel_id" and the user's token; once the API answers, the page
//       hears {"code":0,"msg":"注册完成"} when it accepted the binding and
//       {"code":1,"msg":"注册失败"} when it refused (the reverse of the
//       other modules' codes). Answered without testing for "callbackId"
//       ("(null)" in the id's place without one); a failed request (no
//       connection, an HTTP error, an answer that is not JSON) is not
//       answered at all.
//
// The module also holds the push channel's API calls, which the application
// delegate shares: their URLs carry the channel id percent-encoded as a
// query value, or "(null)" when none is stored.
//
// Main thread only (the bridge's dispatch and the HTTP helper's closures);
// no state beyond the user defaults.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "brivel/bridge/HYClassParser.h"
#include "brivel/webview/HYWebView.h"
#include "platform/runtime/runtime.h"

// The user defaults of the push half: the channel id last registered with
// the API, and the JSON text of the last notification handed to the page or
// stored at launch.
inline constexpr const char* kChannelIdDefaultsKey = "channel_id";
inline constexpr const char* kPushInfoDefaultsKey = "pushInfo";

class ZPushClient final : public rt::Object {
  RT_CLASS(ZPushClient, rt::Object)
 public:
  // The push channel's API calls, after the API base; "%@" is the channel id.
  static constexpr const char* kRegisterDevicePath =
      "/api/customer/lite/common/registerDevice?channelId=%@&protocolVersion=1&requestFrom=IOS";
  static constexpr const char* kResetPushMsgCountPath = "/api/customer/lite/common/resetPushMsgCount?channelId=%@";
  static constexpr const char* kBindChannelPath = "/api/customer/lite/user/bindHomeUser2Channel?channelId=%@";

  static constexpr int kCodeRegistered = 0;
  static constexpr int kCodeRefused = 1;
  static constexpr const char* kRegisteredMessage = "注册完成";
  static constexpr const char* kRefusedMessage = "注册失败";

  ZPushClient() = default;

  // updateRegistrationStatus:argList:
  static void updateRegistrationStatus(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args);

  // The channel binding: a GET of the bind path with the stored channel id
  // and the user's token. `answered` hears whether the API accepted it; it
  // is not called when the request fails.
  static void bindChannel(std::function<void(bool accepted)> answered);

  // The stored "channel_id"; nullopt when none is stored.
  static std::optional<std::string> storedChannelId();
  // The API base followed by `pathFormat` whose "%@" is the channel id
  // percent-encoded as a query value, or "(null)" without one.
  static std::string channelURL(std::string_view pathFormat, const std::optional<std::string>& channelId);
};
