// The map module: the bridge module through which the web application lets
// the user pick and store a service address natively. Registered with the
// bridge under its class name, "ZMap".
//
// Page-callable operation (class-level, "<method>:argList:"):
//   "open"  pushes the map address picker onto the root navigation
//           controller, to add an address ("info"."request_code" 0 or
//           missing) or to edit the stored one ("request_code" 1, with
//           "info"."address"); "info"."region_limit"."name" is required.
//           Another code, or no region name, does nothing and answers
//           nothing (OpenRequest.h reads "info").
//
// When the user confirms the picker, the module stores the address through
// the API (a GET of "/v4/saveaddr" or "/v4/updateaddr" with the user's
// token) and answers the call, when it carries "callbackId", with:
//
//   outcome                        add                        edit
//   the API answers "success" 1    picker closed; {"code":1,   picker closed; {"code":1}
//                                  "address":record}
//   another answer                 {"code":0,"address":...}   {"code":-1}
//   the request fails              {"code":-1,"address":...}  {"code":-1}
//                                  and the alert "提示" with the server's "msg"
//
// The record: "landmark", "line", "mobile", "contact", "lng_lat" (as sent)
// and "defaulted" (1 or 0). Each query value is percent-encoded on its own,
// so an "&" or "=" inside a name stays in its field. Leaving the picker with
// its back button leaves the call unanswered.
//
// Main thread only (the bridge's dispatch, the picker, the HTTP helper's
// closures); no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/map/AddressStore.h"
#include "brivel/bridge/HYClassParser.h"
#include "brivel/webview/HYWebView.h"
#include "platform/foundation/value.h"
#include "platform/runtime/runtime.h"

class ZMap final : public rt::Object {
  RT_CLASS(ZMap, rt::Object)
 public:
  using Address = AddressStore::Address;

  static constexpr const char* kSavePath = "/v4/saveaddr";
  static constexpr const char* kUpdatePath = "/v4/updateaddr";
  static constexpr int32_t kCodeStored = 1;
  static constexpr int32_t kCodeRefusedAdd = 0;
  static constexpr int32_t kCodeFailed = -1;
  static constexpr const char* kAlertTitle = "提示";
  static constexpr const char* kAlertButton = "确定";

  ZMap() = default;

  // open:argList:
  static void open(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args);
  // The picker in add mode, and in edit mode (the picker reads "address"
  // from the argument list itself; `addressDict` is not used).
  static void addZolvanUserAddressWithCityName(const std::string& cityName, const rt::Ref<HYWebView>& webView,
                                               const rt::Ref<HYArgList>& args);
  static void updateZolvanUserAddressWithCityName(const std::string& cityName, const rt::Ref<HYWebView>& webView,
                                                  const rt::Ref<HYArgList>& args, const rt::Id& addressDict);

  // saveAddrWithCityID:...:withArgList: and updateaddrWithUsaID:...: the
  // API requests of a confirmed address, one per call: neither waits for an
  // earlier one, and each outcome is answered on its own.
  static void saveAddr(const Address& address, const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args);
  static void updateaddr(int32_t usaId, const Address& address, const rt::Ref<HYWebView>& webView,
                         const rt::Ref<HYArgList>& args);

  // The answers: {"code", "address"} and {"code"}; the message is not sent.
  static void saveAddressCallBack(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args, int32_t code,
                                  const rt::Ref<ns::Dictionary>& address, const std::string& msg);
  static void updateAddressCallBack(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args, int32_t code,
                                    const std::string& msg);
  // The alert "提示" with the message and the button "确定", which only
  // closes it.
  static void showAlert(const std::string& message);
  // The text's JSON as mutable containers; nil for no text or text that is
  // not JSON.
  static rt::Id dictionaryWithJsonString(const std::optional<std::string>& text);

  // The requests' URLs: the API base, the path and the query.
  static std::string saveURL(const Address& address);
  static std::string updateURL(int32_t usaId, const Address& address);
  // The record handed back to the page with a save's answer.
  static rt::Ref<ns::Dictionary> addressRecord(const Address& address);
  // The store the picker is handed: these operations.
  static std::shared_ptr<AddressStore> addressStore();
};
