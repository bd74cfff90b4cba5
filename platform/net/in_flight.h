// The bound on the response-body bytes that all loads of the process hold at
// once while their bodies arrive. The URL-loading system's loader counts
// here for every load it carries (pages, resources, XMLHttpRequest,
// downloads and the HTTP client's API calls), so that many large answers at
// once cannot take the process's memory. Each body keeps its own limit as
// well (64 MiB, the API calls' 16 MiB).
//
// The bound is the setting "net.maxBodyBytesInFlight" in bytes (256 MiB by
// default; 0 or less: no bound), read when a load's share is made. A load
// whose next bytes would pass it fails as one whose body is over its own
// limit does, and gives its share back at once. Thread-safe.
#pragma once

#include <cstddef>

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
  // Gives back every byte this body counted.
  void release();
  size_t bytes() const { return held_; }

  // The bytes that all loads hold now.
  static size_t total();

 private:
  size_t bound_;  // 0: none
  size_t held_ = 0;
};

}  // namespace net
