// The URL protocol that answers the web views' loads from the proxy's
// request handlers (HYWebViewProxy).
//
// It takes a request when its "User-Agent" is absent or a browser's (the
// proxy's user-agent test), its URL's fragment does not end with the loop
// marker "__webviewproxyreq__", and a registered handler matches its URL.
// Each load hands the handler a complete copy of the request whose URL
// carries the loop marker (so loading it again is never intercepted) and
// the load's response builder. One instance per load; it owns its builder
// and the builder owns it until stopLoading.
#pragma once

#include "brivel/webview/HYWebViewRequestMatcher.h"
#include "platform/net/url_protocol.h"

class HYWebViewResponse;

class HYWebViewURLProtocol : public net::URLProtocol {
  RT_CLASS(HYWebViewURLProtocol, net::URLProtocol)
 public:
  static constexpr const char* kLoopMarker = "__webviewproxyreq__";

  HYWebViewURLProtocol() = default;

  static bool canInitWithRequest(const rt::Ref<net::URLRequest>& request);
  // The request unchanged.
  static rt::Ref<net::URLRequest> canonicalRequestForRequest(const rt::Ref<net::URLRequest>& request);
  // Always false.
  static bool requestIsCacheEquivalent(const rt::Ref<net::URLRequest>& a, const rt::Ref<net::URLRequest>& b);
  // findRequestMatcher: -- the proxy's first matcher for the URL, or nil.
  static rt::Ref<HYWebViewRequestMatcher> findRequestMatcher(const rt::Ref<net::URL>& url);

  // initWithRequest:cachedResponse:client: -- the corrected request, the
  // matcher (looked up again on the unmarked URL) and the response builder.
  void initWithRequest(rt::Ref<net::URLRequest> request, rt::Ref<net::CachedURLResponse> cachedResponse,
                       std::shared_ptr<net::URLProtocolClient> client) override;
  // Calls the matcher's handler; a load whose matcher has gone (the list was
  // emptied in between) is answered 404 "Not Found".
  void startLoading() override;
  // Drops the corrected request, stops the builder and drops it.
  void stopLoading() override;

  const rt::Ref<net::URLRequest>& correctedRequest() const { return m_correctedRequest; }
  const rt::Ref<HYWebViewResponse>& proxyResponse() const { return m_proxyResponse; }
  const rt::Ref<HYWebViewRequestMatcher>& requestMatcher() const { return m_requestMatcher; }

 private:
  rt::Ref<net::URLRequest> m_correctedRequest;
  rt::Ref<HYWebViewResponse> m_proxyResponse;
  rt::Ref<HYWebViewRequestMatcher> m_requestMatcher;
};
