#include "platform/dispatch/stop_signals.h"

#include <errno.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/dispatch/dispatch.h"

namespace dispatch {

namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Ends the process as the signal's default action would: what the main
// thread holds (locks, half-written buffers) is not touched.
[[noreturn]] void endBy(int sig, const std::string& line) {
  ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(sig, &action, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);  // not reached: the default action of both signals ends the process
}

}  // namespace

void blockStopSignals() {
  sigset_t set = stopSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void watchStopSignals(std::function<void()> askToStop, std::chrono::milliseconds grace) {
  std::thread([askToStop = std::move(askToStop), grace] {
    sigset_t set = stopSignals();
    // The watcher itself must not be where the signal is delivered by default.
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    int sig = 0;
    while (::sigwait(&set, &sig) != 0) {
    }
    RunLoop::main().post(askToStop);
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(grace);
    timespec wait{static_cast<time_t>(seconds.count()),
                  static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(grace - seconds).count())};
    const std::string name = sig == SIGINT ? "SIGINT" : "SIGTERM";
    const std::string program = program_invocation_short_name;
    for (;;) {
      siginfo_t info{};
      int again = ::sigtimedwait(&set, &info, &wait);
      if (again > 0) {
        endBy(again, program + ": " + name + " again: ending at once\n");
      }
      if (again < 0 && errno == EINTR) continue;  // the rest of the wait is lost; good enough
      endBy(sig, program + ": no answer to " + name + " within " + std::to_string(grace.count()) +
                     " ms: ending without the main thread\n");
    }
  }).detach();
}

}  // namespace dispatch
