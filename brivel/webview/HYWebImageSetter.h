// The web image setter of a container web view: the view hands it every
// resource request that it starts (create:url: then handleImage:).
//
// This form takes the requests and answers none: page images load from the
// network like every other resource.
#pragma once

#include "platform/net/url.h"
#include "platform/runtime/runtime.h"

class HYWebView;

// One resource request handed to the setter: the web view and the URL.
class HYWebImageSetterTask : public rt::Object {
  RT_CLASS(HYWebImageSetterTask, rt::Object)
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

class HYWebImageSetter : public rt::Object {
  RT_CLASS(HYWebImageSetter, rt::Object)
 public:
  HYWebImageSetter() = default;
  // Takes one resource request; this form keeps nothing and answers nothing.
  virtual void handleImage(const rt::Ref<HYWebImageSetterTask>& task);
};
