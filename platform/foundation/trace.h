// The platform layer's trace: one line per event that a person watching the
// app would notice (a page loaded, an alert shown, a screen pushed, a bridge
// call, an API call, a kit request), as "<category> <text>".
//
// The app itself writes no log; the trace is how a run can be followed. It
// takes only short descriptive texts from its callers: never bodies, tokens,
// credentials or settings values. As a second line of defence every line is
// kept to one line (control characters become blanks) and cut at
// kMaxTextBytes.
//
// Off until a sink is set: standard output for the app binary's --trace, a
// vector in tests. Thread-safe: lines from several threads never interleave.
//
// Lines printed (print()) may begin with the time since
// time stamps were turned on, "[  1.234] ", in seconds; the sinks' lines
// never do.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ns {

class Trace {
 public:
  using Sink = std::function<void(const std::string& line)>;
  static constexpr size_t kMaxTextBytes = 200;

  // Writes "<category> <text>" to the sink, if any.
  static void emit(std::string_view category, std::string_view text);
  // Replaces the sink; an empty sink turns the trace off.
  static void setSink(Sink sink);
  // Writes one line to standard output, flushed, time-stamped when asked.
  static void print(const std::string& line);
  // Printed lines begin with the time since this call (on) or not (off).
  static void setTimeStamps(bool on);
  static bool enabled();

  // `text` made one line as emit() makes its parts: control characters as
  // blanks, at most `limit` bytes (never cutting a UTF-8 sequence), "..."
  // after a cut. For other one-line reports of outside texts.
  static std::string oneLine(std::string_view text, size_t limit);

  // The line emit() would write (exposed for the sinks' tests).
  static std::string line(std::string_view category, std::string_view text);

  // Collects the lines while it lives, then restores the sink it replaced.
  class Capture {
   public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    std::vector<std::string> lines() const;
    // True when some line contains `text`.
    bool contains(std::string_view text) const;

   private:
    struct State;
    std::shared_ptr<State> state_;
    Sink previous_;
  };
};

}  // namespace ns
