#include "app/startup/AppCommandLine.h"

#include "platform/foundation/json.h"
#include "platform/net/url.h"
#include "platform/ui/application.h"

namespace {

// "host" or "host:port" that makes an http URL with that host and nothing
// else (no path, user or query).
bool isHostAndPort(const std::string& text) {
  if (text.empty() || text.find_first_of("/?#@") != std::string::npos) return false;
  auto url = net::URL::URLWithString("http://" + text + "/");
  if (!url || !url->host() || url->host()->empty()) return false;
  if (url->portString() && !url->port()) return false;
  return true;
}

bool isServerURL(const std::string& text) {
  auto url = net::URL::URLWithString(text);
  if (!url || !url->scheme() || !url->host() || url->host()->empty()) return false;
  return *url->scheme() == "https" || *url->scheme() == "http";
}

}  // namespace

std::variant<AppCommandLine, std::string> AppCommandLine::parse(const std::vector<std::string>& args) {
  AppCommandLine options;
  std::optional<std::string> launchNotification;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--trace") {
      options.trace = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      options.help = true;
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
    } else if (arg == "--launch-notification") {
      slot = &launchNotification;
    } else {
      return "unknown option " + arg;
    }
    if (i + 1 >= args.size() || args[i + 1].empty()) return arg + " needs a value";
    *slot = args[++i];
  }
  if (options.webappHost && !isHostAndPort(*options.webappHost))
    return "--webapp-host takes HOST or HOST:PORT, not " + *options.webappHost;
  if (options.apiBase && !isServerURL(*options.apiBase))
    return "--api-base takes an http or https URL with a host";
  if (launchNotification) {
    options.launchNotification = ns::as<ns::Dictionary>(ns::JSON::parse(*launchNotification));
    if (!options.launchNotification) return "--launch-notification takes the JSON object text of a notification payload";
  }
  return options;
}

rt::Ref<ns::Dictionary> AppCommandLine::launchOptions() const {
  if (!launchNotification) return nullptr;
  return ns::dict({{ui::kLaunchOptionsRemoteNotificationKey, launchNotification}});
}
