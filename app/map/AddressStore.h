// Where the map address picker sends a confirmed address: the map module
// stores it through the platform's API, closes the picker when the API
// accepts it and answers the page. The picker is handed the store when it
// is opened. Each confirmation is a request of its own: the store neither
// waits for nor merges earlier ones.
#pragma once

#include <cstdint>
#include <string>

#include "brivel/bridge/HYClassParser.h"
#include "brivel/webview/HYWebView.h"

class AddressStore {
 public:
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
  virtual void saveAddr(const Address& address, const rt::Ref<HYWebView>& webView,
                        const rt::Ref<HYArgList>& args) = 0;
  // An edit of the stored address `usaId`.
  virtual void updateaddr(int32_t usaId, const Address& address, const rt::Ref<HYWebView>& webView,
                          const rt::Ref<HYArgList>& args) = 0;
};
