// The URL-loading system's protocol seam ("NSURLProtocol").
//
// A protocol class decides which requests it loads (canInitWithRequest), may
// rewrite a request into its canonical form before the load, and answers
// whether two requests are equivalent for caching. The process-wide registry
// holds the registered classes and is consulted newest first: the first class
// that takes a request loads it. Requests that no registered class takes go to
// the default loader (HTTP and HTTPS, see http_protocol.h).
//
// One protocol instance serves one load: it is made with the request and the
// load's client, startLoading begins the load, and it answers through the
// client from any thread. stopLoading is called exactly once after the load
// has ended (finished, failed or cancelled), on the loading thread.
//
// A protocol class is a C++ class derived from URLProtocol that may hide the
// three class operations with static functions of the same names:
//   static bool canInitWithRequest(const Ref<URLRequest>& request);
//   static Ref<URLRequest> canonicalRequestForRequest(const Ref<URLRequest>& request);
//   static bool requestIsCacheEquivalent(const Ref<URLRequest>& a, const Ref<URLRequest>& b);
// and is registered with URLProtocol::registerClass<P>().
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/net/request.h"
#include "platform/runtime/runtime.h"

namespace net {

// The platform's cache storage policies, with its numbering.
enum class URLCacheStoragePolicy : uint64_t {
  Allowed = 0,
  AllowedInMemoryOnly = 1,
  NotAllowed = 2,
};

// A stored answer ("NSCachedURLResponse"). No URL cache is kept here, so
// loads are always made without one; the type exists for the protocol's
// contract.
class CachedURLResponse final : public rt::Object {
  RT_CLASS_NAMED(CachedURLResponse, "NSCachedURLResponse", rt::Object)
 public:
  CachedURLResponse() = default;
  CachedURLResponse(Ref<URLResponse> response, Ref<ns::Data> data, URLCacheStoragePolicy policy)
      : response_(std::move(response)), data_(std::move(data)), policy_(policy) {}
  const Ref<URLResponse>& response() const { return response_; }
  const Ref<ns::Data>& data() const { return data_; }
  URLCacheStoragePolicy storagePolicy() const { return policy_; }

 private:
  Ref<URLResponse> response_;
  Ref<ns::Data> data_;
  URLCacheStoragePolicy policy_ = URLCacheStoragePolicy::Allowed;
};

class URLProtocol;

// The loading system's side of one load ("NSURLProtocolClient"). Every call
// is thread-safe and takes the client's lock; calls after the load has
// finished, failed or been cancelled are ignored. The lock is recursive, so a
// protocol that makes one answer of several calls may hold it around them
// and no other answer to the same client interleaves.
class URLProtocolClient {
 public:
  // The client's lock: a recursive mutex that tells its client when the
  // outermost hold is about to end (still held then), so that what one hold
  // produced can be passed on in one piece.
  class Lock {
   public:
    explicit Lock(URLProtocolClient& client) : client_(client) {}
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    void lock() {
      mutex_.lock();
      ++depth_;
    }
    bool try_lock() {
      if (!mutex_.try_lock()) return false;
      ++depth_;
      return true;
    }
    void unlock() {
      if (--depth_ == 0) client_.outermostHoldEnds();
      mutex_.unlock();
    }

   private:
    URLProtocolClient& client_;
    std::recursive_mutex mutex_;
    int depth_ = 0;  // changed only by the holder
  };

  URLProtocolClient() : lock_(*this) {}
  URLProtocolClient(const URLProtocolClient&) = delete;
  URLProtocolClient& operator=(const URLProtocolClient&) = delete;
  virtual ~URLProtocolClient() = default;
  virtual void didReceiveResponse(URLProtocol& protocol, const Ref<URLResponse>& response,
                                  URLCacheStoragePolicy policy) = 0;
  virtual void didLoadData(URLProtocol& protocol, const Ref<ns::Data>& data) = 0;
  virtual void didFinishLoading(URLProtocol& protocol) = 0;
  virtual void didFailWithError(URLProtocol& protocol, const Ref<ns::Error>& error) = 0;

  Lock& lock() { return lock_; }

 protected:
  // Called with the lock held when its outermost hold is about to end.
  virtual void outermostHoldEnds() {}

 private:
  Lock lock_;
};

class URLProtocol : public rt::Object {
  RT_CLASS_NAMED(URLProtocol, "NSURLProtocol", rt::Object)
 public:
  URLProtocol() = default;

  // initWithRequest:cachedResponse:client: -- records the three; subclasses
  // that prepare more call this first.
  virtual void initWithRequest(Ref<URLRequest> request, Ref<CachedURLResponse> cachedResponse,
                               std::shared_ptr<URLProtocolClient> client);
  const Ref<URLRequest>& request() const { return request_; }
  const Ref<CachedURLResponse>& cachedResponse() const { return cachedResponse_; }
  const std::shared_ptr<URLProtocolClient>& client() const { return client_; }

  virtual void startLoading() {}
  virtual void stopLoading() {}

  // The class operations' defaults: takes nothing, the request unchanged,
  // equivalent when the URLs are equal.
  static bool canInitWithRequest(const Ref<URLRequest>& request);
  static Ref<URLRequest> canonicalRequestForRequest(const Ref<URLRequest>& request);
  static bool requestIsCacheEquivalent(const Ref<URLRequest>& a, const Ref<URLRequest>& b);

  // A protocol class as the registry keeps it.
  struct ClassInfo {
    std::string name;
    std::function<bool(const Ref<URLRequest>&)> canInit;
    std::function<Ref<URLRequest>(const Ref<URLRequest>&)> canonical;
    std::function<bool(const Ref<URLRequest>&, const Ref<URLRequest>&)> cacheEquivalent;
    std::function<Ref<URLProtocol>()> make;

    template <class P>
    static ClassInfo of() {
      static_assert(std::is_base_of_v<URLProtocol, P>);
      return ClassInfo{P::kClassName, &P::canInitWithRequest, &P::canonicalRequestForRequest,
                       &P::requestIsCacheEquivalent, [] { return Ref<URLProtocol>(std::make_shared<P>()); }};
    }
  };

  // registerClass: -- puts the class in front of the registry (a class
  // registered before moves to the front). Answers true.
  template <class P>
  static bool registerClass() {
    return registerClassInfo(ClassInfo::of<P>());
  }
  template <class P>
  static void unregisterClass() {
    unregisterClassNamed(P::kClassName);
  }
  static bool registerClassInfo(ClassInfo info);
  static void unregisterClassNamed(const std::string& name);
  // The registered classes, newest first.
  static std::vector<ClassInfo> registeredClasses();
  // The first registered class (newest first) that takes the request.
  static std::optional<ClassInfo> registeredClassForRequest(const Ref<URLRequest>& request);

 private:
  Ref<URLRequest> request_;
  Ref<CachedURLResponse> cachedResponse_;
  std::shared_ptr<URLProtocolClient> client_;
};

}  // namespace net
