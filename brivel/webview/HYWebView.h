// The container's web view: a platform web view with a process-wide
// sequential id, an image setter that sees every resource request it starts,
// resource counters reported to a progress delegate, and the page events
// "onPageScroll" and "onHitPageBottom" made from its scroll view's movement.
//
// The delegate, the progress delegate and the attached object are never
// owned. When freed, the view cleans itself up (UIWebView(clean)).
// Main thread only, like the platform web view.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "brivel/webview/HYWebImageSetter.h"
#include "brivel/webview/HYWebViewProgressDelegate.h"
#include "platform/web/web_view.h"

class HYWebView : public web::WebView {
  RT_CLASS(HYWebView, web::WebView)
 public:
  // init / initWithFrame:
  HYWebView();
  explicit HYWebView(rt::Rect frame);
  ~HYWebView() override;
  static rt::Ref<HYWebView> make(rt::Rect frame = {});

  int32_t getWebViewID() const { return m_webViewID; }
  void documentReady(bool ready) { m_isDocumentReady = ready; }
  bool isDocumentReady() const { return m_isDocumentReady; }
  void setHitPageBottomThreshold(float threshold) { m_threshold = threshold; }
  float hitPageBottomThreshold() const { return m_threshold; }
  void setIsPageScrollOn(bool on) { m_isPageScrollOn = on; }
  bool isPageScrollOn() const { return m_isPageScrollOn; }

  rt::Id progressDelegate() const { return m_progressDelegate.lock(); }
  void setProgressDelegate(const rt::Id& delegate) { m_progressDelegate = delegate; }

  int32_t resourceCount() const { return m_resourceCount; }
  void setResourceCount(int32_t count) { m_resourceCount = count; }
  int32_t resourceCompletedCount() const { return m_resourceCompletedCount; }
  void setResourceCompletedCount(int32_t count) { m_resourceCompletedCount = count; }

  // The attached object (also m_attach / setM_attach:): weak, nil once gone.
  rt::Id getAttach() const { return m_attach_.lock(); }
  void setAttach(const rt::Id& attach) { m_attach_ = attach; }
  rt::Id m_attach() const { return getAttach(); }
  void setM_attach(const rt::Id& attach) { setAttach(attach); }

  const rt::Ref<HYWebImageSetter>& imageSetter() const { return m_imageSetter; }

  // "<HYWebView: 0x...; URL>" with the absolute text of the current
  // request's URL ("(null)" before the first page); also logs that text.
  std::string description() const override;

  // Scroll events, while this view is its scroll view's delegate.
  void scrollViewDidScroll(const rt::Ref<ui::ScrollView>& scrollView) override;

  // Resource hooks: every start is handed to the progress delegate and the
  // image setter and answers the running count as its identifier (0, 1, 2,
  // ... over the view's whole life); every end, finished or failed, counts
  // as completed and is reported with both counters.
  rt::Id identifierForInitialRequest(const ns::Ref<net::URLRequest>& request) override;
  void resourceDidFinish(const rt::Id& identifier) override;
  void resourceDidFail(const rt::Id& identifier, const ns::Ref<ns::Error>& error) override;

 private:
  void init();
  void resourceDidEnd();

  int32_t m_webViewID = 0;
  rt::Ref<HYWebImageSetter> m_imageSetter;
  bool m_isDocumentReady = false;
  float m_threshold = 0;
  bool m_isPageScrollOn = false;
  bool m_ignoreScroll = false;
  int32_t m_resourceCount = 0;
  int32_t m_resourceCompletedCount = 0;
  rt::WeakId m_progressDelegate;
  rt::WeakId m_attach_;
};
