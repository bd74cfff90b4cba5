/*
 * Decides which web-view loads the proxy answers and runs each one. canInitWithRequest filters by
 * user agent, then by loop marker, then by matcher. initWithRequest builds the marked copy of the
 * request, the matcher and the response builder. startLoading hands the copy and the builder to
 * the handler. stopLoading stops the builder, so later answers are dropped.
 */
#include "brivel/webview/HYWebViewURLProtocol.h"

#include "brivel/webview/HYWebViewProxy.h"
#include "brivel/webview/HYWebViewResponse.h"
#include "brivel/webview/NSURLRequest+MutableCopyWorkaround.h"

namespace {
rt::Ref<net::URL> absoluteURLOf(const rt::Ref<net::URLRequest>& request) {
  return request && request->URL() ? request->URL()->absoluteURL() : nullptr;
}
}  // namespace

bool HYWebViewURLProtocol::canInitWithRequest(const rt::Ref<net::URLRequest>& request) {
  if (!request) return false;
  if (auto agent = request->valueForHTTPHeaderField("User-Agent")) {
    // A request without the header passes this step; only a present agent that fails the test is
    // refused.
    if (!HYWebViewProxy::userAgentTestHolds(*agent)) return false;
  }
  auto url = absoluteURLOf(request);
  // The loop test runs before the matcher lookup, so a handler that reloads the marked request
  // reaches the network, not itself.
  if (HYWebViewProxy::loopTest()->evaluateWithObject(url)) return false;
  return findRequestMatcher(url) != nullptr;
}

rt::Ref<net::URLRequest> HYWebViewURLProtocol::canonicalRequestForRequest(const rt::Ref<net::URLRequest>& request) {
  return request;
}

bool HYWebViewURLProtocol::requestIsCacheEquivalent(const rt::Ref<net::URLRequest>&, const rt::Ref<net::URLRequest>&) {
  return false;
}

rt::Ref<HYWebViewRequestMatcher> HYWebViewURLProtocol::findRequestMatcher(const rt::Ref<net::URL>& url) {
  return HYWebViewProxy::firstMatcherForURL(url);
}

void HYWebViewURLProtocol::initWithRequest(rt::Ref<net::URLRequest> request,
                                           rt::Ref<net::CachedURLResponse> cachedResponse,
                                           std::shared_ptr<net::URLProtocolClient> client) {
  net::URLProtocol::initWithRequest(std::move(request), std::move(cachedResponse), std::move(client));
  m_correctedRequest = MutableCopyWorkaround::mutableCopyWorkaround(this->request());
  auto url = absoluteURLOf(this->request());
  if (m_correctedRequest && url) {
    // A URL with a fragment gets the marker at the end of it; one without
    // gets a fragment that is the marker.
    std::string marker = url->fragment() ? kLoopMarker : std::string("#") + kLoopMarker;
    // If the marked text does not parse, the copy keeps the original URL.
    if (auto marked = net::URL::URLWithString(url->absoluteString() + marker)) m_correctedRequest->setURL(marked);
  }
  m_requestMatcher = findRequestMatcher(url);
  m_proxyResponse = HYWebViewResponse::_initWithRequest(this->request(),
                                                        std::static_pointer_cast<HYWebViewURLProtocol>(self()));
}

void HYWebViewURLProtocol::startLoading() {
  auto response = m_proxyResponse;
  // The handler is copied out under the matcher's lock, so a later setHandler does not change this
  // load.
  auto handler = m_requestMatcher ? m_requestMatcher->handler() : nullptr;
  if (!response) return;
  if (!handler) {
    response->respondWithStatusCode(404, "Not Found");
    return;
  }
  handler(m_correctedRequest, response);
}

void HYWebViewURLProtocol::stopLoading() {
  m_correctedRequest = nullptr;
  // The builder is moved out first, so a repeated stopLoading finds it null and does not stop it
  // again.
  if (auto response = std::move(m_proxyResponse)) response->_stopLoading();
  m_proxyResponse = nullptr;
}

RT_DEFINE_CLASS_PLAIN(HYWebViewURLProtocol)
