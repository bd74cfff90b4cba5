// The app binary's command line:
//
//   zolvan_app [--home DIR] [--settings FILE] [--webapp-host HOST:PORT]
//              [--api-base URL] [--ca-file FILE] [--events FILE|-]
//              [--launch-notification JSON] [--trace]
//
// --home sets the app home (ZOLVAN_HOME); --settings names the settings
// file; --webapp-host, --api-base and --ca-file override those settings;
// --events reads the event channel from a file or standard input;
// --launch-notification launches the app from a remote notification, the
// JSON object text of its payload (the person opened it while the app was
// not running); --trace prints the trace on standard output.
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
  // The payload of --launch-notification, parsed.
  rt::Ref<ns::Dictionary> launchNotification;
  bool trace = false;
  bool help = false;

  static constexpr const char* kUsage =
      "usage: zolvan_app [--home DIR] [--settings FILE] [--webapp-host HOST:PORT] [--api-base URL]\n"
      "                  [--ca-file FILE] [--events FILE|-] [--launch-notification JSON] [--trace]\n";

  // The options, or why they are refused. `args` excludes the program name.
  static std::variant<AppCommandLine, std::string> parse(const std::vector<std::string>& args);
  // The launch options the platform would hand the app: the launch
  // notification under its key; nil without one.
  rt::Ref<ns::Dictionary> launchOptions() const;
};
