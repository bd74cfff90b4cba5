/*
 * Binds the device's push channel to the signed-in user when the page asks.
 * updateRegistrationStatus hands bindChannel a closure that turns the API's verdict into a code
 * and message for the page. bindChannel builds the bind URL from storedChannelId through
 * channelURL and sends it with the user's token. It calls the closure only when the request itself
 * succeeds.
 */
#include "app/modules/ZPushClient.h"

#include "app/answers/ModuleAnswer.h"
#include "app/modules/ZShell.h"
#include "app/network/ApiAnswer.h"
#include "app/network/GetNetWorkDataHelper.h"
#include "brivel/coding/HYStringExtension.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/format.h"
#include "platform/foundation/trace.h"
#include "platform/foundation/user_defaults.h"

void ZPushClient::updateRegistrationStatus(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args) {
  DISPATCH_ASSERT_MAIN_THREAD();
  // The web view and the arguments are held until the API answers.
  bindChannel([webView, args](bool accepted) {
    // Accepted maps to code 0 and refused to 1, the reverse of the other modules.
    auto result = ns::dict({{"code", ns::num(accepted ? kCodeRegistered : kCodeRefused)},
                            {"msg", ns::str(accepted ? kRegisteredMessage : kRefusedMessage)}});
    // The page is answered whether or not the call carries "callbackId".
    answers::answerEvenWithoutCallbackId(webView, args, result);
  });
}

void ZPushClient::bindChannel(std::function<void(bool accepted)> answered) {
  GetNetWorkDataHelper::get(
      channelURL(kBindChannelPath, storedChannelId()), GetNetWorkDataHelper::userToken(),
      [answered = std::move(answered)](const rt::Id& answer) {
        bool accepted = api::isAccepted(answer);
        ns::Trace::emit("push", std::string("channel binding ") + (accepted ? "accepted" : "refused"));
        // An empty function is skipped rather than called.
        if (answered) answered(accepted);
      },
      [](const rt::Ref<net::HTTPFailure>&) { ns::Trace::emit("push", "channel binding failed"); });
}

std::optional<std::string> ZPushClient::storedChannelId() {
  // A value that is absent or not a string under the key reads as no id.
  if (auto text = ns::UserDefaults::standard()->stringForKey(kChannelIdDefaultsKey)) return text->utf8();
  return std::nullopt;
}

std::string ZPushClient::channelURL(std::string_view pathFormat, const std::optional<std::string>& channelId) {
  // An id holding "&", "=" or "#" stays inside its query value. A missing
  // id travels as the text "(null)", as the API has always received it.
  std::string value = channelId ? HYExtension::URLEncoding(*channelId) : std::string("(null)");
  // The encoded id, or "(null)", replaces the "%@" in the path format.
  return GetNetWorkDataHelper::apiBase() + ns::format(pathFormat, value);
}

RT_DEFINE_CLASS(ZPushClient, [](rt::ClassBuilder<ZPushClient>& b) {
  // Only updateRegistrationStatus:argList: is exposed to the page.
  b.classMethod("updateRegistrationStatus:argList:", &ZPushClient::updateRegistrationStatus);
})
