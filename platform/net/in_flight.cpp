#include "platform/net/in_flight.h"

#include <atomic>
#include <cstdint>

#include "platform/foundation/settings.h"

namespace net {

namespace {

std::atomic<size_t> gTotal{0};

size_t boundFromSettings() {
  double bound = ns::Settings::shared().number(kMaxBodyBytesInFlightSetting,
                                               static_cast<double>(kDefaultMaxBodyBytesInFlight));
  if (!(bound >= 1)) return 0;
  if (bound >= 9e18) return SIZE_MAX;
  return static_cast<size_t>(bound);
}

}  // namespace

InFlightBody::InFlightBody() : bound_(boundFromSettings()) {}

bool InFlightBody::add(size_t n) {
  if (n == 0) return true;
  size_t now = gTotal.load(std::memory_order_relaxed);
  do {
    if (bound_ && (n > bound_ || now > bound_ - n)) return false;
  } while (!gTotal.compare_exchange_weak(now, now + n, std::memory_order_relaxed));
  held_ += n;
  return true;
}

void InFlightBody::release() {
  if (held_ == 0) return;
  gTotal.fetch_sub(held_, std::memory_order_relaxed);
  held_ = 0;
}

size_t InFlightBody::total() { return gTotal.load(std::memory_order_relaxed); }

}  // namespace net
