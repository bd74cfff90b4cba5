// zolvan_standin: runs the loopback stand-in of the web-app host and the API
// until interrupted, printing the settings the app needs to reach it and one
// line per request received (method and target only). kHelp says what each
// option does.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "tests/support/standin.h"

namespace {

// Printed alone after an error message, and ahead of kHelp for --help.
constexpr const char* kUsage =
    "usage: zolvan_standin [--http-port N] [--https-port M] [--webapp-tls] [--ca-out FILE]\n"
    "                      [--resources DIR] [--help]\n";
constexpr const char* kHelp =
    "Serves, on 127.0.0.1 only, a stand-in of the platform's two servers for\n"
    "zolvan_app: the web-app host (a demo web application) and the API (canned\n"
    "answers over HTTPS, with a certificate made at start by a new CA). It runs\n"
    "until SIGINT or SIGTERM.\n"
    "\n"
    "  --http-port N    the web app's port (default 8080; 0: any free port)\n"
    "  --https-port M   the API's port (default 8443; 0: any free port)\n"
    "  --webapp-tls     serve the web app over HTTPS too, with the API's\n"
    "                   certificate (for the app's webapp.scheme https)\n"
    "  --ca-out FILE    also write the CA's certificate (PEM) to FILE, for the\n"
    "                   app's --ca-file\n"
    "  --resources DIR  where brivel.js is read from (default: the app's\n"
    "                   resources)\n"
    "  --help, -h       print this help and exit\n"
    "\n"
    "Once listening it prints the values the app needs, one per line:\n"
    "  http-port N, https-port M, ca-file FILE, webapp.host 127.0.0.1:N,\n"
    "  webapp.scheme http|https, api.base https://127.0.0.1:M\n"
    "and then \"request <scheme> <method> <target>\" for every request received.\n"
    "Exit status: 0 after a signal; 1 when a port cannot be had; 2 for a bad option.\n";

// Writes the reason and the usage to stderr and returns 2. main returns that value at once, so a
// bad option ends the program before any server starts.
int usage(const std::string& why) {
  std::fprintf(stderr, "zolvan_standin: %s\n%s", why.c_str(), kUsage);
  return 2;
}

// Base-10 strtol. It refuses empty text, trailing characters ("80x"), negatives and anything above
// 65535, and leaves `port` untouched when it refuses. For example, "8443" gives 8443, "70000" is
// refused, and "0" is accepted, meaning any free port.
bool parsePort(const char* text, int& port) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (!*text || !end || *end || v < 0 || v > 65535) return false;
  port = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  support::StandIn::Options options;
  // These fixed defaults replace Options' 0. Without a port option the program listens on 8080 and
  // 8443, not on free ports.
  options.httpPort = 8080;
  options.httpsPort = 8443;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::fputs("\n", stdout);
      std::fputs(kHelp, stdout);
      return 0;
    }
    // The only option without a value, so it is handled before the value check below.
    if (arg == "--webapp-tls") {
      options.webAppOverTls = true;
      continue;
    }
    // Each remaining known option takes the next argument as its value.
    if (arg != "--http-port" && arg != "--https-port" && arg != "--ca-out" && arg != "--resources")
      return usage("unknown option " + arg);
    // A value-taking option given last, with nothing after it.
    if (i + 1 >= argc) return usage(arg + " needs a value");
    const char* value = argv[++i];
    if (arg == "--http-port") {
      if (!parsePort(value, options.httpPort)) return usage(arg + " takes a port from 0 to 65535");
    } else if (arg == "--https-port") {
      if (!parsePort(value, options.httpsPort)) return usage(arg + " takes a port from 0 to 65535");
    } else if (arg == "--ca-out") {
      options.caOut = value;
    } else {
      options.resourcesDirectory = value;
    }
  }

  // The servers' threads inherit the blocked signals; only sigwait sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // This must come before StandIn is built, since its server threads take their signal mask from
  // this thread when they start.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    support::StandIn standIn(options);
    // This runs on a server thread. The flush makes each request line appear at once, even when
    // stdout is a pipe.
    standIn.onRequest([](const support::ReceivedRequest& r) {
      std::printf("request %s %s %s\n", r.scheme.c_str(), r.method.c_str(), r.target.c_str());
      std::fflush(stdout);
    });
    std::string ca = options.caOut.empty() ? standIn.caFile() : options.caOut;
    std::printf("http-port %d\nhttps-port %d\nca-file %s\n", standIn.httpPort(), standIn.httpsPort(), ca.c_str());
    std::printf("webapp.host %s\nwebapp.scheme %s\napi.base %s\n", standIn.webAppHost().c_str(),
                standIn.webAppScheme().c_str(), standIn.apiBase().c_str());
    std::fflush(stdout);
    int received = 0;
    // Blocks until SIGINT or SIGTERM. Leaving the try block then destroys standIn, which stops
    // both servers before main returns 0.
    sigwait(&signals, &received);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zolvan_standin: %s\n", e.what());
    return 1;
  }
  return 0;
}
