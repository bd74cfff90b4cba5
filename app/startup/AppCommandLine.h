// The app binary's command line (kHelp says what each option does). An
// option takes its value as "--opt VALUE" or "--opt=VALUE".
//
// --home sets the app home (ZOLVAN_HOME); --settings names the settings
// file; --webapp-host, --api-base and --ca-file override those settings;
// --events reads the event channel from a file or standard input;
// --launch-notification launches the app from a remote notification, the
// JSON object text of its payload (the person opened it while the app was
// not running); --trace prints the trace on standard output, --trace-time
// with the seconds since the start before each line.
//
// parse() checks the form of each value; whether the files and the home can
// be used is checked when the app starts (StartupCheck.h).
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/foundation/value.h"

struct AppCommandLine {
  std::optional<std::string> home;
  std::optional<std::string> settingsFile;
  std::optional<std::string> webappHost;
  std::optional<std::string> apiBase;
  std::optional<std::string> caFile;
  std::optional<std::string> events;
  std::optional<std::string> engine;
  std::optional<std::string> snapshot;
  // The payload of --launch-notification, parsed.
  rt::Ref<ns::Dictionary> launchNotification;
  bool trace = false;
  bool traceTime = false;  // --trace-time; implies trace
  bool help = false;
  bool version = false;

  // How long the app has to end after SIGINT or SIGTERM before it is ended
  // without its answer (kHelp says it).
  static constexpr int kStopGraceSeconds = 3;

  static constexpr const char* kUsage =
      "usage: zolvan_app [--home DIR] [--settings FILE] [--webapp-host HOST:PORT] [--api-base URL]\n"
      "                  [--ca-file FILE] [--events FILE|-] [--launch-notification JSON] [--trace]\n"
      "                  [--trace-time] [--engine webkit|duktape] [--snapshot FILE.png] [--version|--help]\n";
  static constexpr const char* kHelp =
      "usage: zolvan_app [OPTION]...\n"
      "\n"
      "Runs the Zolvan customer app without a screen: it loads the web app from the\n"
      "web-app host and answers the page's calls into the app. Options take their\n"
      "value as \"--opt VALUE\" or \"--opt=VALUE\".\n"
      "\n"
      "  --home DIR           the app home (default $ZOLVAN_HOME, else\n"
      "                       ~/.local/share/zolvan); made when missing, must be\n"
      "                       writable\n"
      "  --settings FILE      read this settings file (one JSON object, mode 0600)\n"
      "                       instead of settings.json in the home\n"
      "  --webapp-host HOST[:PORT]\n"
      "                       where the web app is served (setting webapp.host)\n"
      "  --api-base URL       the platform API's https root (setting api.base)\n"
      "  --ca-file FILE       a PEM file of the certificates that the API's\n"
      "                       certificate chain may end at (setting api.caFile)\n"
      "  --events FILE|-      drive the app with events, one JSON object per line,\n"
      "                       from a file or standard input (-)\n"
      "  --launch-notification JSON\n"
      "                       start as a person opening this notification payload\n"
      "                       while the app was not running\n"
      "  --trace              print one line per thing a person would notice\n"
      "  --trace-time         --trace, each line after the seconds since the start\n"
      "  --engine webkit|duktape\n"
      "                       the page engine (setting web.engine, default webkit):\n"
      "                       WebKit needs a display (DISPLAY; Xvfb serves), duktape\n"
      "                       is the small headless one\n"
      "  --snapshot FILE.png  save what the first page loaded shows (webkit only:\n"
      "                       with duktape the app does not start)\n"
      "  --version            print the app's version and exit\n"
      "  --help, -h           print this help and exit\n"
      "\n"
      "Events, handled in order (README.md lists them all):\n"
      "  {\"type\":\"waitFor\",\"trace\":\"page loaded\",\"timeoutMs\":10000}\n"
      "                                           (timeoutMs is 10000 when left out)\n"
      "  {\"type\":\"tap\",\"id\":\"jiaZaiButton\"}       a view by accessibility id\n"
      "  {\"type\":\"tapAlert\",\"button\":\"查看\"}       a button of the alert shown\n"
      "  {\"type\":\"eval\",\"script\":\"document.title\"} printed as \"eval <result>\"\n"
      "  {\"type\":\"printPage\"}                     the page's text (\"as\":\"tree\": elements)\n"
      "  {\"type\":\"snapshot\",\"path\":\"page.png\"}  what the page shows, as a PNG\n"
      "  {\"type\":\"quit\"}\n"
      "  and openURL, notification, deviceToken, registrationError, state,\n"
      "  reachability, location, searchAnswer, shareState, type, tapRow, mapPan,\n"
      "  mapZoom and wait. Without quit the app runs until SIGINT or SIGTERM, which\n"
      "  end it within 3 s whatever a page does: the app is asked to end and, when\n"
      "  it has not ended 3 s later or at a second signal, it ends as killed by it.\n"
      "\n"
      "Exit status: 0 for a good run; 1 when an event failed (a line that is not\n"
      "an event, an event that could not be carried out, a waitFor that timed out,\n"
      "an eval whose script threw); 2 when the app could not start (a bad option, a\n"
      "file or home that cannot be used, an api.base that is not https, a\n"
      "webapp.scheme that is neither http nor https, --snapshot on duktape).\n";

  // The options, or why they are refused. `args` excludes the program name.
  static std::variant<AppCommandLine, std::string> parse(const std::vector<std::string>& args);
  // "zolvan_app <version> (build <build>)", from the bundle's information.
  static std::string versionLine();
  // The launch options the platform would hand the app: the launch
  // notification under its key; nil without one.
  rt::Ref<ns::Dictionary> launchOptions() const;
};
