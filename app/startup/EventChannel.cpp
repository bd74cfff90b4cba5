/*
 * Plays scripted events, read one JSON object per line from a file, a FIFO or standard input,
 * against the running app. A reader thread started by startReading splits the input into lines,
 * parses each with parse (a line that is no event becomes a Malformed event), takes room in a
 * bounded read-ahead and posts the event to the main run loop. There enqueue, schedule and next
 * hand handle one event at a time, the next only after the previous one calls done. Failures go to
 * the error sink as one line each and are counted; stop wakes the reader through a pipe and joins
 * it.
 */
#include "app/startup/EventChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/startup/AppDelegate.h"
#include "app/startup/QuotedText.h"
#include "app/startup/ViewController.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/json.h"
#include "platform/foundation/trace.h"
#include "platform/kits/map_view.h"
#include "platform/kits/simulated_kits.h"
#include "platform/net/url.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/controls.h"
#include "platform/ui/table_view.h"

namespace {

using Event = EventChannel::Event;
using Kind = EventChannel::Kind;

// Answers what ns::textOf makes of the value under `key`; every caller treats nullopt as a missing
// or wrong field.
std::optional<std::string> textField(const rt::Ref<ns::Dictionary>& object, std::string_view key) {
  return ns::textOf(object->objectForKey(key));
}

// A JSON integer (not a boolean, not a fraction).
std::optional<int64_t> integerField(const rt::Ref<ns::Dictionary>& object, std::string_view key) {
  auto number = ns::as<ns::Number>(object->objectForKey(key));
  // Booleans are refused before the number is read, so true never passes as 1.
  if (!number || number->isBool()) return std::nullopt;
  // A fraction kind is refused even when whole: 3.0 is no integer here.
  if (number->kind() == ns::Number::Kind::Double) return std::nullopt;
  // An unsigned value above INT64_MAX is refused, not wrapped into a negative by longLongValue.
  if (number->kind() == ns::Number::Kind::UInt && number->unsignedLongLongValue() > INT64_MAX) return std::nullopt;
  return number->longLongValue();
}

std::optional<bool> booleanField(const rt::Ref<ns::Dictionary>& object, std::string_view key) {
  auto number = ns::as<ns::Number>(object->objectForKey(key));
  // Only a JSON boolean passes: 1 or 0 is refused.
  if (!number || !number->isBool()) return std::nullopt;
  return number->boolValue();
}

rt::Ref<ns::Data> dataFromHex(std::string_view hex) {
  // Empty or odd-length text answers nil, as does any character that is no hex digit; parse gives
  // all of these the same error.
  if (hex.empty() || hex.size() % 2 != 0) return nullptr;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<uint8_t> bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return nullptr;
    // High digit first, either case: "aF" gives 10 * 16 + 15 = 175.
    bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return ns::Data::make(std::move(bytes));
}

// A coordinate in degrees: a finite number within [-limit, limit].
std::optional<double> coordinateField(const rt::Ref<ns::Dictionary>& object, std::string_view key, double limit) {
  auto number = ns::as<ns::Number>(object->objectForKey(key));
  // Any number kind but a boolean passes, integers included, so {"latitude": 45} is read as 45.0.
  if (!number || number->isBool()) return std::nullopt;
  double v = number->doubleValue();
  // Both bounds are inclusive: with limit 90, 90 passes and 90.5 or NaN is refused.
  if (!std::isfinite(v) || v < -limit || v > limit) return std::nullopt;
  return v;
}

// The simulated kits that the map and share events drive; nil when a kit
// of another kind is in place.
std::shared_ptr<kits::SimulatedMapServices> simulatedMap() {
  // Callers report a nil answer as "not the simulated one" and act on no other kit.
  return std::dynamic_pointer_cast<kits::SimulatedMapServices>(kits::Kits::shared().map());
}
std::shared_ptr<kits::SimulatedShareKit> simulatedShare() {
  return std::dynamic_pointer_cast<kits::SimulatedShareKit>(kits::Kits::shared().share());
}

// Used both by parse and by the reader, which drops the text of a line that grew too long.
constexpr const char* kTooLong = "the line is longer than 1 MiB";
// The error domain of a registrationError event's error.
constexpr const char* kRegistrationErrorDomain = "zolvan_app.events";

using startup_text::quoted;

// Only spaces, tabs and carriage returns count; an empty line and a lone "\r" left by a CRLF
// ending are blank, and parse makes them no event and no error.
bool isBlank(std::string_view line) {
  for (char c : line)
    if (c != ' ' && c != '\t' && c != '\r') return false;
  return true;
}

rt::Ref<ViewController> mainController() {
  rt::Ref<AppDelegate> delegate = AppDelegate::shared();
  // Nil when there is no AppDelegate; mainWebView turns that into a "no main web view" failure.
  return delegate ? delegate->mainViewController() : nullptr;
}

// A text of the page made one line, as the trace makes its lines.
std::string oneLine(std::string_view text) { return ns::Trace::oneLine(text, 300); }

// A line of the page cut into pieces that a trace line holds whole: at a
// blank where there is one late enough, never inside a UTF-8 sequence.
std::vector<std::string> tracePieces(std::string_view line) {
  constexpr size_t kPiece = 180;
  std::vector<std::string> pieces;
  while (line.size() > kPiece) {
    size_t cut = kPiece;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    if (cut == 0) cut = kPiece;  // no sequence start to cut at: bytes that are no UTF-8
    // rfind from `cut` includes the byte at `cut`, so a blank there ends the piece just after it.
    size_t blank = line.rfind(' ', cut);
    // Only a blank past the middle (byte 90) is used, so a piece is never cut very short; cutting
    // after it keeps the blank at the end of this piece: a blank at 150 gives a 151-byte piece.
    if (blank != std::string_view::npos && blank > kPiece / 2) cut = blank + 1;
    pieces.emplace_back(line.substr(0, cut));
    line.remove_prefix(cut);
  }
  // The rest is always a piece, so an empty line gives one empty piece.
  pieces.emplace_back(line);
  return pieces;
}

// Evaluates an eval event's script in the global scope, as the engine would,
// and answers the result's text form, or the error it threw and where: the
// first frame of its stack in a script of the page (a file with a URL) or
// in the event's own script. Duktape's frames read "at f (file:line)", the
// event's script (indirect eval code) being "input"; WebKit's read
// "f@file:line:column", the event's script being "eval code@" and the frames
// after it this wrapper's. Frames of the engine, its page prelude and
// scripts the app evaluated are passed over, except Duktape's compiler's
// place in the event's script when it is what eval compiled (a syntax
// error: the next eval frame is this wrapper's, not the event script's). One
// line, so that the event's script is line 1.
constexpr const char* kEvalScript =
    "(function (script) { var value; try { value = (0, eval)(script); } catch (e) { var message, at = '', m, w;"
    " try { message = String(e); } catch (e2) { message = 'an error'; }"
    " var frames = e && typeof e.stack === 'string' ? e.stack.split('\\n') : [];"
    " var page = /^[a-z][a-z0-9+.-]*:\\/\\//i;"
    " for (var i = 0; i < frames.length && !at; i++) {"
    " m = /^\\s*at .*\\((.*):(\\d+)\\)(.*)$/.exec(frames[i]);"
    " if (m) { if (/internal/.test(m[3])) {"
    " if (i === 1 && m[1] === 'input') { for (w = 2; w < frames.length && !/^\\s*at eval \\(\\) native/.test(frames[w]); w++) {}"
    " if (/\\(eval:\\d+\\)/.test(frames[w + 1] || '')) at = 'line ' + m[2] + \" of the event's script\"; } continue; }"
    " if (m[1] === 'input') at = 'line ' + m[2] + \" of the event's script\";"
    " else if (page.test(m[1])) at = m[1] + ', line ' + m[2]; continue; }"
    " w = /^(.*)@(.*)$/.exec(frames[i]); if (!w) continue;"
    " if (w[1] === 'eval code') { at = \"the event's script\"; break; }"
    " m = /^(.+):(\\d+):\\d+$/.exec(w[2]); if (m && page.test(m[1])) at = m[1] + ', line ' + m[2]; }"
    " return JSON.stringify({threw: message, at: at}); }"
    " var kind = typeof value;"
    " return JSON.stringify({value: kind === 'string' || kind === 'number' || kind === 'boolean' ? String(value) : ''});"
    " })(%s)";

// The page as a person reads it: the text of the body, a line per block
// element, hidden elements, scripts and styles left out; or (tree) one line
// per element: tag, #id, .classes, a frame's, image's or script's src
// without its query, and the element's own text, indented by depth.
constexpr const char* kPrintPageScript = R"JS((function (tree) {
  var out = [], max = 1000, more = 0, stack, n, i;
  function add(t) { if (out.length < max) out.push(t); else more++; }
  function squash(t) { return String(t).replace(/\s+/g, ' ').replace(/^ | $/g, ''); }
  var root = tree ? document.documentElement : (document.body || document.documentElement);
  if (!root) return '[]';
  if (tree) {
    stack = [[root, 0]];
    while (stack.length) {
      var top = stack.pop(), depth = top[1];
      n = top[0];
      var tag = String(n.tagName).toLowerCase(), line = tag, own = '';
      var id = n.getAttribute('id'), cls = n.getAttribute('class'), src = n.getAttribute('src');
      if (id) line += '#' + id;
      if (cls && squash(cls)) line += '.' + squash(cls).split(' ').join('.');
      if (src && (tag === 'script' || tag === 'iframe' || tag === 'img')) line += ' src=' + src.replace(/[?#].*$/, '');
      if (tag === 'title' || tag === 'textarea') own = n.textContent;
      else if (tag !== 'script' && tag !== 'style')
        for (i = 0; i < n.childNodes.length; i++) if (n.childNodes[i].nodeType === 3) own += n.childNodes[i].data;
      own = squash(own);
      if (own) line += ' "' + (own.length > 80 ? own.slice(0, 80) + '...' : own) + '"';
      add(new Array(depth + 1).join('  ') + line);
      for (i = n.childNodes.length - 1; i >= 0; i--)
        if (n.childNodes[i].nodeType === 1) stack.push([n.childNodes[i], depth + 1]);
    }
  } else {
    var blocks = /^(ADDRESS|ARTICLE|ASIDE|BLOCKQUOTE|BR|BUTTON|DD|DIV|DL|DT|FIELDSET|FIGCAPTION|FIGURE|FOOTER|FORM|H[1-6]|HEADER|HR|LI|MAIN|NAV|OL|OPTION|P|PRE|SECTION|TABLE|TD|TH|TR|UL)$/;
    var skipped = /^(SCRIPT|STYLE|TEMPLATE|NOSCRIPT|HEAD|TITLE)$/;
    var text = '';
    var flush = function () { var t = squash(text); if (t) add(t); text = ''; };
    stack = [root];
    while (stack.length) {
      n = stack.pop();
      if (n === null) { flush(); continue; }
      if (n.nodeType === 3) { text += n.data; continue; }
      if (n.nodeType !== 1 || skipped.test(n.tagName)) continue;
      if ((n.style && n.style.display === 'none') || n.hasAttribute('hidden') ||
          /(^|;)\s*display\s*:\s*none/i.test(n.getAttribute('style') || '')) continue;
      if (blocks.test(n.tagName)) { flush(); stack.push(null); }
      for (i = n.childNodes.length - 1; i >= 0; i--) stack.push(n.childNodes[i]);
    }
    flush();
  }
  if (more) out.push(more);  // how many lines were left out, as a number
  return JSON.stringify(out);
})(%s))JS";

void writeLine(FILE* stream, const std::string& line) {
  // Line and newline go out in one fwrite and are flushed at once, so whoever reads the stream
  // sees each line as soon as it is written.
  std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), stream);
  std::fflush(stream);
}

}  // namespace

// ---------------------------------------------------------------------------
// Parsing

std::variant<Event, std::string> EventChannel::parse(std::string_view line) {
  // An empty reason means "nothing to say": the reader posts nothing for it and reports no error.
  if (isBlank(line)) return std::string();
  // Checked before the JSON parse, so an oversized line is never parsed.
  if (line.size() > kMaxLineBytes) return std::string(kTooLong);
  // Any JSON that is no object, such as an array or a bare number, gives nil here. Keys that a
  // type does not read are ignored.
  auto object = ns::as<ns::Dictionary>(ns::JSON::parse(line));
  if (!object) return std::string("not a JSON object");
  std::optional<std::string> type = textField(object, "type");
  if (!type) return std::string("no \"type\" text");

  Event e;
  const std::string& t = *type;
  if (t == "openURL") {
    e.kind = Kind::OpenURL;
    auto url = textField(object, "url");
    // Only emptiness is checked here; a text that net::URL refuses is reported by handle when the
    // event runs.
    if (!url || url->empty()) return std::string("openURL needs a \"url\" text");
    e.text = *url;
  } else if (t == "notification" || t == "state") {
    e.kind = t == "notification" ? Kind::Notification : Kind::State;
    // Both kinds need a valid "state"; only a notification also needs a "payload" object.
    if (e.kind == Kind::Notification) {
      e.payload = ns::as<ns::Dictionary>(object->objectForKey("payload"));
      if (!e.payload) return std::string("notification needs a \"payload\" object");
    }
    auto state = textField(object, "state");
    if (!state) return t + " needs a \"state\": active, inactive or background";
    if (*state == "active") {
      e.state = ui::ApplicationState::Active;
    } else if (*state == "inactive") {
      e.state = ui::ApplicationState::Inactive;
    } else if (*state == "background") {
      e.state = ui::ApplicationState::Background;
    } else {
      return t + " \"state\" must be active, inactive or background";
    }
  } else if (t == "deviceToken") {
    e.kind = Kind::DeviceToken;
    auto hex = textField(object, "token");
    // A missing or non-text token and malformed hex give the same error.
    e.token = hex ? dataFromHex(*hex) : nullptr;
    if (!e.token) return std::string("deviceToken needs a \"token\" of hexadecimal byte pairs");
  } else if (t == "registrationError") {
    e.kind = Kind::RegistrationError;
    // "message" is optional, but when present it must be text; an empty e.text makes handle use
    // its default message.
    if (object->objectForKey("message")) {
      auto message = textField(object, "message");
      if (!message) return std::string("registrationError \"message\" must be a text");
      e.text = *message;
    }
  } else if (t == "reachability") {
    e.kind = Kind::Reachability;
    auto reachable = booleanField(object, "reachable");
    if (!reachable) return std::string("reachability needs \"reachable\": true or false");
    e.reachable = *reachable;
  } else if (t == "tapAlert") {
    e.kind = Kind::TapAlert;
    // A text picks a button by its title, a whole number 0 or more picks it by index; -1, 1.5 and
    // true are refused.
    if (auto title = textField(object, "button")) {
      e.text = *title;
    } else if (auto index = integerField(object, "button"); index && *index >= 0) {
      e.buttonIndex = *index;
    } else {
      return std::string("tapAlert needs a \"button\" title or index");
    }
  } else if (t == "tap" || t == "type") {
    e.kind = t == "tap" ? Kind::Tap : Kind::Type;
    auto id = textField(object, "id");
    if (!id || id->empty()) return t + " needs an \"id\" text";
    e.text = *id;
    if (e.kind == Kind::Type) {
      auto typed = textField(object, "text");
      // The typed text may be empty; only its absence is refused.
      if (!typed) return std::string("type needs a \"text\" text");
      e.typed = *typed;
    }
  } else if (t == "wait") {
    e.kind = Kind::Wait;
    auto ms = integerField(object, "ms");
    // 0 is allowed: the event then waits for no time at all.
    if (!ms || *ms < 0) return std::string("wait needs \"ms\": a whole number of milliseconds");
    e.ms = static_cast<uint64_t>(*ms);
  } else if (t == "waitFor") {
    e.kind = Kind::WaitFor;
    // "trace": one text, or a list of texts awaited together in any order
    // (lines whose order is not fixed, such as a page's bridge calls and
    // the end of its load).
    auto traced = object->objectForKey("trace");
    // Every item of a list must be a non-empty text. An empty list, an empty text or a value of
    // another type leaves traces empty and fails below.
    if (auto list = ns::as<ns::Array>(traced)) {
      for (const auto& item : list->items()) {
        auto text = ns::textOf(item);
        if (!text || text->empty()) return std::string("waitFor \"trace\" must be a text or a list of texts");
        e.traces.push_back(*text);
      }
    } else if (auto text = ns::textOf(traced); text && !text->empty()) {
      e.traces.push_back(*text);
    }
    if (e.traces.empty()) return std::string("waitFor needs a \"trace\" text");
    e.text = e.traces.front();
    // Without "timeoutMs" the default applies; an explicit 0 makes the waiter look at the kept
    // lines once.
    e.ms = kDefaultWaitForMs;
    if (object->objectForKey("timeoutMs")) {
      auto ms = integerField(object, "timeoutMs");
      if (!ms || *ms < 0) return std::string("waitFor \"timeoutMs\" must be a whole number of milliseconds");
      e.ms = static_cast<uint64_t>(*ms);
    }
  } else if (t == "eval") {
    e.kind = Kind::Eval;
    auto script = textField(object, "script");
    // The script may be empty; only a missing or non-text one is refused.
    if (!script) return std::string("eval needs a \"script\" text");
    e.text = *script;
  } else if (t == "snapshot") {
    e.kind = Kind::Snapshot;
    auto path = textField(object, "path");
    if (!path || path->empty()) return std::string("snapshot needs a \"path\" text");
    e.text = *path;
  } else if (t == "quit") {
    e.kind = Kind::Quit;
  } else if (t == "printPage") {
    e.kind = Kind::PrintPage;
    // "as" is optional; without it e.tree keeps the Event's default.
    if (object->objectForKey("as")) {
      auto as = textField(object, "as");
      if (!as || (*as != "text" && *as != "tree")) return std::string("printPage \"as\" must be \"text\" or \"tree\"");
      e.tree = *as == "tree";
    }
  } else if (t == "location") {
    e.kind = Kind::Location;
    // The presence of "error" decides the form: with it, the coordinates are not read at all.
    if (object->objectForKey("error")) {
      auto reason = textField(object, "error");
      if (!reason) return std::string("location \"error\" must be a text");
      e.failure = true;
      e.text = *reason;
    } else {
      auto latitude = coordinateField(object, "latitude", 90);
      auto longitude = coordinateField(object, "longitude", 180);
      if (!latitude || !longitude)
        return std::string("location needs \"latitude\" and \"longitude\" in degrees, or an \"error\" text");
      e.latitude = *latitude;
      e.longitude = *longitude;
    }
  } else if (t == "searchAnswer") {
    e.kind = Kind::SearchAnswer;
    auto search = textField(object, "search");
    // The name must be one that searchKindNamed knows; handle relies on that.
    if (!search || !kits::searchKindNamed(*search))
      return std::string("searchAnswer needs a \"search\": reverseGeocode, geocode or keywords");
    e.search = *search;
    if (object->objectForKey("error")) {
      auto reason = textField(object, "error");
      if (!reason) return std::string("searchAnswer \"error\" must be a text");
      e.failure = true;
      e.text = *reason;
    } else {
      e.payload = ns::as<ns::Dictionary>(object->objectForKey("answer"));
      if (!e.payload) return std::string("searchAnswer needs an \"answer\" object or an \"error\" text");
    }
  } else if (t == "shareState") {
    e.kind = Kind::ShareState;
    auto state = integerField(object, "state");
    if (!state || *state < 0) return std::string("shareState needs a \"state\": a whole number, 0 or more");
    e.shareState = static_cast<uint64_t>(*state);
    // "error" is optional, and a value that is no text is passed over without an error.
    if (auto reason = textField(object, "error")) e.text = *reason;
  } else if (t == "tapRow" || t == "mapPan" || t == "mapZoom") {
    e.kind = t == "tapRow" ? Kind::TapRow : t == "mapPan" ? Kind::MapPan : Kind::MapZoom;
    auto id = textField(object, "id");
    if (!id || id->empty()) return t + " needs an \"id\" text";
    e.text = *id;
    if (e.kind == Kind::TapRow) {
      auto row = integerField(object, "row");
      if (!row || *row < 0) return std::string("tapRow needs a \"row\": a whole number, 0 or more");
      e.row = *row;
      // "section" is optional; without it e.section keeps the Event's default.
      if (object->objectForKey("section")) {
        auto section = integerField(object, "section");
        if (!section || *section < 0) return std::string("tapRow \"section\" must be a whole number, 0 or more");
        e.section = *section;
      }
    } else if (e.kind == Kind::MapPan) {
      auto latitude = coordinateField(object, "latitude", 90);
      auto longitude = coordinateField(object, "longitude", 180);
      if (!latitude || !longitude) return std::string("mapPan needs \"latitude\" and \"longitude\" in degrees");
      e.latitude = *latitude;
      e.longitude = *longitude;
    } else {
      // Reuses the coordinate check with the maximum zoom as its limit, so it allows -max to max;
      // the next line raises the floor to kMinZoomLevel.
      auto level = coordinateField(object, "level", kits::MapView::kMaxZoomLevel);
      if (!level || *level < kits::MapView::kMinZoomLevel)
        return std::string("mapZoom needs a \"level\" from 3 to 20");
      e.level = *level;
    }
  } else {
    // An unknown type ends the parse, so no other field of the line is read.
    return "unknown event type " + quoted(t);
  }
  return e;
}

std::string EventChannel::evalScript(std::string_view script) {
  ns::JSONWriteOptions options;
  // A lone string is no JSON document, so fragments must be allowed to encode the script as a
  // string literal.
  options.allowFragments = true;
  options.escapeLineSeparators = true;  // the text goes into a script
  // If encoding fails, the wrapper runs the empty string.
  std::string literal = ns::JSON::write(ns::str(std::string(script)), options).value_or("''");
  std::string out = kEvalScript;
  // The wrapper holds one %s, its call argument at the end.
  out.replace(out.find("%s"), 2, literal);
  return out;
}

std::string EventChannel::printPageScript(bool tree) {
  std::string out = kPrintPageScript;
  // The placeholder is the script's last %s, the argument of the call at its end.
  out.replace(out.rfind("%s"), 2, tree ? "true" : "false");
  return out;
}

// ---------------------------------------------------------------------------
// Life

EventChannel::EventChannel(Options options) : options_(std::move(options)) {
  // Missing sinks default to one flushed line on standard error or standard output.
  if (!options_.error) options_.error = [](const std::string& line) { writeLine(stderr, line); };
  if (!options_.output) options_.output = [](const std::string& line) { writeLine(stdout, line); };
}

std::shared_ptr<EventChannel> EventChannel::make(Options options) {
  // The channel must have a shared_ptr owner: traceKeeper, readLoop and every task it posts take
  // weak_from_this().
  return std::shared_ptr<EventChannel>(new EventChannel(std::move(options)));
}

// Stops and joins the reader before the members it uses (the read-ahead, the wake pipe) are gone.
EventChannel::~EventChannel() { stop(); }

void EventChannel::installTraceSink() {
  auto keep = traceKeeper();
  bool print = options_.printTrace;
  // Replaces any sink installed before; with printTrace set each line also goes to
  // ns::Trace::print.
  ns::Trace::setSink([keep, print](const std::string& line) {
    if (print) ns::Trace::print(line);
    keep(line);
  });
}

std::function<void(const std::string&)> EventChannel::traceKeeper() {
  // Weak, so lines traced after the channel is gone are dropped, not kept alive.
  std::weak_ptr<EventChannel> weak = weak_from_this();
  return [weak](const std::string& line) {
    auto channel = weak.lock();
    if (!channel) return;
    // Traces can come from any thread; traceMutex_ also guards the waiters' reads.
    std::lock_guard lock(channel->traceMutex_);
    channel->traceLines_.push_back(line);
    // Oldest lines go first, each counted in traceDropped_, so a line's absolute number is
    // traceDropped_ plus its index in traceLines_, and waitForTrace's cursor stays valid as lines
    // are dropped.
    while (channel->traceLines_.size() > kMaxTraceLines) {
      channel->traceLines_.pop_front();
      ++channel->traceDropped_;
    }
  };
}

int EventChannel::openSource(const std::string& source, std::string* error) {
  // "-" is standard input, fd 0, which startReading marks as not owned, so it is never closed.
  if (source == "-") return 0;
  // Non-blocking: a FIFO is opened at once, writer or not, and only once
  // (closing an open made to check it would drop what a writer sent in
  // between). The reader polls before every read.
  int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0 && error) *error = "cannot open " + source + ": " + std::strerror(errno);
  return fd;
}

bool EventChannel::startReading(const std::string& source, std::string* error) {
  // Checked before opening, so a second call does not open the source at all.
  if (reader_.joinable()) {
    if (error) *error = "the channel is reading already";
    return false;
  }
  int fd = openSource(source, error);
  if (fd < 0) return false;
  return startReading(fd, source != "-", error);
}

bool EventChannel::startReading(int fd, bool ownsFd, std::string* error) {
  if (reader_.joinable()) {
    if (error) *error = "the channel is reading already";
    // On every refusal an owned fd is closed, so the caller never has to close it.
    if (ownsFd) ::close(fd);
    return false;
  }
  // The wake pipe lets stop() interrupt the reader's poll, which waits with no timeout.
  if (::pipe2(wakeFds_, O_CLOEXEC) != 0) {
    if (error) *error = std::string("cannot make a pipe: ") + std::strerror(errno);
    if (ownsFd) ::close(fd);
    return false;
  }
  {
    std::lock_guard lock(aheadMutex_);
    // Under aheadMutex_, as takeRoom reads it; reset so a channel stopped before can read again.
    stopping_ = false;
  }
  reader_ = std::thread([this, fd, ownsFd] { readLoop(fd, ownsFd); });
  return true;
}

void EventChannel::stop() {
  if (reader_.joinable()) {
    {
      std::lock_guard lock(aheadMutex_);
      // stopping_ releases a reader blocked in takeRoom, the byte written below releases one
      // blocked in poll; without both, join could wait forever.
      stopping_ = true;
    }
    aheadRoom_.notify_all();
    char byte = 1;
    // Only readability matters to the reader, so the write's result is not checked.
    ssize_t written = ::write(wakeFds_[1], &byte, 1);
    (void)written;
    reader_.join();
  }
  for (int& fd : wakeFds_) {
    // The pipe closes only after the join, as the reader polls its read end; fds reset to -1 so
    // the destructor's stop() closes nothing twice.
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

EventChannel::ReadAhead EventChannel::readAhead() const {
  std::lock_guard lock(aheadMutex_);
  // A copy taken under the lock, as the reader changes it on its own thread.
  return ahead_;
}

bool EventChannel::takeRoom(size_t bytes) {
  std::unique_lock lock(aheadMutex_);
  // An empty read-ahead always admits a line, even one bigger than kReadAheadBytes, so a large
  // line cannot wait forever; otherwise both the line cap and the byte cap must hold.
  aheadRoom_.wait(lock, [&] {
    return stopping_ || ahead_.lines == 0 ||
           (ahead_.lines < kReadAheadLines && ahead_.bytes + bytes <= kReadAheadBytes);
  });
  // False only when stop() came; the reader then ends without posting.
  if (stopping_) return false;
  ++ahead_.lines;
  ahead_.bytes += bytes;
  return true;
}

void EventChannel::giveRoom(size_t bytes) {
  {
    std::lock_guard lock(aheadMutex_);
    --ahead_.lines;
    ahead_.bytes -= bytes;
  }
  // Only the reader waits for room, so one wake is enough.
  aheadRoom_.notify_one();
}

// Reader thread: splits the input into lines, parses each and posts the
// events to the main run loop. Touches nothing of the channel's main-thread
// state.
void EventChannel::readLoop(int fd, bool ownsFd) {
  // Tasks posted to the main loop may run after the channel is gone; they hold only this weak
  // pointer.
  std::weak_ptr<EventChannel> weak = weak_from_this();
  std::string buffer;
  // Once a line grows too long, bytes up to its newline are dropped and the whole line is reported
  // once.
  bool skipping = false;  // inside a line that is too long
  uint64_t lineNumber = 0;
  bool stopped = false;   // stop() came while the read-ahead was full
  // A line that is no event is queued like an event, so that its error
  // line comes in its turn, after what the lines before it did. Each waits
  // for room in the read-ahead first.
  auto post = [&](Event event, size_t lineBytes) {
    // The +1 counts the newline and keeps the count above 0 even for an empty line; next gives
    // back exactly this amount.
    event.readAheadBytes = lineBytes + 1;
    if (!takeRoom(event.readAheadBytes)) {
      stopped = true;
      return;
    }
    // On the main thread the event joins pending_; if the channel is gone by then, it is dropped.
    dispatch::RunLoop::main().post([weak, event = std::move(event)] {
      if (auto channel = weak.lock()) channel->enqueue(event);
    });
  };
  auto report = [&](const std::string& reason, size_t lineBytes) {
    Event refused;
    refused.kind = Kind::Malformed;
    refused.text = reason;
    refused.line = lineNumber;
    post(std::move(refused), lineBytes);
  };
  auto takeLine = [&](std::string_view line) {
    // Blank lines are counted too, so an event's line number is its line in the input.
    ++lineNumber;
    auto parsed = parse(line);
    if (auto* reason = std::get_if<std::string>(&parsed)) {
      // An empty reason is a blank line: nothing is posted.
      if (!reason->empty()) report(*reason, line.size());
      return;
    }
    Event event = std::get<Event>(std::move(parsed));
    event.line = lineNumber;
    post(std::move(event), line.size());
  };

  char chunk[4096];
  while (!stopped) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    // Waits on both the input and the wake pipe, with no timeout.
    int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The wake pipe is checked first, so stop() wins even when input is ready.
    if (fds[1].revents) break;  // stop()
    if (!fds[0].revents) continue;
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    // EAGAIN is possible because the source was opened non-blocking; the loop polls again.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      std::string why = std::strerror(errno);
      // A read error becomes one failure on the main thread, after which the loop ends like at end
      // of input.
      dispatch::RunLoop::main().post([weak, why] {
        if (auto channel = weak.lock()) channel->fail("cannot read the events: " + why);
      });
    }
    if (n <= 0) break;  // end of input (or an error): no more events
    // The loop stops as soon as post sees stop(), leaving the rest of the chunk unread.
    for (ssize_t i = 0; i < n && !stopped; ++i) {
      char c = chunk[i];
      if (c == '\n') {
        if (skipping) {
          ++lineNumber;
          report(kTooLong, 0);
          skipping = false;
        } else {
          takeLine(buffer);
        }
        buffer.clear();
      } else if (!skipping) {
        buffer.push_back(c);
        // Checked after the push, so a line of exactly kMaxLineBytes bytes is kept and parsed; the
        // next byte starts skipping.
        if (buffer.size() > kMaxLineBytes) {
          skipping = true;
          buffer.clear();
        }
      }
    }
  }
  // A last line without a newline.
  if (!stopped && skipping) {
    ++lineNumber;
    report(kTooLong, 0);
  } else if (!stopped && !buffer.empty()) {
    takeLine(buffer);
  }
  if (ownsFd) ::close(fd);
}

// ---------------------------------------------------------------------------
// Handling, on the main thread

void EventChannel::enqueue(Event event) {
  pending_.push_back(std::move(event));
  schedule();
}

void EventChannel::schedule() {
  // busy_ means an event's done has not come yet; scheduled_ means a task is posted already, so at
  // most one task is ever waiting to run next().
  if (busy_ || scheduled_ || pending_.empty()) return;
  scheduled_ = true;
  std::weak_ptr<EventChannel> weak = weak_from_this();
  // Each event in a task of its own, so that what the previous one started
  // gets its turn first.
  dispatch::RunLoop::main().post([weak] {
    if (auto channel = weak.lock()) {
      // Cleared before next() so that done, called inside it, can schedule again.
      channel->scheduled_ = false;
      channel->next();
    }
  });
}

void EventChannel::next() {
  if (busy_ || pending_.empty()) return;
  Event event = std::move(pending_.front());
  pending_.pop_front();
  // Room comes back when the event leaves pending_, so the read-ahead counts events posted but not
  // yet started.
  if (event.readAheadBytes) giveRoom(event.readAheadBytes);
  // Set before handle, so events that arrive meanwhile only queue.
  busy_ = true;
  std::weak_ptr<EventChannel> weak = weak_from_this();
  // done runs inside handle for most kinds and later for wait and waitFor; either way it only
  // schedules, so the next event runs in a task of its own.
  handle(event, [weak] {
    if (auto channel = weak.lock()) {
      channel->busy_ = false;
      channel->schedule();
    }
  });
}

void EventChannel::fail(const std::string& what) {
  // Each failure is counted in failures_ and said as one line on the error sink.
  ++failures_;
  options_.error("zolvan_app: " + what);
}

void EventChannel::fail(const Event& event, const std::string& what) {
  fail((event.line ? "event line " + std::to_string(event.line) + ": " : std::string("event ")) + what);
}

void EventChannel::handle(const Event& e, std::function<void()> done) {
  rt::Ref<ui::Application> app = ui::Application::shared();
  // Each case either breaks to the done() at the end or returns having handed done on (wait,
  // waitFor), so done runs once per event.
  switch (e.kind) {
    case Kind::OpenURL: {
      auto url = net::URL::URLWithString(e.text);
      if (!url) {
        fail(e, "openURL: not a URL");
      } else {
        app->deliverOpenURL(url);
      }
      break;
    }
    case Kind::Notification:
      app->deliverRemoteNotification(e.payload, e.state);
      break;
    case Kind::DeviceToken:
      // A false answer is reported as the app not having asked for remote notifications.
      if (!app->deliverDeviceToken(e.token)) fail(e, "deviceToken: the app did not ask for remote notifications");
      break;
    case Kind::RegistrationError: {
      // Used when the event gave no "message" or an empty one.
      std::string message = e.text.empty() ? "remote notifications are not available" : e.text;
      if (!app->deliverRemoteNotificationRegistrationError(ns::Error::make(kRegistrationErrorDomain, 0, message)))
        fail(e, "registrationError: the app did not ask for remote notifications");
      break;
    }
    case Kind::State:
      app->setApplicationState(e.state);
      break;
    case Kind::Location: {
      auto map = simulatedMap();
      if (!map) {
        fail(e, "location: the map service is not the simulated one");
      } else if ((e.failure ? map->deliverLocationFailure(e.text) : map->deliverFix({e.latitude, e.longitude})) == 0) {
        fail(e, "location: no location client is running");
      }
      break;
    }
    case Kind::SearchAnswer: {
      auto map = simulatedMap();
      // parse accepted only names searchKindNamed knows, so for parsed events the fallback is not
      // reached.
      kits::SearchKind kind = kits::searchKindNamed(e.search).value_or(kits::SearchKind::ReverseGeocode);
      if (!map) {
        fail(e, "searchAnswer: the map service is not the simulated one");
      } else if (!(e.failure ? map->failSearch(kind, e.text) : map->answerSearch(kind, e.payload))) {
        fail(e, "searchAnswer: no " + e.search + " search waits");
      }
      break;
    }
    case Kind::ShareState: {
      auto share = simulatedShare();
      if (!share) {
        fail(e, "shareState: the sharing kit is not the simulated one");
      } else if (!share->reportState(e.shareState, e.text)) {
        fail(e, "shareState: no share is under way");
      }
      break;
    }
    case Kind::Reachability: {
      rt::Ref<AppDelegate> delegate = AppDelegate::shared();
      // hostReach is nil until the launch starts watching the host, so early events fail here.
      if (!delegate || !delegate->hostReach()) {
        fail(e, "reachability: the app watches no host yet");
      } else {
        // true becomes ReachableViaWiFi, false NotReachable.
        delegate->hostReach()->setStatusForTesting(e.reachable ? net::ReachableViaWiFi : net::NotReachable);
      }
      break;
    }
    case Kind::TapAlert: {
      // A set index picks by index; otherwise the title is used, as parse set exactly one of them.
      bool tapped = e.buttonIndex ? ui::tapTopAlertButton(*e.buttonIndex) : ui::tapTopAlertButton(e.text);
      if (!tapped) fail(e, "tapAlert: no visible alert has that button");
      break;
    }
    case Kind::Tap:
    case Kind::Type: {
      rt::Ref<ui::Window> window = app->keyWindow();
      // No key window counts as no such view.
      rt::Ref<ui::View> view = window ? ui::viewWithAccessibilityIdentifier(window, e.text) : nullptr;
      if (!view) {
        fail(e, std::string(e.kind == Kind::Tap ? "tap" : "type") + ": no view " + quoted(e.text));
      } else if (e.kind == Kind::Tap && !ui::tapView(view)) {
        fail(e, "tap: " + quoted(e.text) + " is not a visible, enabled control");
      } else if (e.kind == Kind::Type && !ui::typeIntoView(view, e.typed)) {
        fail(e, "type: " + quoted(e.text) + " is not a visible, enabled text field");
      }
      break;
    }
    case Kind::TapRow:
    case Kind::MapPan:
    case Kind::MapZoom: {
      const char* name = e.kind == Kind::TapRow ? "tapRow" : e.kind == Kind::MapPan ? "mapPan" : "mapZoom";
      rt::Ref<ui::Window> window = app->keyWindow();
      rt::Ref<ui::View> view = window ? ui::viewWithAccessibilityIdentifier(window, e.text) : nullptr;
      // rt::cast answers nil for another class, so an id naming a view of the wrong class is
      // reported as "no table" or "no map".
      auto table = rt::cast<ui::TableView>(view);
      auto map = rt::cast<kits::MapView>(view);
      if (e.kind == Kind::TapRow ? !table : !map) {
        fail(e, std::string(name) + ": no " + (e.kind == Kind::TapRow ? "table " : "map ") + quoted(e.text));
      } else if (e.kind == Kind::TapRow) {
        if (!table->tapRowAtIndexPath(ui::IndexPath::indexPathForRow(e.row, e.section)))
          fail(e, "tapRow: row " + std::to_string(e.row) + " of " + quoted(e.text) + " is not shown");
      } else if (!ui::isVisible(*map)) {
        fail(e, std::string(name) + ": " + quoted(e.text) + " is not visible");
      } else if (e.kind == Kind::MapPan) {
        map->panByUser({e.latitude, e.longitude});
      } else if (!map->zoomByUser(e.level)) {
        fail(e, "mapZoom: zooming is off on " + quoted(e.text));
      }
      break;
    }
    case Kind::Wait:
      // handle returns before done runs, so busy_ holds back the next event for the given
      // milliseconds.
      dispatch::RunLoop::main().postAfter(e.ms, std::move(done));
      return;
    case Kind::WaitFor:
      waitForTrace(e, std::move(done));
      return;
    case Kind::Eval:
      evaluate(e);
      break;
    case Kind::PrintPage:
      printPage(e);
      break;
    case Kind::Snapshot: {
      rt::Ref<HYWebView> webView = mainWebView(e, "snapshot");
      if (!webView) break;
      std::string error;
      if (!webView->engine().savePNG(e.text, &error)) {
        fail(e, "snapshot: " + error);
        break;
      }
      // Traced only on success, so a waitFor on "snapshot" can tell that the file was written.
      ns::Trace::emit("snapshot", e.text);
      break;
    }
    case Kind::Quit:
      // done still runs after terminate.
      app->terminate();
      break;
    case Kind::Malformed:
      // A line that was no event is reported here, in its turn after the events before it.
      fail("event line " + std::to_string(e.line) + ": " + e.text + "; skipped");
      break;
  }
  done();
}

rt::Ref<HYWebView> EventChannel::mainWebView(const Event& e, const char* name) {
  rt::Ref<ViewController> controller = mainController();
  rt::Ref<HYWebView> webView = controller ? controller->m_webView() : nullptr;
  // Reports the failure itself; callers only return on nil.
  if (!webView) fail(e, std::string(name) + ": there is no main web view");
  return webView;
}

void EventChannel::evaluate(const Event& e) {
  rt::Ref<HYWebView> webView = mainWebView(e, "eval");
  if (!webView) return;
  web::Evaluation evaluation = webView->evaluateScript(evalScript(e.text));
  // The wrapper catches what the script throws; what is left is a script
  // the engine stopped (its time budget) or a page that cannot run script.
  if (!evaluation.ok()) {
    // Only the first line of the engine's message is kept.
    std::string why = evaluation.text.substr(0, evaluation.text.find('\n'));
    // Duktape names eval code, the event's script, "input".
    constexpr std::string_view kInput = "(at input, line ";
    if (size_t at = why.rfind(kInput); at != std::string::npos && why.ends_with(")"))
      why = why.substr(0, at) + "(at line " + why.substr(at + kInput.size(), why.size() - 1 - at - kInput.size()) +
            " of the event's script)";
    return fail(e, "eval: the script failed: " + oneLine(why));
  }
  auto answer = ns::as<ns::Dictionary>(ns::JSON::parse(evaluation.text));
  // The wrapper answers with JSON.stringify, so a page that replaced JSON can make the answer
  // unreadable.
  if (!answer) return fail(e, "eval: the page gave no answer (it may have replaced JSON)");
  // A "threw" key means the script threw; "at" is added only when the wrapper found a place.
  if (auto threw = textField(answer, "threw")) {
    std::string at = textField(answer, "at").value_or("");
    return fail(e, "eval: the script threw " + oneLine(*threw) + (at.empty() ? "" : " (at " + oneLine(at) + ")"));
  }
  // The wrapper gives a value only for strings, numbers and booleans; anything else is traced as
  // an empty value.
  std::string value = textField(answer, "value").value_or("");
  ns::Trace::emit("eval", value);
  // With printTrace the emitted line already reaches Trace::print; otherwise the same line goes to
  // the output sink, so the result shows either way.
  if (!options_.printTrace) options_.output(ns::Trace::line("eval", value));
}

void EventChannel::printPage(const Event& e) {
  rt::Ref<HYWebView> webView = mainWebView(e, "printPage");
  if (!webView) return;
  web::Evaluation evaluation = webView->evaluateScript(printPageScript(e.tree));
  // The page answers an array of lines, possibly ending with a number of lines it left out.
  auto lines = evaluation.ok() ? ns::as<ns::Array>(ns::JSON::parse(evaluation.text)) : nullptr;
  if (!lines) {
    std::string why = evaluation.ok() ? "the page gave no answer" : evaluation.text.substr(0, evaluation.text.find('\n'));
    return fail(e, "printPage: the page cannot be read: " + oneLine(why));
  }
  const std::string prefix = e.tree ? "tree: " : "text: ";
  auto show = [&](const std::string& text) {
    ns::Trace::emit("page", prefix + text);
    if (!options_.printTrace) options_.output(ns::Trace::line("page", prefix + text));
  };
  // An empty page prints one "(nothing)" line.
  if (lines->count() == 0) show("(nothing)");
  // The cap counts the lines printed: one long paragraph is many of them.
  constexpr size_t kMaxLines = 1000;
  size_t printed = 0;
  long long more = 0;
  for (const auto& item : lines->items()) {
    if (auto left = ns::as<ns::Number>(item)) {  // the page's own count of lines it left out
      // The page's count and this count add up: 20 left out by the page and 5 pieces past the cap
      // give "... 25 more lines".
      more += std::max<long long>(0, left->longLongValue());
      continue;
    }
    // An item that is no text prints as one empty line.
    for (const std::string& piece : tracePieces(ns::textOf(item).value_or(""))) {
      if (printed == kMaxLines) {
        ++more;
        continue;
      }
      show(piece);
      ++printed;
    }
  }
  if (more > 0) show("... " + std::to_string(more) + " more lines");
}

namespace {

// One "waitFor": looks at the kept trace lines every few milliseconds until
// each of its texts is held by one of them or the time is up. Owned by the
// task that polls next.
struct TraceWaiter : std::enable_shared_from_this<TraceWaiter> {
  // Scans kept lines each time it is called and updates the shared cursor on success.
  std::function<bool()> find;  // true once every text is found (moves the cursor)
  std::chrono::steady_clock::time_point deadline;
  std::function<void(bool found)> finish;

  void poll() {
    // find runs before the deadline check, so a timeout of 0 still looks at the kept lines once.
    if (find()) {
      finish(true);
    } else if (std::chrono::steady_clock::now() >= deadline) {
      finish(false);
    } else {
      // The posted task holds the waiter, which has no other owner, so it lives until finish.
      dispatch::RunLoop::main().postAfter(10, [self = shared_from_this()] { self->poll(); });
    }
  }
};

}  // namespace

void EventChannel::waitForTrace(const Event& event, std::function<void()> done) {
  std::weak_ptr<EventChannel> weak = weak_from_this();
  auto waiter = std::make_shared<TraceWaiter>();
  waiter->deadline = dispatch::deadlineAfterMs(event.ms);
  // Each text is looked for after the line the previous waitFor matched;
  // lines this waiter has looked at already are not searched again on the
  // next poll: only what was traced since. Once every text is found, the
  // cursor moves past the last line that held one.
  auto found = std::make_shared<std::vector<std::optional<uint64_t>>>(event.traces.size());
  waiter->find = [weak, texts = event.traces, found, scanned = uint64_t{0}]() mutable {
    auto channel = weak.lock();
    // With the channel gone, true makes finish call done, so the event ends.
    if (!channel) return true;  // nobody waits any more
    std::lock_guard lock(channel->traceMutex_);
    uint64_t first = std::max({channel->traceCursor_, channel->traceDropped_, scanned});
    uint64_t end = channel->traceDropped_ + channel->traceLines_.size();
    for (uint64_t i = first; i < end; ++i) {
      // Absolute number minus traceDropped_ is the line's index in the deque.
      const std::string& line = channel->traceLines_[i - channel->traceDropped_];
      for (size_t t = 0; t < texts.size(); ++t)
        if (!(*found)[t] && line.find(texts[t]) != std::string::npos) (*found)[t] = i;
    }
    scanned = end;
    uint64_t last = 0;
    for (const auto& at : *found) {
      if (!at) return false;
      last = std::max(last, *at);
    }
    channel->traceCursor_ = last + 1;
    return true;
  };
  waiter->finish = [weak, event, found, done = std::move(done)](bool complete) {
    // Only a timeout is a failure, listing each text not found.
    if (auto channel = weak.lock(); channel && !complete) {
      std::string missing;
      for (size_t t = 0; t < event.traces.size(); ++t)
        if (!(*found)[t]) missing += (missing.empty() ? "" : ", ") + quoted(event.traces[t]);
      channel->fail(event, "waitFor: no trace line with " + missing + " in time");
    }
    // done runs whether or not every text was found.
    done();
  };
  // The first poll runs at once, inside handle.
  waiter->poll();
}
