/*
 * Keeps the process-wide list of registered protocol classes and supplies the base protocol
 * operations. The list sits behind one mutex with the newest class in front. Lookups walk a copy
 * of the list and ask each class's canInit in turn.
 */
#include "platform/net/url_protocol.h"

#include <algorithm>

namespace net {

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<URLProtocol::ClassInfo> classes;  // newest first
};

Registry& registry() {
  // Never deleted, so no static destructor runs on the registry at process end.
  static auto* r = new Registry;  // lives for the process
  return *r;
}

}  // namespace

void URLProtocol::initWithRequest(Ref<URLRequest> request, Ref<CachedURLResponse> cachedResponse,
                                  std::shared_ptr<URLProtocolClient> client) {
  request_ = std::move(request);
  cachedResponse_ = std::move(cachedResponse);
  client_ = std::move(client);
}

bool URLProtocol::canInitWithRequest(const Ref<URLRequest>&) { return false; }

Ref<URLRequest> URLProtocol::canonicalRequestForRequest(const Ref<URLRequest>& request) { return request; }

bool URLProtocol::requestIsCacheEquivalent(const Ref<URLRequest>& a, const Ref<URLRequest>& b) {
  // A null request equals only another null request, and a null URL equals only another null URL.
  // Otherwise the absolute URL strings decide.
  if (!a || !b) return a == b;
  if (!a->URL() || !b->URL()) return a->URL() == b->URL();
  return a->URL()->absoluteString() == b->URL()->absoluteString();
}

bool URLProtocol::registerClassInfo(ClassInfo info) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // Dropping a same-named entry first keeps each name at most once. Registering A, then B, then A
  // again leaves [A, B].
  std::erase_if(r.classes, [&](const ClassInfo& c) { return c.name == info.name; });
  r.classes.insert(r.classes.begin(), std::move(info));
  return true;
}

void URLProtocol::unregisterClassNamed(const std::string& name) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.classes, [&](const ClassInfo& c) { return c.name == name; });
}

std::vector<URLProtocol::ClassInfo> URLProtocol::registeredClasses() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.classes;
}

std::optional<URLProtocol::ClassInfo> URLProtocol::registeredClassForRequest(const Ref<URLRequest>& request) {
  // Asked outside the registry's lock: a class's test may take locks of its
  // own, and may even register another class.
  for (auto& info : registeredClasses())
    if (info.canInit && info.canInit(request)) return info;
  return std::nullopt;
}

}  // namespace net

RT_DEFINE_CLASS_PLAIN(net::CachedURLResponse)
RT_DEFINE_CLASS_PLAIN(net::URLProtocol)
