// The bound on the response-body bytes that all loads of the process hold at
// once while their bodies arrive, and that their readers hold until they are
// done with them. The URL-loading system's loader counts here for every load
// it carries (pages, resources, XMLHttpRequest, downloads and the HTTP
// client's API calls), so that many large answers at once cannot take the
// process's memory. Each body keeps its own limit as well (64 MiB, the API
// calls' 16 MiB).
//
// A finished body keeps its share while its data waits for its reader (the
// loader hands the share on with the data, and the URL-loading system gives
// it back once the reader has been handed the data); a reader that keeps the
// body, or makes copies of it (the native XMLHttpRequest decoding it and
// handing it to its page), takes the share over and counts its copies too.
//
// The bound is the setting "net.maxBodyBytesInFlight" in bytes (256 MiB by
// default; 0 or less: no bound), read when a load's share is made. A load
// whose next bytes would pass it waits while bytes held past the loads fill
// the bound (they go without the loader's help), and otherwise fails as one
// whose body is over its own limit does, giving its share back at once.
// Thread-safe.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/foundation/value.h"

namespace net {

inline constexpr const char* kMaxBodyBytesInFlightSetting = "net.maxBodyBytesInFlight";
inline constexpr size_t kDefaultMaxBodyBytesInFlight = size_t{256} << 20;

// One load's share of the bytes in flight: it grows as the load's body
// arrives and is given back once the body has left the load (or the load
// ended without it). A share belongs to one thread at a time.
class InFlightBody {
 public:
  InFlightBody();
  ~InFlightBody() { release(); }
  InFlightBody(const InFlightBody&) = delete;
  InFlightBody& operator=(const InFlightBody&) = delete;

  // Counts `n` more bytes of this body; false, counting nothing, when the
  // bytes of all loads would pass the bound.
  bool add(size_t n);
  // Counts `n` bytes that exist already past the loads (copies a reader
  // makes), whatever the bound: while they are counted, loads wait for them.
  void addHeld(size_t n);
  // Gives back every byte this body counted.
  void release();
  size_t bytes() const { return held_; }

  // A share holding this one's bytes past the load (the body's data on its
  // way to its reader); this one is left empty.
  std::shared_ptr<InFlightBody> handOn();

  // The bytes that all loads and readers hold now.
  static size_t total();
  // The part of them held past the loads.
  static size_t heldPastLoads();
  // Whether the bound is in use in full: new loads that can wait
  // (XMLHttpRequest's) are better started later.
  static bool isFull();
  // Called, on the thread that gives them back, whenever bytes held past the
  // loads go (the loader wakes its waiting loads). One observer.
  static void setReleaseObserver(void (*observer)());

 private:
  size_t bound_;  // 0: none
  size_t held_ = 0;
  bool pastLoad_ = false;
};

// A body's data that keeps `share` counted for as long as the data lives,
// or until takeShareOf() takes it.
rt::Ref<ns::Data> dataCountedWith(std::vector<uint8_t> bytes, std::shared_ptr<InFlightBody> share);
// The share that a body's data carries (nullptr when none is left): the
// caller holds it now, and the data counts nothing more.
std::shared_ptr<InFlightBody> takeShareOf(const rt::Ref<ns::Data>& data);

}  // namespace net
