// Where the map address picker sends a confirmed address: the map module
// stores it through the platform's API, closes the picker when the API
// accepts it and answers the page. The picker is handed the store when it
// is opened; `settled` runs once the API's answer (or the failure) has been
// handled, whatever it was, so that the picker can take the next
// confirmation.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "brivel/bridge/HYClassParser.h"
#include "brivel/webview/HYWebView.h"

class AddressStore {
 public:
  using Settled = std::function<void()>;

  // The fields of one address as the picker confirms it.
  struct Address {
    int32_t cityId = 0;
    std::string lngLat;     // "%f,%f" of longitude and latitude, or the stored text
    std::string landMarks;  // the place name
    std::string address;    // door number and detail
    std::string mobile;
    std::string linkMan;    // the contact's name
    int32_t isDefault = 0;  // 1 or 0
  };

  virtual ~AddressStore() = default;
  // A new address.
  virtual void saveAddr(const Address& address, const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args,
                        Settled settled) = 0;
  // An edit of the stored address `usaId`.
  virtual void updateaddr(int32_t usaId, const Address& address, const rt::Ref<HYWebView>& webView,
                          const rt::Ref<HYArgList>& args, Settled settled) = 0;
};
