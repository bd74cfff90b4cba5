// The app binary's event channel: the ways the platform reaches an app,
// given as one JSON object per line (from a file or standard input), so that
// a headless run can be driven by a script.
//
//   {"type":"openURL","url":"customerv2://safepay/?..."}
//   {"type":"notification","payload":{...},"state":"active|inactive|background"}
//   {"type":"deviceToken","token":"<hex>"}
//   {"type":"registrationError","message":"..."}   (the token request failed)
//   {"type":"state","state":"active|inactive|background"}
//   {"type":"reachability","reachable":true}
//   {"type":"location","latitude":31.23,"longitude":121.47}   (a fix; or "error":"...")
//   {"type":"searchAnswer","search":"reverseGeocode|geocode|keywords","answer":{...}}
//                                                  (or "error":"..."; the forms in platform/kits/amap.h)
//   {"type":"shareState","state":1}                (0 begin, 1 success, 2 failure, 3 cancelled)
//   {"type":"tapAlert","button":"查看"}            (a title, or an index)
//   {"type":"tap","id":"<accessibility id>"}
//   {"type":"type","id":"<accessibility id>","text":"..."}
//   {"type":"tapRow","id":"<accessibility id of a table>","row":0}   ("section" too, 0 by default)
//   {"type":"mapPan","id":"<accessibility id of a map>","latitude":31.23,"longitude":121.47}
//                                                  (a person drags the map to centre there)
//   {"type":"mapZoom","id":"<accessibility id of a map>","level":16}  (a person pinches the map)
//   {"type":"wait","ms":500}
//   {"type":"waitFor","trace":"<substring>","timeoutMs":10000}
//   {"type":"eval","script":"..."}                 (traced as "eval <result>")
//   {"type":"printPage"}                           (the page's text, a "page text:" line each;
//                                                  "as":"tree" for its elements instead)
//   {"type":"quit"}
//
// Lines are read on a worker thread; each event is posted to the main run
// loop and handled there, one after the other: a wait holds the following
// events back without holding the run loop. The reader keeps at most
// kReadAheadLines events (and kReadAheadBytes of their lines) waiting to be
// handled and reads no further until the main thread takes one, so a long
// input behind a wait costs no more memory than that. "waitFor" waits for a trace line
// containing the text that comes after the line the previous "waitFor"
// matched (or from the start). A malformed line, or an event that cannot be
// carried out (a "waitFor" that times out, an "eval" whose script throws),
// gets one error line naming its line number ("event line 7: ...") when its
// turn comes, after the events before it, and is skipped; it counts as a
// failure of the run (failures()). Without "quit" the app keeps running
// after the last line.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "brivel/webview/HYWebView.h"
#include "platform/foundation/value.h"
#include "platform/ui/application.h"

class EventChannel : public std::enable_shared_from_this<EventChannel> {
 public:
  enum class Kind {
    OpenURL,
    Notification,
    DeviceToken,
    RegistrationError,
    State,
    Reachability,
    TapAlert,
    Tap,
    Type,
    Wait,
    WaitFor,
    Eval,
    Quit,
    Location,
    SearchAnswer,
    ShareState,
    TapRow,
    MapPan,
    MapZoom,
    PrintPage,
    Snapshot,
    // A line that is no event: `text` says why; reported in its turn.
    Malformed
  };

  struct Event {
    Kind kind = Kind::Quit;
    std::string text;   // url, view id, trace text, script, alert button title, error message
    std::string typed;  // the text of a "type" event
    rt::Ref<ns::Dictionary> payload;
    rt::Ref<ns::Data> token;
    ui::ApplicationState state = ui::ApplicationState::Active;
    bool reachable = false;
    std::optional<int64_t> buttonIndex;  // a tapAlert by index
    uint64_t ms = 0;                     // wait, or waitFor's time-out
    // The map service's and the sharing kit's events: a fix, the kind of
    // search answered, whether either is a failure (with `text` its
    // reason), a share's state.
    double latitude = 0, longitude = 0;
    std::string search;
    bool failure = false;
    uint64_t shareState = 0;
    // A person's tap on a table row (`text` the table's id), and the zoom
    // level a person pinches a map to (`text` the map's id; a pan uses the
    // coordinate above).
    int64_t section = 0, row = 0;
    double level = 0;
    // waitFor: the texts it waits for (`text` is the first); several are
    // awaited together, in whatever order they are traced.
    std::vector<std::string> traces;
    // printPage: the element tree rather than the text.
    bool tree = false;
    // The line of the events source it came from; 0 for an event queued
    // by other means.
    uint64_t line = 0;
    // What the reader counts for it against its read-ahead until the main
    // thread takes it (the line's bytes and its newline); 0 for an event
    // queued by other means.
    size_t readAheadBytes = 0;
  };

  static constexpr uint64_t kDefaultWaitForMs = 10000;
  static constexpr size_t kMaxLineBytes = 1 << 20;
  // Trace lines kept for "waitFor"; older ones are dropped.
  static constexpr size_t kMaxTraceLines = 20000;
  // How far the reader reads ahead of the events handled: events read but
  // not yet taken, and the bytes of their lines (a single line longer than
  // the room left is read when nothing else waits).
  static constexpr size_t kReadAheadLines = 1024;
  static constexpr size_t kReadAheadBytes = size_t{16} << 20;

  // One line of the channel: the event, or why it is refused. A blank line
  // is refused with an empty reason (and skipped without a message).
  static std::variant<Event, std::string> parse(std::string_view line);

  struct Options {
    // One error line (without a newline); standard error by default.
    std::function<void(const std::string&)> error;
    // Where "eval" results go when the trace is not printed (standard
    // output by default).
    std::function<void(const std::string&)> output;
    // The trace is printed on standard output (--trace).
    bool printTrace = false;
  };

  static std::shared_ptr<EventChannel> make(Options options);
  ~EventChannel();
  EventChannel(const EventChannel&) = delete;
  EventChannel& operator=(const EventChannel&) = delete;

  // Takes the trace over: every line is kept for "waitFor" and, with
  // printTrace, written to standard output.
  void installTraceSink();
  // A sink that only keeps the lines for "waitFor" (printing is the
  // caller's), for a caller that sends the trace to more places.
  std::function<void(const std::string&)> traceKeeper();

  // The script that evaluates an eval event's script in the page and
  // answers, as JSON, {"value": <its text form>} or {"threw": <the error's
  // text>, "at": <where in the page's scripts, or "">}; it never throws
  // itself, so the engine logs nothing of its own.
  static std::string evalScript(std::string_view script);
  // The script that answers the page's text lines (or, for `tree`, one
  // line per element, indented by depth) as a JSON array of texts.
  static std::string printPageScript(bool tree);
  // Opens an events source for reading, once: standard input ("-") as it
  // is (0), or a file, FIFO or socket, opened without waiting for a FIFO's
  // writer (non-blocking: the reader waits for input in poll, so a FIFO
  // with no writer yet holds neither the caller nor the app's stop). The
  // descriptor, or -1 with the reason.
  static int openSource(const std::string& source, std::string* error = nullptr);
  // Starts the reader thread on a file ("-": standard input). False, with
  // the reason, when the file cannot be opened.
  bool startReading(const std::string& source, std::string* error = nullptr);
  // Starts the reader thread on a descriptor from openSource, which it
  // closes at the end when it owns it.
  bool startReading(int fd, bool ownsFd, std::string* error = nullptr);
  // Stops the reader thread and waits for it, also while it waits for room
  // in its read-ahead. Events already posted stay queued.
  void stop();

  // What the reader holds ahead of the events handled (any thread).
  struct ReadAhead {
    size_t lines = 0;
    size_t bytes = 0;
  };
  ReadAhead readAhead() const;

  // Queues an event (main thread); events are handled in order.
  void enqueue(Event event);
  // True when nothing is queued or under way (main thread).
  bool idle() const { return !busy_ && pending_.empty(); }
  // How many error lines the channel has written: lines that were no event
  // and events that failed (main thread).
  uint64_t failures() const { return failures_; }

 private:
  explicit EventChannel(Options options);
  void schedule();
  void next();
  void handle(const Event& event, std::function<void()> done);
  void waitForTrace(const Event& event, std::function<void()> done);
  void fail(const std::string& what);
  // An event that could not be carried out: "<type>: <why>", named by its
  // line when it has one.
  void fail(const Event& event, const std::string& what);
  // The main controller's web view; nil, with a failure, without one.
  rt::Ref<HYWebView> mainWebView(const Event& event, const char* name);
  void evaluate(const Event& event);
  void printPage(const Event& event);
  void readLoop(int fd, bool ownsFd);
  // Reader thread: waits for room for a line of `bytes`, then counts it;
  // false once stop() is under way.
  bool takeRoom(size_t bytes);
  // Main thread: an event from the reader leaves the queue.
  void giveRoom(size_t bytes);

  Options options_;
  // Main thread only.
  std::deque<Event> pending_;
  bool busy_ = false;
  bool scheduled_ = false;
  uint64_t failures_ = 0;
  uint64_t traceCursor_ = 0;  // absolute index of the first trace line "waitFor" looks at

  // The kept trace lines: written from any thread.
  std::mutex traceMutex_;
  std::deque<std::string> traceLines_;
  uint64_t traceDropped_ = 0;

  std::thread reader_;
  int wakeFds_[2] = {-1, -1};

  // The read-ahead: events posted by the reader and not yet taken.
  mutable std::mutex aheadMutex_;
  std::condition_variable aheadRoom_;
  ReadAhead ahead_;
  bool stopping_ = false;
};
