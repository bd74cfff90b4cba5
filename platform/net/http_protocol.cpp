/*
 * Connects the URL-loading protocol interface to the shared libcurl loader. startLoading hands the
 * request to CurlLoader and passes its single answer to the client, and stopLoading cancels by the
 * ticket the loader returned. A mutex guards the ticket and the ended flag, which both the
 * loader's callback and stopLoading touch.
 */
#include "platform/net/http_protocol.h"

#include "platform/net/curl_loader.h"

namespace net {

bool HTTPURLProtocol::canInitWithRequest(const Ref<URLRequest>& request) {
  auto url = request && request->URL() ? request->URL()->absoluteURL() : nullptr;
  return url && isLoadableScheme(url->scheme().value_or(""));
}

void HTTPURLProtocol::startLoading() {
  // The callback holds a strong reference, so the protocol lives until the transfer's answer
  // arrives.
  auto me = std::static_pointer_cast<HTTPURLProtocol>(self());
  uint64_t ticket = CurlLoader::shared()->load(
      request(), [me](Ref<HTTPURLResponse> response, std::vector<uint8_t> body, Ref<ns::Error> error,
                      std::shared_ptr<InFlightBody> share) {
        {
          std::lock_guard lock(me->mutex_);
          me->ended_ = true;
        }
        const auto& client = me->client();
        if (!client) return;
        // A missing response counts as a failure even when no error was given.
        if (error || !response) {
          client->didFailWithError(*me, error);
          return;
        }
        std::lock_guard answer(client->lock());
        client->didReceiveResponse(*me, response, URLCacheStoragePolicy::Allowed);
        // Moved, not copied; counted until its reader has it.
        if (!body.empty()) client->didLoadData(*me, dataCountedWith(std::move(body), std::move(share)));
        client->didFinishLoading(*me);
      });
  std::lock_guard lock(mutex_);
  ticket_ = ticket;
}

void HTTPURLProtocol::stopLoading() {
  uint64_t ticket;
  {
    std::lock_guard lock(mutex_);
    // There is nothing to cancel once the callback has run or before a ticket is stored.
    if (ended_ || !ticket_) return;
    ticket = ticket_;
  }
  CurlLoader::shared()->cancel(ticket);
}

}  // namespace net

RT_DEFINE_CLASS_PLAIN(net::HTTPURLProtocol)
