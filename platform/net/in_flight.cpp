/*
 * Keeps process-wide atomic counters of response-body bytes: gTotal for everything counted, and
 * gHeldPastLoads for the part whose loads have finished. An InFlightBody adds to them as its body
 * grows, moves its bytes past the load with handOn, and gives them back in release.
 * dataCountedWith ties a share's life to a Data's deleter, so the bytes stay counted until the
 * data dies or takeShareOf removes the share.
 */
#include "platform/net/in_flight.h"

#include <atomic>
#include <cstdint>

#include "platform/foundation/settings.h"

namespace net {

namespace {

std::atomic<size_t> gTotal{0};
std::atomic<size_t> gHeldPastLoads{0};
std::atomic<void (*)()> gReleaseObserver{nullptr};

size_t boundFromSettings() {
  double bound = ns::Settings::shared().number(kMaxBodyBytesInFlightSetting,
                                               static_cast<double>(kDefaultMaxBodyBytesInFlight));
  // A value below 1, NaN included, means no bound (0). Values at or above 9e18 become SIZE_MAX so
  // the cast stays in range.
  if (!(bound >= 1)) return 0;
  if (bound >= 9e18) return SIZE_MAX;
  return static_cast<size_t>(bound);
}

// The deleter of a counted body's data: the share goes with the data.
struct CountedDataDeleter {
  std::shared_ptr<InFlightBody> share;
  void operator()(ns::Data* data) const { delete data; }
};

}  // namespace

InFlightBody::InFlightBody() : bound_(boundFromSettings()) {}

bool InFlightBody::add(size_t n) {
  if (n == 0) return true;
  size_t now = gTotal.load(std::memory_order_relaxed);
  do {
    // n > bound_ is tested first so that bound_ - n cannot underflow. For example, with bound 100,
    // total 90 and n 20, 90 > 80 refuses. A failed exchange reloads now and checks again.
    if (bound_ && (n > bound_ || now > bound_ - n)) return false;
  } while (!gTotal.compare_exchange_weak(now, now + n, std::memory_order_relaxed));
  held_ += n;
  return true;
}

void InFlightBody::addHeld(size_t n) {
  if (n == 0) return;
  if (!pastLoad_) {
    // A reader's share is held past the loads from its first bytes on.
    gHeldPastLoads.fetch_add(held_, std::memory_order_relaxed);
    pastLoad_ = true;
  }
  gTotal.fetch_add(n, std::memory_order_relaxed);
  gHeldPastLoads.fetch_add(n, std::memory_order_relaxed);
  held_ += n;
}

void InFlightBody::release() {
  if (held_ == 0) return;
  size_t n = held_;
  held_ = 0;
  if (pastLoad_) gHeldPastLoads.fetch_sub(n, std::memory_order_relaxed);
  gTotal.fetch_sub(n, std::memory_order_relaxed);
  if (pastLoad_) {
    // The observer runs only when bytes held past the loads are given back, not for bytes freed
    // during a load.
    if (auto observer = gReleaseObserver.load(std::memory_order_acquire)) observer();
  }
}

std::shared_ptr<InFlightBody> InFlightBody::handOn() {
  auto next = std::make_shared<InFlightBody>();
  next->pastLoad_ = true;
  next->held_ = held_;
  // A share already past its load is counted in gHeldPastLoads, so only the first hand-on moves
  // bytes there. gTotal is unchanged either way.
  if (!pastLoad_) gHeldPastLoads.fetch_add(held_, std::memory_order_relaxed);
  held_ = 0;
  return next;
}

size_t InFlightBody::total() { return gTotal.load(std::memory_order_relaxed); }

size_t InFlightBody::heldPastLoads() { return gHeldPastLoads.load(std::memory_order_relaxed); }

bool InFlightBody::isFull() {
  size_t bound = boundFromSettings();
  return bound != 0 && total() >= bound;
}

void InFlightBody::setReleaseObserver(void (*observer)()) { gReleaseObserver.store(observer, std::memory_order_release); }

rt::Ref<ns::Data> dataCountedWith(std::vector<uint8_t> bytes, std::shared_ptr<InFlightBody> share) {
  // An absent or empty share is not attached, and the data is plain.
  if (!share || share->bytes() == 0) return ns::Data::make(std::move(bytes));
  return rt::Ref<ns::Data>(new ns::Data(std::move(bytes)), CountedDataDeleter{std::move(share)});
}

std::shared_ptr<InFlightBody> takeShareOf(const rt::Ref<ns::Data>& data) {
  auto* deleter = data ? std::get_deleter<CountedDataDeleter>(data) : nullptr;
  if (!deleter) return nullptr;
  // Moving the share out leaves the data counting nothing. Its bytes stay counted until the caller
  // releases or drops the share.
  return std::move(deleter->share);
}

}  // namespace net
