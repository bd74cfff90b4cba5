#include "platform/dispatch/stop_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "platform/dispatch/dispatch.h"

namespace dispatch {

namespace {

// The thread that takes the signals: the main thread until the watcher runs.
std::atomic<pthread_t> gTaker{};

// In a thread that a library started before main, with the signals
// unblocked: handed on to the taker, where they are blocked and wait.
void handOn(int sig) { ::pthread_kill(gTaker.load(), sig); }

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Writes the line to standard error without ever waiting for it: a pipe
// that nobody reads or a terminal stopped by its user must not keep the
// process from ending (the main thread may be blocked on the same output
// already, in the logger's write). Standard error's own open file
// description stays as it is, since the logger blocks on it: a pipe or a
// terminal is opened again, non-blocking, and the line is dropped when it
// does not fit at once. A file takes it at once anyway.
void writeWithoutWaiting(const std::string& line) {
  struct stat st {};
  if (::fstat(STDERR_FILENO, &st) != 0) return;
  ssize_t ignored = 0;
  if (S_ISREG(st.st_mode)) {
    ignored = ::write(STDERR_FILENO, line.data(), line.size());
  } else if (S_ISSOCK(st.st_mode)) {
    ignored = ::send(STDERR_FILENO, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  } else {
    int fd = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    ignored = ::write(fd, line.data(), line.size());
    ::close(fd);
  }
  (void)ignored;
}

// Ends the process as the signal's default action would: what the main
// thread holds (locks, half-written buffers) is not touched.
[[noreturn]] void endBy(int sig, const std::string& line) {
  writeWithoutWaiting(line);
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
  gTaker.store(::pthread_self());
  struct sigaction forward {};
  forward.sa_handler = handOn;
  sigemptyset(&forward.sa_mask);
  ::sigaction(SIGINT, &forward, nullptr);
  ::sigaction(SIGTERM, &forward, nullptr);
}

void watchStopSignals(std::function<void()> askToStop, std::chrono::milliseconds grace) {
  std::promise<void> taking;
  std::thread([askToStop = std::move(askToStop), grace, &taking] {
    sigset_t set = stopSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    gTaker.store(::pthread_self());
    taking.set_value();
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
  taking.get_future().wait();
  // A signal handed on to this thread before the watcher took over waits
  // here: it goes on to the watcher.
  sigset_t set = stopSignals();
  timespec now{0, 0};
  for (int sig; (sig = ::sigtimedwait(&set, nullptr, &now)) > 0;) ::pthread_kill(gTaker.load(), sig);
}

}  // namespace dispatch
