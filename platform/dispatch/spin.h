// Bounded spinning before a thread parks.
//
// A hand-off between threads costs a kernel wake-up when the receiver
// sleeps, and on a busy machine the woken thread may wait for a processor
// besides. A thread that has just finished work and expects more soon (a
// worker between tasks, a run loop waiting for an answer it asked for)
// therefore watches for it for a few tens of microseconds before it sleeps;
// a sender that sees it watching sets a flag instead of waking it. The spin
// pauses the processor first and then yields it, so that on a machine with
// more runnable threads than processors the spinner gives way to the thread
// it waits for.
#pragma once

#include <sched.h>

#include <chrono>

namespace dispatch::detail {

// How long a thread watches for new work before it parks.
inline constexpr std::chrono::microseconds kSpinBeforeParking{50};

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Spins until `ready()` holds or `budget` has passed; answers whether it
// holds.
template <class Ready>
bool spinUntil(Ready&& ready, std::chrono::nanoseconds budget) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto pausing = std::min<std::chrono::nanoseconds>(budget, std::chrono::microseconds(5));
  for (unsigned i = 0;; ++i) {
    if (ready()) return true;
    if ((i & 15) == 0) {
      auto spent = Clock::now() - start;
      if (spent >= budget) return ready();
      if (spent >= pausing) {
        sched_yield();
        continue;
      }
    }
    cpuRelax();
  }
}

}  // namespace dispatch::detail
