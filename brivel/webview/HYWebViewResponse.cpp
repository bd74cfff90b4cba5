/*
 * The protocol creates one builder per load, and the handler answers through it. Every respond
 * form ends in the three-argument respondWithData. That method fills in the missing Content-Type
 * and Content-Length under the header mutex, then sends response, body and end in one delivery.
 * The pipe methods forward another load piece by piece through the same deliver step. deliver
 * checks the stopped flag both before and after taking the client's lock. _stopLoading sets that
 * flag, so once it has returned, no later answer reaches the client.
 */
#include "brivel/webview/HYWebViewResponse.h"

#include <algorithm>
#include <map>

#include "brivel/log/HYLogger.h"
#include "brivel/webview/HYWebViewURLProtocol.h"
#include "platform/foundation/json.h"

rt::Ref<HYWebViewResponse> HYWebViewResponse::_initWithRequest(rt::Ref<net::URLRequest> request,
                                                               rt::Ref<HYWebViewURLProtocol> protocol) {
  auto response = std::make_shared<HYWebViewResponse>();
  response->m_request = std::move(request);
  response->m_protocol = std::move(protocol);
  return response;
}

void HYWebViewResponse::_stopLoading() {
  // The flag is raised before the callback is taken, so any delivery that gets the client's lock
  // after this point sends nothing.
  m_stopped.store(true);
  std::function<void()> handler;
  {
    std::lock_guard lock(m_stopMutex);
    // The callback is moved out under the lock and run outside it. A callback that calls
    // handleStopLoadingRequest therefore does not block on the held mutex, and a second
    // _stopLoading finds nothing to run.
    handler = std::move(m_stopLoadingHandler);
    m_stopLoadingHandler = nullptr;
  }
  if (handler) handler();
}

void HYWebViewResponse::handleStopLoadingRequest(std::function<void()> handler) {
  std::lock_guard lock(m_stopMutex);
  m_stopLoadingHandler = std::move(handler);
}

rt::Ref<net::URL> HYWebViewResponse::requestURL() const {
  // The URL comes from the protocol's own request, not from m_request, and is null when either is
  // missing.
  const auto& request = m_protocol ? m_protocol->request() : nullptr;
  return request && request->URL() ? request->URL()->absoluteURL() : nullptr;
}

// ---------------------------------------------------------------------------
// Whole answers

void HYWebViewResponse::respondWithImage(const rt::Ref<ui::Image>& image) { respondWithImage(image, std::nullopt); }

void HYWebViewResponse::respondWithImage(const rt::Ref<ui::Image>& image, const std::optional<std::string>& mimeType) {
  if (!image) return;
  std::string type;
  if (mimeType) {
    type = *mimeType;
  } else {
    auto url = requestURL();
    // With no URL the extension is empty, which falls to the PNG default and is logged. For
    // example, "photo.JPEG" lower-cases to "jpeg" and gives "image/jpg".
    std::string extension = url ? url->pathExtension() : "";
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == "jpg" || extension == "jpeg") {
      type = "image/jpg";
    } else {
      type = "image/png";
      if (extension != "png") HYLogF("WebViewProxy: responding with default mimetype image/png");
    }
  }
  _respondWithImage(image, type);
}

void HYWebViewResponse::_respondWithImage(const rt::Ref<ui::Image>& image, const std::string& mimeType) {
  rt::Ref<ns::Data> data;
  if (mimeType == "image/jpg") {
    data = ui::ImageJPEGRepresentation(image, 1.0);
  } else if (mimeType == "image/png") {
    data = ui::ImagePNGRepresentation(image);
  }
  if (!data) return;
  respondWithData(data, mimeType);
}

void HYWebViewResponse::respondWithJSON(const rt::Id& object) {
  auto text = ns::JSON::write(object);
  if (!text) {
    HYLogF("not a JSON object: %@", object);
    // The load fails at once, as a whole answer that cannot be made does,
    // instead of waiting for the page's time-out.
    auto url = requestURL();
    pipeError(std::make_shared<ns::Error>(url ? url->absoluteString() : std::string(), 404, nullptr));
    return;
  }
  respondWithData(ns::Data::fromString(*text), std::string("application/json"));
}

void HYWebViewResponse::respondWithText(const std::string& text) {
  respondWithData(ns::Data::fromString(text), std::string("text/plain"));
}

void HYWebViewResponse::respondWithHTML(const std::string& html) {
  respondWithData(ns::Data::fromString(html), std::string("text/html"));
}

void HYWebViewResponse::setHeader(const std::string& name, const std::string& value) {
  std::lock_guard lock(m_headersMutex);
  m_headers.set(name, value);
}

void HYWebViewResponse::setHeaders(const rt::Ref<ns::Dictionary>& headers) {
  if (!headers) return;
  // Keys or values with no text form are skipped silently; each accepted pair takes the header
  // lock separately through setHeader.
  for (const auto& key : headers->allKeys()) {
    auto name = ns::textOf(key);
    auto value = ns::textOf(headers->objectForKey(key));
    if (name && value) setHeader(*name, *value);
  }
}

void HYWebViewResponse::respondWithData(const rt::Ref<ns::Data>& data, const std::optional<std::string>& mimeType) {
  respondWithData(data, mimeType, 200);
}

void HYWebViewResponse::respondWithStatusCode(int64_t statusCode, const std::string& text) {
  respondWithData(ns::Data::fromString(text), std::string("text/plain"), statusCode);
}

std::optional<std::string> HYWebViewResponse::_mimeTypeOf(const std::string& extension) {
  // The table is allocated once and never freed, so it outlives static destruction. Its keys are
  // lower-case: "js" gives "application/javascript; charset=utf-8", while "JS" finds nothing.
  static const auto* table = new std::map<std::string, std::string>{
      {"png", "image/png"},
      {"jpg", "image/jpg"},
      {"jpeg", "image/jpg"},
      {"woff", "font/woff"},
      {"ttf", "font/opentype"},
      {"m4a", "audio/mp4a-latm"},
      {"js", "application/javascript; charset=utf-8"},
      {"html", "text/html; charset=utf-8"},
  };
  auto it = table->find(extension);
  if (it == table->end()) return std::nullopt;
  return it->second;
}

std::string HYWebViewResponse::_contentLength(const rt::Ref<ns::Data>& data) {
  // A null body counts as length 0, matching the empty body sent in its place.
  return std::to_string(data ? data->length() : 0);
}

void HYWebViewResponse::respondWithData(const rt::Ref<ns::Data>& data, const std::optional<std::string>& mimeType,
                                        int64_t statusCode) {
  // This early check only saves the header work; deliver checks again under the client's lock.
  if (m_stopped.load()) return;
  auto url = requestURL();
  net::HeaderFields headers;
  {
    std::lock_guard lock(m_headersMutex);
    // A type the handler set first wins. For example, setHeader("Content-Type", "text/css")
    // followed by respondWithText keeps "text/css", not "text/plain".
    if (!m_headers.value("Content-Type")) {
      auto type = mimeType ? mimeType : _mimeTypeOf(url ? url->pathExtension() : "");
      if (type) m_headers.set("Content-Type", *type);
    }
    if (!m_headers.value("Content-Length")) m_headers.set("Content-Length", _contentLength(data));
    // The fields are copied out so the client is called without holding the header mutex.
    headers = m_headers;
  }
  auto body = data ? data : ns::Data::make({});
  // The stored number is cast straight to the platform's storage policy; it starts as NotAllowed.
  auto policy = static_cast<net::URLCacheStoragePolicy>(m_cachePolicy.load());
  // The lambda captures the locals by reference; deliver runs it before returning, so they are
  // still alive.
  deliver([&](net::URLProtocolClient& client, net::URLProtocol& protocol) {
    try {
      // Response, data and end are sent within one hold of the client's lock, so a pipe call from
      // another thread cannot interleave with them.
      auto response = net::HTTPURLResponse::make(url, statusCode, "HTTP/1.1", headers);
      client.didReceiveResponse(protocol, response, policy);
      client.didLoadData(protocol, body);
      client.didFinishLoading(protocol);
    } catch (const std::exception& e) {
      // Still under the client's lock: the failure ends this answer.
      client.didFailWithError(protocol,
                              std::make_shared<ns::Error>(url ? url->absoluteString() : std::string(), 404, nullptr));
      HYLogF("%@", std::string(e.what()));
    }
  });
}

// ---------------------------------------------------------------------------
// Pipes

void HYWebViewResponse::deliver(const std::function<void(net::URLProtocolClient&, net::URLProtocol&)>& delivery) {
  // With no protocol or no client, the answer is dropped without any error.
  if (m_stopped.load() || !m_protocol) return;
  auto client = m_protocol->client();
  if (!client) return;
  // The client's lock orders every delivery of this load, whole answers and pipes alike.
  std::lock_guard lock(client->lock());
  if (m_stopped.load()) return;  // stopped while this answer waited for the lock
  delivery(*client, *m_protocol);
}

void HYWebViewResponse::pipeResponse(const rt::Ref<net::URLResponse>& response) { pipeResponse(response, false); }

void HYWebViewResponse::pipeResponse(const rt::Ref<net::URLResponse>& response, bool cachingAllowed) {
  deliver([&](net::URLProtocolClient& client, net::URLProtocol& protocol) {
    // Caching is refused unless asked for; the connection-delegate form always passes false.
    client.didReceiveResponse(protocol, response,
                              cachingAllowed ? net::URLCacheStoragePolicy::Allowed : net::URLCacheStoragePolicy::NotAllowed);
  });
}

void HYWebViewResponse::pipeData(const rt::Ref<ns::Data>& data) {
  deliver([&](net::URLProtocolClient& client, net::URLProtocol& protocol) { client.didLoadData(protocol, data); });
}

void HYWebViewResponse::pipeEnd() {
  deliver([&](net::URLProtocolClient& client, net::URLProtocol& protocol) { client.didFinishLoading(protocol); });
}

void HYWebViewResponse::pipeError(const rt::Ref<ns::Error>& error) {
  deliver([&](net::URLProtocolClient& client, net::URLProtocol& protocol) { client.didFailWithError(protocol, error); });
}

// Only the cache-policy accessors are registered with the runtime, under their selector names.
RT_DEFINE_CLASS(HYWebViewResponse, [](rt::ClassBuilder<HYWebViewResponse>& b) {
  b.method("cachePolicy", &HYWebViewResponse::cachePolicy);
  b.method("setCachePolicy:", &HYWebViewResponse::setCachePolicy);
})
