/*
 * Gives each web view a process-wide id and an image setter, counts its resource requests for a
 * progress delegate, and turns scroll-view movement into page events. Each resource start goes to
 * the progress delegate, then to the image setter, and gets the running count as its identifier.
 * Each end, finished or failed, raises the completed count and reports both counts. Scrolling
 * reports the offset when page scroll is on, and reports reaching the bottom once per arrival.
 */
#include "brivel/webview/HYWebView.h"

#include <atomic>

#include "brivel/log/HYLogger.h"
#include "brivel/webview/HYApiBridge.h"
#include "brivel/webview/UIWebView+clean.h"
#include "platform/foundation/format.h"

namespace {
// Ids of created web views; never reused. Web views are made on the main
// thread, but an atomic costs nothing here.
std::atomic<int32_t> gNextWebViewID{0};

// Adds in unsigned arithmetic, so 2147483647 becomes -2147483648 without signed overflow.
int32_t incremented(int32_t n) { return static_cast<int32_t>(static_cast<uint32_t>(n) + 1u); }
}  // namespace

HYWebView::HYWebView() { init(); }

HYWebView::HYWebView(rt::Rect frame) : web::WebView(frame) { init(); }

void HYWebView::init() {
  // fetch_add answers the value before the add, so the first view gets id 0.
  m_webViewID = gNextWebViewID.fetch_add(1);
  m_imageSetter = std::make_shared<HYWebImageSetter>();
  m_threshold = 0;
  m_isPageScrollOn = false;
}

HYWebView::~HYWebView() { clean::cleanForDealloc(*this); }

rt::Ref<HYWebView> HYWebView::make(rt::Rect frame) { return std::make_shared<HYWebView>(frame); }

std::string HYWebView::description() const {
  const auto& current = request();
  rt::Id url = current && current->URL() ? rt::Id(ns::str(current->URL()->absoluteString())) : nullptr;
  // Logs the URL text each time a description is asked for.
  HYLogF("%s", HYLogger::pageText(url));
  return ns::format("<%s: %p, %@>", kClassName, static_cast<const void*>(this), url);
}

// ---------------------------------------------------------------------------
// Resources

rt::Id HYWebView::identifierForInitialRequest(const ns::Ref<net::URLRequest>& request) {
  rt::Id me = self();
  rt::Id delegate = m_progressDelegate.lock();
  // The optional operation is sent only to a delegate that answers it; the delegate is weak, so it
  // may be nil.
  if (delegate && rt::respondsTo(delegate, kHYIdentifierForInitialRequestOperation)) {
    rt::send(delegate, kHYIdentifierForInitialRequestOperation, {rt::Value(me), rt::Value(rt::Id(request))});
  }
  // The image setter sees the request after the delegate does.
  if (request && m_imageSetter) {
    m_imageSetter->handleImage(
        HYWebImageSetterTask::create(std::static_pointer_cast<HYWebView>(me), request->URL()));
  }
  // The identifier is the count before the increment: the first request is 0, the next 1.
  rt::Id identifier = ns::num(m_resourceCount);
  m_resourceCount = incremented(m_resourceCount);
  return identifier;
}

void HYWebView::resourceDidFinish(const rt::Id& identifier) {
  web::WebView::resourceDidFinish(identifier);
  resourceDidEnd();
}

void HYWebView::resourceDidFail(const rt::Id& identifier, const ns::Ref<ns::Error>& error) {
  web::WebView::resourceDidFail(identifier, error);
  resourceDidEnd();
}

void HYWebView::resourceDidEnd() {
  // Counted before the report, so the delegate sees this end among the completed.
  m_resourceCompletedCount = incremented(m_resourceCompletedCount);
  rt::Id me = self();
  rt::Id delegate = m_progressDelegate.lock();
  if (!delegate || !rt::respondsTo(delegate, kHYDidReceiveResourceNumberOperation)) return;
  rt::send(delegate, kHYDidReceiveResourceNumberOperation,
           {rt::Value(me), rt::Value(static_cast<int64_t>(m_resourceCompletedCount)),
            rt::Value(static_cast<int64_t>(m_resourceCount))});
}

// ---------------------------------------------------------------------------
// Scroll events

void HYWebView::scrollViewDidScroll(const rt::Ref<ui::ScrollView>& scrollView) {
  web::WebView::scrollViewDidScroll(scrollView);
  if (!scrollView) return;
  auto me = std::static_pointer_cast<HYWebView>(self());
  double x = scrollView->contentOffset().x;
  double y = scrollView->contentOffset().y;
  double w = frame().size.width;
  double h = frame().size.height;
  if (m_isPageScrollOn) HYApiBridge::callbackJSOnPageScroll(me, x, y, w, h);
  // The platform compares in single precision.
  float contentHeight = static_cast<float>(scrollView->contentSize().height);
  // Bottom hit: scrolled past the top, content taller than the view, and the lower edge within the
  // threshold of the end. With h 600, content 2000 and threshold 50, y 1350 gives 1950 ≥ 1950 and
  // fires.
  if (y > 0 && h < contentHeight && static_cast<float>(y + h) >= contentHeight - m_threshold) {
    // Fires once per arrival; leaving the zone resets the flag so the next arrival fires again.
    if (!m_ignoreScroll) {
      HYApiBridge::callbackJSOnHitPageBottom(me, y);
      m_ignoreScroll = true;
    }
  } else {
    m_ignoreScroll = false;
  }
}

// ---------------------------------------------------------------------------

RT_DEFINE_CLASS(HYWebView, [](rt::ClassBuilder<HYWebView>& b) {
  // Registers the accessors under selector names so they can be called by name.
  b.method("getWebViewID", &HYWebView::getWebViewID);
  b.method("documentReady:", &HYWebView::documentReady);
  b.method("isDocumentReady", &HYWebView::isDocumentReady);
  b.method("setHitPageBottomThreshold:", &HYWebView::setHitPageBottomThreshold);
  b.method("setIsPageScrollOn:", &HYWebView::setIsPageScrollOn);
  b.method("progressDelegate", &HYWebView::progressDelegate);
  b.method("setProgressDelegate:", &HYWebView::setProgressDelegate);
  b.method("resourceCount", &HYWebView::resourceCount);
  b.method("setResourceCount:", &HYWebView::setResourceCount);
  b.method("resourceCompletedCount", &HYWebView::resourceCompletedCount);
  b.method("setResourceCompletedCount:", &HYWebView::setResourceCompletedCount);
  b.method("getAttach", &HYWebView::getAttach);
  b.method("setAttach:", &HYWebView::setAttach);
  b.method("m_attach", &HYWebView::m_attach);
  b.method("setM_attach:", &HYWebView::setM_attach);
})
