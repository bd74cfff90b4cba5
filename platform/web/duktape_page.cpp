#include "platform/web/duktape_internal.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/foundation/format.h"
#include "platform/net/escape.h"
#include "platform/web/page_prelude.h"

namespace web::duktape_detail {

// One line of the system log: page text may hold line breaks and control
// characters and be long.
void logLine(const std::string& text) { dispatch::systemLog("web: " + ns::escapedForLog(text)); }

// A URL as it may appear in the log and in script file names: without its
// query and fragment, which can carry tokens.
std::string nameOf(const net::URL& url) {
  std::string text = url.absoluteString();
  return text.substr(0, text.find_first_of("?#"));
}

// Duktape keeps texts in CESU-8: a character outside the BMP that a script
// built from "\uD83D\uDE00" escapes is held as two 3-byte surrogates, which
// is not UTF-8. Texts leaving the engine are mended: a surrogate pair becomes
// one 4-byte character, a lone surrogate U+FFFD.
std::string toUtf8(const char* p, size_t n) {
  if (!p) return {};
  if (!std::memchr(p, 0xED, n)) return std::string(p, n);
  auto u = [p](size_t i) { return static_cast<unsigned char>(p[i]); };
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n;) {
    if (u(i) == 0xED && i + 2 < n && (u(i + 1) & 0xE0) == 0xA0 && (u(i + 2) & 0xC0) == 0x80) {
      unsigned hi = 0xD000u | ((u(i + 1) & 0x3Fu) << 6) | (u(i + 2) & 0x3Fu);
      if (hi < 0xDC00 && i + 5 < n && u(i + 3) == 0xED && (u(i + 4) & 0xF0) == 0xB0 && (u(i + 5) & 0xC0) == 0x80) {
        unsigned lo = 0xD000u | ((u(i + 4) & 0x3Fu) << 6) | (u(i + 5) & 0x3Fu);
        unsigned cp = 0x10000u + ((hi - 0xD800u) << 10) + (lo - 0xDC00u);
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
        i += 6;
        continue;
      }
      out += "\xEF\xBF\xBD";
      i += 3;
      continue;
    }
    out += p[i++];
  }
  return out;
}

// The text at idx when it is a string, "" otherwise; never throws.
std::string textAt(duk_context* ctx, duk_idx_t idx) {
  duk_size_t len = 0;
  const char* s = duk_get_lstring(ctx, idx, &len);
  return toUtf8(s, len);
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

constinit thread_local Entry* tEntry = nullptr;

BusyWindow::BusyWindow(std::chrono::milliseconds window)
    : slot_(std::max<Clock::duration>(window / kSlots, std::chrono::microseconds(1))) {}

BusyWindow::Clock::duration BusyWindow::add(Clock::time_point from, Clock::time_point to) {
  int64_t now = to.time_since_epoch() / slot_;
  if (last_ == INT64_MIN || now - last_ >= kSlots) {
    busy_.fill(Clock::duration(0));
    total_ = Clock::duration(0);
  } else {
    for (int64_t n = last_ + 1; n <= now; ++n) {
      auto& b = busy_[static_cast<size_t>(n % kSlots)];
      total_ -= b;
      b = Clock::duration(0);
    }
  }
  last_ = std::max(last_, now);
  // Only what lies inside the window counts.
  Clock::time_point start = Clock::time_point((last_ - kSlots + 1) * slot_);
  if (from < start) from = start;
  while (from < to) {
    int64_t n = from.time_since_epoch() / slot_;
    Clock::time_point slotEnd = Clock::time_point((n + 1) * slot_);
    Clock::time_point end = std::min(to, slotEnd);
    busy_[static_cast<size_t>(n % kSlots)] += end - from;
    total_ += end - from;
    from = end;
  }
  return total_;
}

}  // namespace web::duktape_detail

namespace web {

using namespace duktape_detail;

namespace {

// Duktape calls this only for an error that no protected call catches, which
// cannot come from page input since every entry is protected. Should it
// happen all the same, control goes back to the entry, the page is marked
// dead and its heap abandoned; the process goes on.
void onFatal(void*, const char* msg) {
  logLine(std::string("script engine failed: ") + (msg ? msg : "unknown error"));
  if (tEntry) std::longjmp(tEntry->jump, 1);
  std::abort();  // outside any entry: a fault of the engine's own use, never page input
}

// The page heap's allocator: counts bytes and refuses beyond the limit.
// Duktape collects and tries again; what still fails is an error of the
// script that asked, and stops the page (afterEntry).
//
// Blocks of a megabyte or more are mapped on their own and grown in place
// or moved by remapping, so that their memory goes back to the system when
// they are freed. From malloc, a large buffer that the engine grows step by
// step (a long string being decoded) would grow in the process heap until
// malloc's mapping threshold, which rises after each large free, and those
// pages would stay resident after it moved on.
constexpr size_t kAllocHeader = alignof(std::max_align_t);
constexpr size_t kMappedBlock = size_t{1} << 20;
size_t& sizeOf(void* block) { return *static_cast<size_t*>(block); }
bool isMapped(size_t size) { return size >= kMappedBlock - kAllocHeader; }
size_t mappedLength(size_t size) {
  static const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (size + kAllocHeader + kPage - 1) / kPage * kPage;
}

unsigned char* rawAlloc(size_t size) {
  if (!isMapped(size)) return static_cast<unsigned char*>(std::malloc(size + kAllocHeader));
  void* p = mmap(nullptr, mappedLength(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : static_cast<unsigned char*>(p);
}

void rawFree(unsigned char* raw) {
  size_t size = sizeOf(raw);
  if (isMapped(size)) munmap(raw, mappedLength(size));
  else std::free(raw);
}

// The block with room for `size` bytes, its contents kept; nullptr (the
// block untouched) when there is no memory.
unsigned char* rawRealloc(unsigned char* raw, size_t size) {
  size_t old = sizeOf(raw);
  if (!isMapped(old) && !isMapped(size)) return static_cast<unsigned char*>(std::realloc(raw, size + kAllocHeader));
  if (isMapped(old) && isMapped(size)) {
    void* p = mremap(raw, mappedLength(old), mappedLength(size), MREMAP_MAYMOVE);
    return p == MAP_FAILED ? nullptr : static_cast<unsigned char*>(p);
  }
  unsigned char* moved = rawAlloc(size);
  if (!moved) return nullptr;
  std::memcpy(moved, raw, std::min(old, size) + kAllocHeader);
  rawFree(raw);
  return moved;
}

void* pageAlloc(void* udata, duk_size_t size) {
  auto* page = static_cast<DuktapeEngine::Page*>(udata);
  if (size > page->heapLimit - page->heapBytes) return nullptr;
  unsigned char* raw = rawAlloc(size);
  if (!raw) return nullptr;
  sizeOf(raw) = size;
  page->heapBytes += size;
  return raw + kAllocHeader;
}

void pageFree(void* udata, void* ptr) {
  if (!ptr) return;
  auto* page = static_cast<DuktapeEngine::Page*>(udata);
  auto* raw = static_cast<unsigned char*>(ptr) - kAllocHeader;
  page->heapBytes -= sizeOf(raw);
  rawFree(raw);
}

void* pageRealloc(void* udata, void* ptr, duk_size_t size) {
  if (!ptr) return pageAlloc(udata, size);
  if (size == 0) {
    pageFree(udata, ptr);
    return nullptr;
  }
  auto* page = static_cast<DuktapeEngine::Page*>(udata);
  auto* raw = static_cast<unsigned char*>(ptr) - kAllocHeader;
  size_t old = sizeOf(raw);
  if (size > old && size - old > page->heapLimit - page->heapBytes) return nullptr;
  unsigned char* moved = rawRealloc(raw, size);
  if (!moved) return nullptr;
  sizeOf(moved) = size;
  page->heapBytes = page->heapBytes - old + size;
  return moved + kAllocHeader;
}

}  // namespace

DuktapeEngine::Page::~Page() {
  close();
  // A heap that failed fatally may be inconsistent: it is left alone.
  if (ctx && !dead) duk_destroy_heap(ctx);
}

void DuktapeEngine::Page::close() {
  if (closed) return;
  closed = true;
  auto& loop = dispatch::RunLoop::main();
  for (auto& [id, timer] : timers) loop.cancelTimer(timer);
  timers.clear();
  if (host) {
    for (auto& [id, ticket] : resources) host->cancelResource(ticket);
  }
  resources.clear();
  host = nullptr;
}

// Stops the page for good: one line, its timers cancelled, and its heap
// freed once no entry into it is in progress (at once when none is).
void DuktapeEngine::Page::stop(const std::string& why) {
  if (stopped || closed || dead) return;
  stopped = true;
  logLine("script stopped in " + nameOf(*url) + ": " + why);
  auto& loop = dispatch::RunLoop::main();
  for (auto& [id, timer] : timers) loop.cancelTimer(timer);
  timers.clear();
  afterEntry();
}

// After each entry into the page's script: a heap that could not hold what
// the script asked stops the page; a stopped page's heap goes once the
// last entry has left it.
void DuktapeEngine::Page::afterEntry() {
  if (heapExhausted && !stopped)
    stop("its script heap reached its limit of " + std::to_string(heapLimit >> 20) + " MiB");
  if (!stopped || entries > 0 || !ctx || dead) return;
  scripts.clear();
  recentScripts = {};
  lastWrapper = {};
  document = nullptr;
  srcChanged = nullptr;
  duk_context* heap = ctx;
  ctx = nullptr;
  duk_destroy_heap(heap);
}

// Counts a timer's run in the busy window; a page whose timers kept the main
// thread busy for more than its share of the window is stopped.
//
// Timers that fire back to back (one starting within a couple of
// milliseconds of the last one's end) count the gap too: the run loop's own
// work for them (a storm of short timers spends as much there as in script).
void DuktapeEngine::Page::timerRan(BusyWindow::Clock::time_point from, BusyWindow::Clock::time_point to) {
  constexpr auto kBackToBack = std::chrono::milliseconds(2);
  if (from > lastTimerEnd && from - lastTimerEnd <= kBackToBack) from = lastTimerEnd;
  lastTimerEnd = to;
  auto busyFor = busy.add(from, to);
  auto window = busy.window();
  if (busyFor <= window * kBusyShare) return;
  auto ms = [](BusyWindow::Clock::duration d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  };
  stop("its timers kept the main thread busy for " + ms(busyFor) + " ms of " + ms(window) + " ms");
}

std::string DuktapeEngine::Page::logError(duk_context* c, duk_idx_t idx, const std::string& what) {
  // The page is about to be stopped with a line of its own.
  if (duk::heapExhausted()) return failureText(c, idx);
  if (duk::budgetExpired()) {
    std::string text = failureText(c, idx);
    logLine("script stopped in " + nameOf(*url) + ": " + text);
    return text;
  }
  duk_size_t len = 0;
  const char* s = duk_safe_to_stacktrace(c, idx);
  len = s ? std::strlen(s) : 0;
  std::string text = toUtf8(s, std::min<size_t>(len, 2000));
  logLine(what + " in " + nameOf(*url) + ": " + text);
  return text;
}

// One line on why a script failed, for a caller that reports it: the budget
// that ended it and where it was then ("it ran past its budget of 300 ms
// (at input, line 3)"), or the first line of what it threw. The error's
// stack, whose frames are the engine's, is left out.
std::string DuktapeEngine::Page::failureText(duk_context* c, duk_idx_t idx) {
  if (duk::heapExhausted()) return "its script heap reached its limit of " + std::to_string(heapLimit >> 20) + " MiB";
  if (duk::budgetExpired()) {
    std::string where = duk::budgetStoppedAt();
    return "it ran past its budget of " + std::to_string(scriptBudget.count()) + " ms" +
           (where.empty() ? "" : " (at " + where + ")");
  }
  duk_size_t len = 0;
  const char* s = duk_safe_to_lstring(c, idx, &len);
  std::string text = toUtf8(s, std::min<size_t>(len, 2000));
  return text.substr(0, text.find('\n'));
}

void DuktapeEngine::Page::start() {
  ctx = duk_create_heap(pageAlloc, pageRealloc, pageFree, this, onFatal);
  if (!ctx) {
    dead = true;
    logLine("no script heap for " + nameOf(*url));
    return;
  }
  auto parts = locationParts(*url);
  enter([&](duk_context* c) {
    duk_push_global_stash(c);
    // The prelude's text evaluates to its function of (native, global).
    if (!pushShared(c, detail::kPagePrelude, detail::kPagePrelude)) (void)duk_throw(c);
    duk_push_global_object(c);
    duk_call_method(c, 0);
    duk_push_object(c);
    duk_put_function_list(c, -1, kNativeFunctions);
    duk_push_string(c, kUserAgent);
    duk_put_prop_string(c, -2, "userAgent");
    duk_push_object(c);
    for (auto& [key, value] : parts) {
      duk_push_lstring(c, value.data(), value.size());
      duk_put_prop_string(c, -2, key);
    }
    duk_put_prop_string(c, -2, "location");
    duk_push_global_object(c);
    duk_call(c, 2);
    duk_get_prop_literal(c, -1, "document");
    document = duk_get_heapptr(c, -1);
    duk_pop(c);
    duk_get_prop_literal(c, -1, "srcChanged");
    srcChanged = duk_is_function(c, -1) ? duk_get_heapptr(c, -1) : nullptr;
    duk_pop(c);
    duk_put_prop_string(c, -2, "dom");
    duk_pop(c);
    ready = true;
  });
}

void DuktapeEngine::Page::callDom(const char* method, const std::function<int(duk_context*)>& pushArgs) {
  enter([&](duk_context* c) {
    duk_push_global_stash(c);
    duk_get_prop_string(c, -1, "dom");
    duk_idx_t dom = duk_get_top_index(c);
    duk_push_string(c, method);
    int nargs = pushArgs ? pushArgs(c) : 0;
    if (duk_pcall_prop(c, dom, nargs) != DUK_EXEC_SUCCESS) logError(c, -1, "script error");
    duk_pop_3(c);
  });
}

void DuktapeEngine::Page::runScript(std::string_view code, const std::string& filename) {
  enter([&](duk_context* c) {
    duk_push_lstring(c, filename.data(), filename.size());
    if (duk_pcompile_lstring_filename(c, 0, code.data(), code.size()) != DUK_EXEC_SUCCESS ||
        duk_pcall(c, 0) != DUK_EXEC_SUCCESS) {
      logError(c, -1, "script error");
    }
    duk_pop(c);
  });
}

ns::Ref<net::URL> DuktapeEngine::Page::resolve(std::string_view text) const {
  constexpr std::string_view kSpace = " \t\r\n\f";
  auto b = text.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return nullptr;
  text = text.substr(b, text.find_last_not_of(kSpace) - b + 1);
  // A text that names its scheme ("hynative://...", "https://...") is its
  // own absolute URL: parsed once, with nothing to resolve.
  auto target = net::URL::URLWithString(text);
  if (target && target->rangeOfComponent(net::URL::Component::Scheme)) return target;
  target = net::URL::URLWithString(text, url);
  // Pages write blanks and non-ASCII letters into URLs; escape them as a
  // browser does before giving up.
  if (!target) target = net::URL::URLWithString(net::addPercentEscapes(text), url);
  return target ? target->absoluteURL() : nullptr;
}

ns::Ref<net::URLRequest> DuktapeEngine::Page::makeRequest(const ns::Ref<net::URL>& target) const {
  auto request = net::URLRequest::requestWithURL(target);
  request->setMainDocumentURL(url);
  return request;
}

uint64_t DuktapeEngine::Page::load(const ns::Ref<net::URL>& target,
                                   std::function<void(Page&, const Resource*)> done) {
  if (!host) return 0;
  uint64_t id = ++lastResource;
  std::weak_ptr<Page> weak = weak_from_this();
  uint64_t ticket = host->loadResource(
      makeRequest(target), [weak, id, done = std::move(done)](std::shared_ptr<const Resource> resource,
                                                              ns::Ref<ns::Error> error) {
        auto page = weak.lock();
        if (!page || page->closed) return;
        page->resources.erase(id);
        done(*page, error ? nullptr : resource.get());
      });
  resources[id] = ticket;
  return id;
}

void DuktapeEngine::Page::loadSubresource(const ns::Ref<net::URL>& target, bool isScript) {
  if (!host) return;
  ++pending;
  std::string name = nameOf(*target);
  load(target, [isScript, name](Page& page, const Resource* resource) {
    if (isScript) {
      if (resource && resource->isHTTPSuccess()) {
        page.runScript(resource->body, name);
      } else {
        logLine("script not loaded: " + name);
      }
    }
    --page.pending;
    page.maybeFinish();
  });
}

void DuktapeEngine::Page::navigate(std::string_view text, bool mainFrame) {
  // A page that signals with one URL again and again has it resolved once
  // (URLs are immutable, so the requests may share it).
  if (lastNavigation.url && text == lastNavigation.text) return requestNavigation(lastNavigation.url, mainFrame);
  auto target = resolve(text);
  if (!target) {
    logLine("navigation to an invalid URL ignored");
    return;
  }
  lastNavigation.text.assign(text);
  lastNavigation.url = target;
  requestNavigation(target, mainFrame);
}

void DuktapeEngine::Page::requestNavigation(const ns::Ref<net::URL>& target, bool mainFrame) {
  if (!host) return;
  if (!mainFrame) ++pending;
  std::weak_ptr<Page> weak = weak_from_this();
  auto request = makeRequest(target);
  if (mainFrame) request->setMainDocumentURL(target);
  // Decided in a task of its own: the delegate never runs inside the script
  // that asked.
  dispatch::RunLoop::main().post([weak, request, mainFrame] {
    auto page = weak.lock();
    if (!page || page->closed || !page->host) return;
    bool loadInFrame = page->host->navigationRequested(request, NavigationType::Other, mainFrame);
    if (mainFrame || page->closed) return;
    if (loadInFrame) {
      page->load(request->URL(), [](Page& p, const Resource*) {
        --p.pending;
        p.maybeFinish();
      });
      return;
    }
    --page->pending;
    page->maybeFinish();
  });
}

uint64_t DuktapeEngine::Page::addTimer(double ms, bool repeat) {
  if (stopped) return 0;
  if (timers.size() >= maxTimers) {
    if (!timersRefused) {
      timersRefused = true;
      logLine("timers refused in " + nameOf(*url) + ": it has " + std::to_string(timers.size()) +
              " pending, the most a page may have");
    }
    return 0;
  }
  constexpr double kMaxDelay = std::numeric_limits<int32_t>::max();
  if (!(ms > 0)) ms = 0;
  if (ms > kMaxDelay) ms = kMaxDelay;
  auto delay = static_cast<uint64_t>(ms);
  uint64_t id = ++lastTimer;
  std::weak_ptr<Page> weak = weak_from_this();
  // Yielding: the app's own work is served between the page's timers.
  auto& loop = dispatch::RunLoop::main();
  auto timer = loop.addYieldingTimer(delay, repeat ? std::max<uint64_t>(delay, 1) : 0, [weak, id, repeat] {
    auto page = weak.lock();
    if (!page || !page->usable()) return;
    if (!repeat) page->timers.erase(id);
    auto began = BusyWindow::Clock::now();
    page->callDom("fireTimer", [id](duk_context* c) {
      duk_push_number(c, static_cast<double>(id));
      return 1;
    });
    page->timerRan(began, BusyWindow::Clock::now());
  });
  if (timer == 0) return 0;
  timers[id] = timer;
  return id;
}

void DuktapeEngine::Page::cancelTimer(uint64_t id) {
  auto it = timers.find(id);
  if (it == timers.end()) return;
  dispatch::RunLoop::main().cancelTimer(it->second);
  timers.erase(it);
}

void DuktapeEngine::Page::stopLoading() {
  if (!host) return;
  auto inFlight = resources;  // completions come later, through the loader
  for (auto& [id, ticket] : inFlight) host->cancelResource(ticket);
}

void DuktapeEngine::Page::maybeFinish() {
  if (closed || !parsed || pending > 0 || finished || finishPosted) return;
  finishPosted = true;
  std::weak_ptr<Page> weak = weak_from_this();
  dispatch::RunLoop::main().post([weak] {
    auto page = weak.lock();
    if (!page || page->closed) return;
    page->finishPosted = false;
    if (page->pending > 0 || page->finished) return;
    page->finished = true;
    page->callDom("setReadyState", [](duk_context* c) {
      duk_push_string(c, "complete");
      return 1;
    });
    page->callDom("fire", [](duk_context* c) {
      duk_push_string(c, "load");
      return 1;
    });
    if (page->notifyHost && page->host && !page->closed) page->host->documentDidFinish();
  });
}

}  // namespace web
