// zolvan_app: the customer app, headless, on the main run loop.
//
// SIGINT and SIGTERM are watched first, so that nothing in the start-up can
// make the app deaf to them. Then what the person named on the command line
// is checked (the home, the settings file, the events source, which is
// opened once, there, for the event channel, the CA file): one that cannot
// be used stops the start with exit status 2 and one line. The settings the
// command line gives are applied (an api.base that is not https, or a web-app scheme
// that is neither http nor https, stops the start too; a settings key that
// names no setting and a token bound for a plain http page elsewhere than on
// loopback get a warning), the container boots, the trace and the event
// channel are set up (a first page that fails to load is said on standard
// error),
// and the platform's application main function runs the app (AppDelegate,
// with the main interface description) until it is told to quit or receives
// SIGINT or SIGTERM (then within kStopGraceSeconds, whatever holds the main
// thread). A run driven by events exits 1 when an event failed.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/startup/AppCommandLine.h"
#include "app/startup/AppDelegate.h"
#include "app/startup/AppTrace.h"
#include "app/startup/EventChannel.h"
#include "app/startup/MainInterface.h"
#include "app/startup/StartupCheck.h"
#include "brivel/boot/HYBoot.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/stop_signals.h"
#include "platform/foundation/settings.h"
#include "platform/foundation/trace.h"
#include "platform/net/cookies.h"
#include "platform/ui/application.h"
#include "platform/web/web_view.h"
#include "app/startup/ViewController.h"
#if defined(ZOLVAN_HAVE_WEBKIT)
#include "platform/web/webkit/webkit_engine.h"
#endif

namespace {

// How long the exit waits for the tasks that the queues' threads are running.
constexpr std::chrono::seconds kExitWorkBound{2};

// The page engine named by --engine or the setting web.engine: WebKit (the
// default) or the headless Duktape engine. Answers why it cannot run.
std::optional<std::string> chooseEngine(const std::string& engine) {
  if (engine == "duktape") return std::nullopt;  // the web view's own default
  if (engine != "webkit") return "web.engine must be webkit or duktape, not " + engine;
#if defined(ZOLVAN_HAVE_WEBKIT)
  if (auto why = web::WebKitEngine::initialize()) return why;
  web::WebView::setDefaultEngineFactory(web::WebKitEngine::factory());
  return std::nullopt;
#else
  return std::string("this build has no WebKit engine (choose --engine duktape)");
#endif
}

// Saves what the main web view shows once its first page has loaded.
void snapshotFirstPage(std::string path) {
  auto timer = std::make_shared<dispatch::RunLoop::TimerId>(0);
  *timer = dispatch::RunLoop::main().addTimer(50, 50, [timer, path] {
    rt::Ref<AppDelegate> delegate = AppDelegate::shared();
    rt::Ref<ViewController> controller = delegate ? delegate->mainViewController() : nullptr;
    rt::Ref<HYWebView> webView = controller ? controller->m_webView() : nullptr;
    if (!webView || webView->documentNumber() == 0 || webView->isLoading()) return;
    dispatch::RunLoop::main().cancelTimer(*timer);
    std::string error;
    if (webView->engine().savePNG(path, &error)) {
      ns::Trace::emit("snapshot", path);
    } else {
      std::fprintf(stderr, "zolvan_app: no snapshot: %s\n", error.c_str());
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  auto parsed = AppCommandLine::parse(std::vector<std::string>(argv + 1, argv + argc));
  if (auto* reason = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr, "zolvan_app: %s\n%s", reason->c_str(), AppCommandLine::kUsage);
    return 2;
  }
  const AppCommandLine& options = std::get<AppCommandLine>(parsed);
  if (options.help) {
    std::fputs(AppCommandLine::kHelp, stdout);
    return 0;
  }
  if (options.version) {
    std::printf("%s\n", AppCommandLine::versionLine().c_str());
    return 0;
  }
  auto refuse = [](const std::string& why) {
    std::fprintf(stderr, "zolvan_app: %s\n", why.c_str());
    return 2;
  };

  // SIGINT and SIGTERM end the app through the run loop, taken by a thread of
  // their own (stop_signals.h): blocked before any thread of ours starts, and
  // handed on to that thread from threads that libraries started before main
  // with them unblocked (the WebKit engine's libraries do). The watcher
  // starts at once, before anything is opened: whatever holds the start-up,
  // the app ends within the grace after the signal (asked first, which the
  // main run loop answers once it runs, then without its answer).
  dispatch::blockStopSignals();
  dispatch::watchStopSignals([] { ui::Application::shared()->terminate(); },
                             std::chrono::seconds(AppCommandLine::kStopGraceSeconds));
  signal(SIGPIPE, SIG_IGN);
  // However main returns, the queues' threads end their tasks and start no
  // more before the exit handlers tear down the libraries those tasks use
  // (an API answer parsed while the JSON library's objects were destroyed
  // ended the process with "pure virtual method called").
  struct EndQueueWork {
    ~EndQueueWork() { dispatch::endQueueWorkForExit(kExitWorkBound); }
  } endQueueWork;

  if (options.home) setenv("ZOLVAN_HOME", options.home->c_str(), 1);
  // What the person named must be usable before anything else runs.
  if (auto why = startup_check::home()) return refuse(*why);
  // Cookies with an expiry outlive the run, in the home's Library/Cookies.
  net::HTTPCookieStorage::keepSharedCookiesInHome();
  if (auto why = startup_check::settingsFile(options.settingsFile)) return refuse(*why);
  // Opened once, here, and read by the event channel (a FIFO is never opened
  // twice: what a writer sent in between would be lost).
  int eventsFd = -1;
  if (options.events)
    if (auto why = startup_check::eventsSource(*options.events, &eventsFd)) return refuse(*why);
  if (options.caFile)
    if (auto why = startup_check::certificateFile(*options.caFile)) return refuse(*why);

  ns::Settings& settings = ns::Settings::shared();
  if (options.webappHost) settings.setCommandLineValue("webapp.host", *options.webappHost);
  if (options.apiBase) settings.setCommandLineValue("api.base", *options.apiBase);
  if (options.caFile) settings.setCommandLineValue("api.caFile", *options.caFile);
  if (auto why = startup_check::apiBase()) return refuse(*why);
  if (auto why = startup_check::webAppScheme()) return refuse(*why);
  if (options.engine) settings.setCommandLineValue("web.engine", *options.engine);
  if (auto why = chooseEngine(settings.text("web.engine"))) return refuse(*why);
  // The headless engine draws nothing to save.
  if (options.snapshot && settings.text("web.engine") == "duktape")
    return refuse("--snapshot needs the webkit engine; the page engine is duktape");
  for (const std::string& warning : startup_check::warnings()) std::fprintf(stderr, "zolvan_app: %s\n", warning.c_str());

  HYBoot();

  std::shared_ptr<EventChannel> channel;
  if (options.events) {
    EventChannel::Options channelOptions;
    channelOptions.printTrace = options.trace;
    channel = EventChannel::make(channelOptions);
  }
  if (options.traceTime) ns::Trace::setTimeStamps(true);
  app_trace::install(options.trace, channel ? channel->traceKeeper() : nullptr);

  installMainInterface();

  if (channel) {
    std::string error;
    if (!channel->startReading(eventsFd, *options.events != "-", &error)) return refuse(error);
  }

  if (options.snapshot) snapshotFirstPage(*options.snapshot);

  int status = ui::ApplicationMain(argc, argv, std::nullopt, AppDelegate::kClassName, options.launchOptions());

  if (channel) {
    channel->stop();
    // A run whose events did not all go through is a failed run.
    if (status == 0 && channel->failures() > 0) status = 1;
  }
  std::fflush(stdout);
  return status;
}
