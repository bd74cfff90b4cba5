/*
 * Parses the app's command-line options into AppCommandLine, or into the text of the first error
 * found, and supplies the version line and the launch options built from a notification payload.
 * parse fills the flags and value options in one pass, then checks the web app host, the API base,
 * the engine and the notification payload once all arguments are read.
 */
#include "app/startup/AppCommandLine.h"

#include "platform/foundation/bundle.h"
#include "platform/foundation/json.h"
#include "platform/net/url.h"
#include "platform/ui/application.h"

namespace {

// "host" or "host:port" that makes an http URL with that host and nothing
// else (no path, user or query); a port is 1 to 65535.
bool isHostAndPort(const std::string& text) {
  // Any of these characters would start a path, query, fragment or user part, so the text is
  // refused before it is parsed.
  if (text.empty() || text.find_first_of("/?#@") != std::string::npos) return false;
  auto url = net::URL::URLWithString("http://" + text + "/");
  if (!url || !url->host() || url->host()->empty()) return false;
  if (auto port = url->portString()) {
    // A limit of five digits keeps stol in range; example: 8080 passes, 70000 and 0 fail the range
    // check, and an empty port after a colon is refused.
    if (port->empty() || port->size() > 5 || port->find_first_not_of("0123456789") != std::string::npos) return false;
    long value = std::stol(*port);
    if (value < 1 || value > 65535) return false;
  }
  return true;
}

// The API's root: https with a host. The Basic credential and the user's
// token go with every API call, so plain http is refused.
bool isSecureServerURL(const std::string& text) {
  auto url = net::URL::URLWithString(text);
  if (!url || !url->scheme() || !url->host() || url->host()->empty()) return false;
  return *url->scheme() == "https";
}

}  // namespace

std::variant<AppCommandLine, std::string> AppCommandLine::parse(const std::vector<std::string>& args) {
  AppCommandLine options;
  std::optional<std::string> launchNotification;
  for (size_t i = 0; i < args.size(); ++i) {
    // "--opt=value" as well as "--opt value".
    std::string arg = args[i];
    std::optional<std::string> inlineValue;
    // Only options that start with two dashes are split, at the first '='; example: --home=a=b
    // gives a=b, while -h=x stays whole and is an unknown option.
    if (arg.rfind("--", 0) == 0) {
      if (size_t eq = arg.find('='); eq != std::string::npos) {
        inlineValue = arg.substr(eq + 1);
        arg.resize(eq);
      }
    }
    bool* flag = nullptr;
    if (arg == "--trace") {
      flag = &options.trace;
    } else if (arg == "--trace-time") {
      flag = &options.traceTime;
    } else if (arg == "--help" || arg == "-h") {
      flag = &options.help;
    } else if (arg == "--version") {
      flag = &options.version;
    }
    if (flag) {
      // Example: --trace=1 is an error, not a flag set to true.
      if (inlineValue) return arg + " takes no value";
      *flag = true;
      continue;
    }
    std::optional<std::string>* slot = nullptr;
    if (arg == "--home") {
      slot = &options.home;
    } else if (arg == "--settings") {
      slot = &options.settingsFile;
    } else if (arg == "--webapp-host") {
      slot = &options.webappHost;
    } else if (arg == "--api-base") {
      slot = &options.apiBase;
    } else if (arg == "--ca-file") {
      slot = &options.caFile;
    } else if (arg == "--events") {
      slot = &options.events;
    } else if (arg == "--engine") {
      slot = &options.engine;
    } else if (arg == "--snapshot") {
      slot = &options.snapshot;
    } else if (arg == "--launch-notification") {
      slot = &launchNotification;
    } else {
      // Any argument that is not a known option, a bare word included, ends parsing with an error.
      return "unknown option " + arg;
    }
    if (!inlineValue) {
      if (i + 1 >= args.size()) return arg + " needs a value";
      // The next argument is taken whatever it is; example: --home --trace sets home to the text
      // --trace.
      inlineValue = args[++i];
    }
    // An empty value, as in --home= or an empty next argument, is refused; a repeated option keeps
    // its last value.
    if (inlineValue->empty()) return arg + " needs a value";
    *slot = std::move(*inlineValue);
  }
  // These checks run after the loop, so the order of options does not matter, and the first check
  // that fails is the one reported.
  if (options.webappHost && !isHostAndPort(*options.webappHost))
    return "--webapp-host takes HOST or HOST:PORT (a port from 1 to 65535), not " + *options.webappHost;
  if (options.apiBase && !isSecureServerURL(*options.apiBase))
    return "--api-base takes an https URL with a host (the API's credential and token must not travel in the clear)";
  if (options.traceTime) options.trace = true;
  if (options.engine && *options.engine != "webkit" && *options.engine != "duktape")
    return "--engine takes webkit or duktape, not " + *options.engine;
  if (launchNotification) {
    // Valid JSON that is not an object, such as an array, also fails here.
    options.launchNotification = ns::as<ns::Dictionary>(ns::JSON::parse(*launchNotification));
    if (!options.launchNotification) return "--launch-notification takes the JSON object text of a notification payload";
  }
  return options;
}

std::string AppCommandLine::versionLine() {
  auto bundle = ns::Bundle::main();
  std::string version = ns::textOf(bundle->objectForInfoDictionaryKey("CFBundleShortVersionString")).value_or("unknown");
  std::string line = "zolvan_app " + version;
  if (auto build = ns::textOf(bundle->objectForInfoDictionaryKey("CFBundleVersion"))) line += " (build " + *build + ")";
  return line;
}

rt::Ref<ns::Dictionary> AppCommandLine::launchOptions() const {
  if (!launchNotification) return nullptr;
  return ns::dict({{ui::kLaunchOptionsRemoteNotificationKey, launchNotification}});
}
