#include "app/startup/AppTrace.h"

#include <cstdio>
#include <memory>

#include "platform/foundation/trace.h"

namespace app_trace {

namespace {

// The main web controller's lines for a page's outcome.
constexpr std::string_view kLoaded = "page loaded ";
constexpr std::string_view kFailed = "page load failed ";
// How the controller's line ends for a load that was cancelled.
constexpr std::string_view kCancelled = "(-999)";

}  // namespace

std::optional<std::string> FirstPageWatch::see(const std::string& line) {
  if (decided_) return std::nullopt;
  if (line.starts_with(kLoaded)) {
    decided_ = true;
  } else if (line.starts_with(kFailed)) {
    // A load cancelled for another one (a page that navigates while it
    // loads) is no outcome: the next one is.
    if (line.ends_with(kCancelled)) return std::nullopt;
    decided_ = true;
    return "zolvan_app: the first page failed to load: " + line.substr(kFailed.size());
  }
  return std::nullopt;
}

void install(bool print, std::function<void(const std::string&)> keep,
             std::function<void(const std::string&)> error) {
  if (!error) {
    error = [](const std::string& line) {
      std::fprintf(stderr, "%s\n", line.c_str());
      std::fflush(stderr);
    };
  }
  // The sink runs under the trace's lock, one line at a time.
  auto watch = std::make_shared<FirstPageWatch>();
  ns::Trace::setSink([print, keep = std::move(keep), error = std::move(error), watch](const std::string& line) {
    if (print) ns::Trace::print(line);
    if (keep) keep(line);
    if (auto said = watch->see(line)) error(*said);
  });
}

}  // namespace app_trace
