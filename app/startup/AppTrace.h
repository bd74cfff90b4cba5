// Where the app binary's trace goes: printed on standard output with
// --trace (time-stamped with --trace-time), kept by the event channel for
// its "waitFor" events, and watched for the first page's outcome, so that a
// first page that fails to load is said once on standard error, with the
// page and the reason, whether or not the trace is printed. (The main web
// controller traces the failure and shows the offline view only when the
// host is unreachable; it does not look at the error itself.)
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace app_trace {

// Watches trace lines for the first page's outcome: answers the line to say
// when that outcome is a failed load, once; nullopt for every other line.
class FirstPageWatch {
 public:
  std::optional<std::string> see(const std::string& traceLine);

 private:
  bool decided_ = false;
};

// Installs the trace's sink: `print` writes each line to standard output,
// `keep` (when set) gets each line too, and a failed first page goes to
// `error` (standard error by default) as one line.
void install(bool print, std::function<void(const std::string&)> keep,
             std::function<void(const std::string&)> error = nullptr);

}  // namespace app_trace
