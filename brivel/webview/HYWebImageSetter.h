// The web image setter of a container web view: the view hands it every
// resource request that it starts (create:url: then handleImage:). For an
// image URL ("gif", "jpeg", "jpg", "png") it registers a host-and-path
// handler with the request-interception proxy, so the view's request for
// that image is answered from the setter's image pre-cache: from memory or
// the image file, or downloaded once (on the container's background queue
// and the download session's queue, never on a URL-loading thread); an image
// that cannot be had is answered 404 "Not Found".
//
// Host and path are registered as literal text (their regular-expression
// characters escaped), so a path holding "(", "[", "+" or "?" matches itself;
// a URL without a host is not registered. The first registration of a host
// and path serves it for the life of the process, with the image of the URL
// it was registered with, also after its setter is gone; the proxy keeps the
// later ones of that host and path aside, out of the list walked by every
// request (HYWebViewProxy::handleRequestsWithLiteralHost). A setter registers
// a host and path once however often, and under whatever queries, its view
// loads it (the later ones could never answer), and when it goes, its
// registrations still kept aside are dropped: they could never answer
// either, and with them goes what they hold (its pre-cache, once no
// registration of its own answers).
#pragma once

#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "brivel/model/HYObject.h"
#include "brivel/webview/HYImagePreCache.h"
#include "brivel/webview/HYWebViewProxy.h"
#include "platform/net/url.h"

class HYWebView;

// One resource request handed to the setter: the web view and the URL.
class HYWebImageSetterTask : public HYObject {
  RT_CLASS(HYWebImageSetterTask, HYObject)
 public:
  HYWebImageSetterTask() = default;
  // initWithWebView:url:
  HYWebImageSetterTask(rt::Ref<HYWebView> webView, rt::Ref<net::URL> url)
      : m_webView(std::move(webView)), m_url(std::move(url)) {}
  // create:url:
  static rt::Ref<HYWebImageSetterTask> create(rt::Ref<HYWebView> webView, rt::Ref<net::URL> url) {
    return std::make_shared<HYWebImageSetterTask>(std::move(webView), std::move(url));
  }

  const rt::Ref<HYWebView>& webView() const { return m_webView; }
  const rt::Ref<net::URL>& url() const { return m_url; }

 private:
  rt::Ref<HYWebView> m_webView;
  rt::Ref<net::URL> m_url;
};

class HYWebImageSetter : public HYObject {
  RT_CLASS(HYWebImageSetter, HYObject)
 public:
  static constexpr int32_t kPruneDays = 7;

  // init: a pre-cache with "<hash>-<name>" keys and file caching on; image
  // files 7 days old or older are pruned in the background.
  HYWebImageSetter();
  // Empties the pre-cache's memory, prunes once more and drops this
  // setter's registrations kept aside; the pre-cache lives on for the
  // handlers of its registrations in the proxy's list.
  ~HYWebImageSetter() override;

  // Takes one resource request (see above). Main thread (checked in debug
  // builds); the handler it registers runs on a URL-loading thread.
  virtual void handleImage(const rt::Ref<HYWebImageSetterTask>& task);

  const rt::Ref<HYImagePreCache>& imageCacheManager() const { return m_imageCacheManager; }

 private:
  rt::Ref<HYImagePreCache> m_imageCacheManager;
  std::mutex m_registeredMutex;
  // "<host>\n<path>" of every registration made.
  std::unordered_set<std::string> m_registered;
  std::vector<HYWebViewProxy::LiteralRegistration> m_registrations;
};
