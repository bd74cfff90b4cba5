// The response builder of one intercepted load. A request handler answers
// through it once, from any thread: with a whole body (data, text, HTML,
// JSON, an image, or a status code with a text), or by piping another
// load's response, data, end or failure (it is also a URL connection
// delegate for that).
//
// A whole answer becomes, under the client's lock, one HTTP/1.1 response
// with the collected header fields and the storage policy, the body in one
// piece and the end. Once the load is stopped nothing more is delivered:
// the stopped flag is checked again under the client's lock before each
// delivery.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/value.h"
#include "platform/ui/controls.h"
#include "platform/net/url_connection.h"
#include "platform/net/url_protocol.h"

class HYWebViewURLProtocol;

class HYWebViewResponse : public rt::Object, public net::URLConnectionDelegate {
  RT_CLASS(HYWebViewResponse, rt::Object)
 public:
  HYWebViewResponse() = default;

  // _initWithRequest:protocol: -- made only by the protocol.
  static rt::Ref<HYWebViewResponse> _initWithRequest(rt::Ref<net::URLRequest> request,
                                                     rt::Ref<HYWebViewURLProtocol> protocol);
  // _stopLoading -- marks the load stopped; runs the stop callback once.
  void _stopLoading();
  bool isStopped() const { return m_stopped.load(); }

  // respondWithImage: / respondWithImage:mimeType: -- PNG for "image/png",
  // JPEG at quality 1.0 for "image/jpg"; without a type, the type follows
  // the lower-cased extension of the request's URL ("jpg" and "jpeg" give
  // "image/jpg", anything else "image/png", logged unless it is "png"). Any
  // other type, a null image or a failed encoding sends nothing.
  void respondWithImage(const rt::Ref<ui::Image>& image);
  void respondWithImage(const rt::Ref<ui::Image>& image, const std::optional<std::string>& mimeType);
  // Compact JSON, "application/json", status 200; an object that JSON cannot
  // carry is the caller's error: logged, and the load fails as a whole
  // answer that cannot be made does (error code 404, domain the request
  // URL's absolute text).
  void respondWithJSON(const rt::Id& object);
  // UTF-8 text, "text/plain" / "text/html", status 200.
  void respondWithText(const std::string& text);
  void respondWithHTML(const std::string& html);
  // handleStopLoadingRequest: -- replaces the stop callback.
  void handleStopLoadingRequest(std::function<void()> handler);
  // setHeader:value: / setHeaders: -- names compare without case; a name or
  // value that would break the header block is refused.
  void setHeader(const std::string& name, const std::string& value);
  void setHeaders(const rt::Ref<ns::Dictionary>& headers);
  // respondWithData:mimeType: -- status 200.
  void respondWithData(const rt::Ref<ns::Data>& data, const std::optional<std::string>& mimeType);
  // respondWithStatusCode:text: -- the text as "text/plain".
  void respondWithStatusCode(int64_t statusCode, const std::string& text);
  // respondWithData:mimeType:statusCode: -- the whole answer. A header set
  // before ("Content-Type", "Content-Length") is never replaced; without a
  // type, the request URL's extension is looked up (case-sensitive) in the
  // MIME table. An exception while the client is told becomes a load
  // failure (domain the URL's text, code 404) and a log line.
  void respondWithData(const rt::Ref<ns::Data>& data, const std::optional<std::string>& mimeType, int64_t statusCode);
  // _mimeTypeOf: -- the MIME table's type of an extension (case-sensitive).
  static std::optional<std::string> _mimeTypeOf(const std::string& extension);
  static std::string _contentLength(const rt::Ref<ns::Data>& data);

  // Piping another load to the client, in the order it arrives.
  void pipeResponse(const rt::Ref<net::URLResponse>& response);
  void pipeResponse(const rt::Ref<net::URLResponse>& response, bool cachingAllowed);
  void pipeData(const rt::Ref<ns::Data>& data);
  void pipeEnd();
  void pipeError(const rt::Ref<ns::Error>& error);
  // The connection-delegate forms of the four pipes.
  void connectionDidReceiveResponse(net::URLConnection&, const rt::Ref<net::URLResponse>& response) override {
    pipeResponse(response);
  }
  void connectionDidReceiveData(net::URLConnection&, const rt::Ref<ns::Data>& data) override { pipeData(data); }
  void connectionDidFinishLoading(net::URLConnection&) override { pipeEnd(); }
  void connectionDidFailWithError(net::URLConnection&, const rt::Ref<ns::Error>& error) override { pipeError(error); }

  // The storage policy of a whole answer, in the platform's numbering
  // (2, storing not allowed, unless set).
  uint64_t cachePolicy() const { return m_cachePolicy.load(); }
  void setCachePolicy(uint64_t policy) { m_cachePolicy.store(policy); }
  const rt::Ref<net::URLRequest>& request() const { return m_request; }
  void setRequest(rt::Ref<net::URLRequest> request) { m_request = std::move(request); }

 private:
  // _respondWithImage:mimeType:
  void _respondWithImage(const rt::Ref<ui::Image>& image, const std::string& mimeType);
  // Runs a delivery under the client's lock unless the load is stopped.
  void deliver(const std::function<void(net::URLProtocolClient&, net::URLProtocol&)>& delivery);
  rt::Ref<net::URL> requestURL() const;

  rt::Ref<net::URLRequest> m_request;
  rt::Ref<HYWebViewURLProtocol> m_protocol;
  std::mutex m_headersMutex;
  net::HeaderFields m_headers;
  std::atomic<uint64_t> m_cachePolicy{static_cast<uint64_t>(net::URLCacheStoragePolicy::NotAllowed)};
  std::atomic<bool> m_stopped{false};
  std::mutex m_stopMutex;
  std::function<void()> m_stopLoadingHandler;
};
