// A virtual display (Xvfb) for the test programs that drive the WebKit
// engine: started once per process on a display number Xvfb picks itself,
// exported as DISPLAY (child processes inherit it), and ended and reaped
// when the process exits.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace support {

class VirtualDisplay {
 public:
  // Answers "" when a display is up, else the reason.
  static std::string ensure() {
    static std::string failure = start();
    return failure;
  }

 private:
  static pid_t& pid() {
    static pid_t p = -1;
    return p;
  }
  // Asks Xvfb to end, and ends it if it has not within ten seconds: the
  // test program's exit never waits on it for longer.
  static void stop() {
    if (pid() <= 0) return;
    ::kill(pid(), SIGTERM);
    bool reaped = false;
    for (int i = 0; i < 1000 && !reaped; ++i) {
      reaped = ::waitpid(pid(), nullptr, WNOHANG) != 0;
      if (!reaped) ::usleep(10000);
    }
    if (!reaped) {
      ::kill(pid(), SIGKILL);
      ::waitpid(pid(), nullptr, 0);
    }
    pid() = -1;
  }
  static std::string start() {
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe for Xvfb";
    pid_t child = ::fork();
    if (child < 0) return "cannot fork Xvfb";
    if (child == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives the test program
      ::close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    pid() = child;
    std::atexit(stop);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) {
      stop();
      return "Xvfb did not start (is the xvfb package installed?)";
    }
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    return "";
  }
};

}  // namespace support
