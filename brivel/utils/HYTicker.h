// A ticker on the main run loop that calls each observing object at the
// object's own interval, and the per-object tick state (interval and last
// tick, kept as associated values on the object).
//
// Threads: the ticker, its list and every tick call belong to the main
// thread; addReceive/removeReceive and observeTick/unobserveTick are called
// there (the list has no lock).
#pragma once

#include <optional>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/runtime/runtime.h"

class HYTicker : public rt::Object {
  RT_CLASS(HYTicker, rt::Object)
 public:
  static constexpr uint64_t kIntervalMs = 100;

  // The shared ticker, created once on first use and kept until the process
  // ends. Creating it also registers the tick operations on the root class.
  static rt::Ref<HYTicker> sharedInstance();

  HYTicker() = default;
  ~HYTicker() override;  // stops the timer and empties the list

  // Appends the object (at most once, kept alive while listed) and starts the
  // timer when none runs: first firing at once, then every 0.1 s, in the
  // common modes so it also fires while the user scrolls.
  void addReceive(const rt::Id& object);
  // Removes the object; the timer stops when the list becomes empty.
  void removeReceive(const rt::Id& object);
  // One tick: each listed object whose interval has passed since its last
  // tick gets "handleTickWithNumber:" (queued to the main thread) with the
  // elapsed seconds, and its last tick becomes now.
  void performTick();
  // The running timer, absent while nobody observes.
  std::optional<dispatch::RunLoop::TimerId> timer() const { return m_timer; }
  const std::vector<rt::Id>& receives() const { return m_receives; }

  // Registers the default (no-op) "handleTick:" and "handleTickWithNumber:"
  // on the root class, so that every object answers them and observing
  // classes override "handleTick:". Part of the boot sequence; safe to call
  // more than once.
  static void registerCategory();

 private:
  std::vector<rt::Id> m_receives;
  std::optional<dispatch::RunLoop::TimerId> m_timer;
};

// The tick operations of every object.
namespace NSObject_HYTicker {

inline constexpr const char kIntervalKey[] = "com.tamlor.HYTicker.Interval";
inline constexpr const char kLastTickKey[] = "com.tamlor.HYTicker.LastTick";

// Seconds; 0 when never set.
void setTickerInterval(const rt::Id& object, double seconds);
double getTickerInterval(const rt::Id& object);
// Seconds since the reference date; 0 when never set.
void setLastTick(const rt::Id& object, double seconds);
double getLastTick(const rt::Id& object);
// Last tick = now, then joins the shared ticker.
void observeTick(const rt::Id& object);
void unobserveTick(const rt::Id& object);
// Send "handleTick:" / "handleTickWithNumber:" to the object.
void handleTick(const rt::Id& object, double elapsed);
void handleTickWithNumber(const rt::Id& object, const rt::Id& number);

}  // namespace NSObject_HYTicker
