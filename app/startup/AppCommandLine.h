// The app binary's command line:
//
//   zolvan_app [--home DIR] [--settings FILE] [--webapp-host HOST:PORT]
//              [--api-base URL] [--ca-file FILE] [--events FILE|-] [--trace]
//
// --home sets the app home (ZOLVAN_HOME); --settings names the settings
// file; --webapp-host, --api-base and --ca-file override those settings;
// --events reads the event channel from a file or standard input; --trace
// prints the trace on standard output.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

struct AppCommandLine {
  std::optional<std::string> home;
  std::optional<std::string> settingsFile;
  std::optional<std::string> webappHost;
  std::optional<std::string> apiBase;
  std::optional<std::string> caFile;
  std::optional<std::string> events;
  bool trace = false;
  bool help = false;

  static constexpr const char* kUsage =
      "usage: zolvan_app [--home DIR] [--settings FILE] [--webapp-host HOST:PORT] [--api-base URL]\n"
      "                  [--ca-file FILE] [--events FILE|-] [--trace]\n";

  // The options, or why they are refused. `args` excludes the program name.
  static std::variant<AppCommandLine, std::string> parse(const std::vector<std::string>& args);
};
