#include "platform/foundation/trace.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>

namespace ns {

namespace {

struct TraceState {
  std::mutex mutex;  // guards sink and serialises the writes
  Trace::Sink sink;
  // Whether a sink is set, readable without the lock: callers ask before
  // they build a line.
  std::atomic<bool> on{false};
  void setLocked(Trace::Sink s) {
    sink = std::move(s);
    on.store(static_cast<bool>(sink), std::memory_order_relaxed);
  }
};

// When time stamps were turned on (in steady-clock ticks); 0: off.
std::atomic<int64_t> gStampsSince{0};

TraceState& traceState() {
  // Never destroyed: worker threads may trace while the process exits.
  static TraceState* s = new TraceState;
  return *s;
}

// Appends `text` with control characters turned into blanks, at most `limit`
// bytes, never cutting a UTF-8 sequence in two. A sequence is at most four
// bytes: text that is no UTF-8 is cut at the limit instead of stepping back
// over every byte that looks like a continuation.
void appendClean(std::string& out, std::string_view text, size_t limit) {
  size_t n = text.size();
  if (n > limit) {
    n = limit;
    size_t back = 0;
    while (back < 3 && n > back && (static_cast<unsigned char>(text[n - back]) & 0xC0) == 0x80) ++back;
    if ((static_cast<unsigned char>(text[n - back]) & 0xC0) != 0x80) n -= back;
  }
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    out.push_back(c < 0x20 || c == 0x7F ? ' ' : static_cast<char>(c));
  }
  if (n < text.size()) out += "...";
}

}  // namespace

std::string Trace::oneLine(std::string_view text, size_t limit) {
  std::string out;
  appendClean(out, text, limit);
  return out;
}

std::string Trace::line(std::string_view category, std::string_view text) {
  std::string out;
  appendClean(out, category, 32);
  out.push_back(' ');
  appendClean(out, text, kMaxTextBytes);
  return out;
}

void Trace::emit(std::string_view category, std::string_view text) {
  TraceState& s = traceState();
  if (!s.on.load(std::memory_order_relaxed)) return;
  std::lock_guard lock(s.mutex);
  if (!s.sink) return;
  s.sink(line(category, text));
}

void Trace::setSink(Sink sink) {
  TraceState& s = traceState();
  std::lock_guard lock(s.mutex);
  s.setLocked(std::move(sink));
}


void Trace::print(const std::string& l) {
  std::string out;
  if (int64_t since = gStampsSince.load(std::memory_order_relaxed)) {
    auto elapsed = std::chrono::steady_clock::now().time_since_epoch() - std::chrono::steady_clock::duration(since);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%7.3f] ", std::chrono::duration<double>(elapsed).count());
    out = stamp;
  }
  out += l;
  out.push_back('\n');
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

void Trace::setTimeStamps(bool on) {
  // At least one tick, so that "on" is never stored as 0.
  int64_t now = std::max<int64_t>(1, std::chrono::steady_clock::now().time_since_epoch().count());
  gStampsSince.store(on ? now : 0, std::memory_order_relaxed);
}

bool Trace::enabled() { return traceState().on.load(std::memory_order_relaxed); }

struct Trace::Capture::State {
  mutable std::mutex mutex;
  std::vector<std::string> lines;
};

Trace::Capture::Capture() : state_(std::make_shared<State>()) {
  TraceState& s = traceState();
  std::lock_guard lock(s.mutex);
  previous_ = std::move(s.sink);
  std::weak_ptr<State> weak = state_;
  s.setLocked([weak](const std::string& l) {
    if (auto st = weak.lock()) {
      std::lock_guard g(st->mutex);
      st->lines.push_back(l);
    }
  });
}

Trace::Capture::~Capture() { setSink(std::move(previous_)); }

std::vector<std::string> Trace::Capture::lines() const {
  std::lock_guard g(state_->mutex);
  return state_->lines;
}

bool Trace::Capture::contains(std::string_view text) const {
  std::lock_guard g(state_->mutex);
  for (const auto& l : state_->lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace ns
