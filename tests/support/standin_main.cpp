// zolvan_standin: runs the loopback stand-in of the web-app host and the API
// until interrupted, printing the settings the app needs to reach it and one
// line per request received (method and target only).
//
//   zolvan_standin [--http-port N] [--https-port M] [--ca-out FILE] [--resources DIR]
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "tests/support/standin.h"

namespace {

int usage(const char* program) {
  std::fprintf(stderr, "usage: %s [--http-port N] [--https-port M] [--ca-out FILE] [--resources DIR]\n", program);
  return 2;
}

bool parsePort(const char* text, int& port) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (!end || *end || v < 0 || v > 65535) return false;
  port = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  support::StandIn::Options options;
  options.httpPort = 8080;
  options.httpsPort = 8443;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return usage(argv[0]);
    const char* value = argv[++i];
    if (arg == "--http-port") {
      if (!parsePort(value, options.httpPort)) return usage(argv[0]);
    } else if (arg == "--https-port") {
      if (!parsePort(value, options.httpsPort)) return usage(argv[0]);
    } else if (arg == "--ca-out") {
      options.caOut = value;
    } else if (arg == "--resources") {
      options.resourcesDirectory = value;
    } else {
      return usage(argv[0]);
    }
  }

  // The servers' threads inherit the blocked signals; only sigwait sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    support::StandIn standIn(options);
    standIn.onRequest([](const support::ReceivedRequest& r) {
      std::printf("request %s %s %s\n", r.scheme.c_str(), r.method.c_str(), r.target.c_str());
      std::fflush(stdout);
    });
    std::string ca = options.caOut.empty() ? standIn.caFile() : options.caOut;
    std::printf("http-port %d\nhttps-port %d\nca-file %s\n", standIn.httpPort(), standIn.httpsPort(), ca.c_str());
    std::printf("webapp.host %s\napi.base %s\n", standIn.webAppHost().c_str(), standIn.apiBase().c_str());
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zolvan_standin: %s\n", e.what());
    return 1;
  }
  return 0;
}
