// zolvan_app: the customer app, headless, on the main run loop.
//
// The container boots first, then the settings the command line gives are
// applied, the trace and the event channel are set up, and the platform's
// application main function runs the app (AppDelegate, with the main
// interface description) until it is told to quit or receives SIGINT or
// SIGTERM.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/startup/AppCommandLine.h"
#include "app/startup/AppDelegate.h"
#include "app/startup/EventChannel.h"
#include "app/startup/MainInterface.h"
#include "brivel/boot/HYBoot.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/settings.h"
#include "platform/foundation/trace.h"
#include "platform/ui/application.h"

int main(int argc, char** argv) {
  auto parsed = AppCommandLine::parse(std::vector<std::string>(argv + 1, argv + argc));
  if (auto* reason = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr, "zolvan_app: %s\n%s", reason->c_str(), AppCommandLine::kUsage);
    return 2;
  }
  const AppCommandLine& options = std::get<AppCommandLine>(parsed);
  if (options.help) {
    std::fputs(AppCommandLine::kUsage, stdout);
    return 0;
  }

  // SIGINT and SIGTERM end the app through the run loop; blocked before any
  // thread starts, so that only the signal descriptor sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  if (options.home) setenv("ZOLVAN_HOME", options.home->c_str(), 1);

  HYBoot();

  ns::Settings& settings = ns::Settings::shared();
  if (options.settingsFile) settings.useSettingsFile(*options.settingsFile);
  if (options.webappHost) settings.setCommandLineValue("webapp.host", *options.webappHost);
  if (options.apiBase) settings.setCommandLineValue("api.base", *options.apiBase);
  if (options.caFile) settings.setCommandLineValue("api.caFile", *options.caFile);

  std::shared_ptr<EventChannel> channel;
  if (options.events) {
    EventChannel::Options channelOptions;
    channelOptions.printTrace = options.trace;
    channel = EventChannel::make(channelOptions);
    channel->installTraceSink();
  } else if (options.trace) {
    ns::Trace::toStandardOutput();
  }

  installMainInterface();

  if (channel) {
    std::string error;
    if (!channel->startReading(*options.events, &error)) {
      std::fprintf(stderr, "zolvan_app: %s\n", error.c_str());
      return 2;
    }
  }

  int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signalFd >= 0) {
    dispatch::RunLoop::main().addFdSource(signalFd, dispatch::RunLoop::kReadable, [signalFd](unsigned) {
      signalfd_siginfo info;
      while (read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      }
      ui::Application::shared()->terminate();
    });
  }

  int status = ui::ApplicationMain(argc, argv, std::nullopt, AppDelegate::kClassName, options.launchOptions());

  if (channel) channel->stop();
  std::fflush(stdout);
  return status;
}
