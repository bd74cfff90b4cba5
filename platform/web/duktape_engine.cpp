#include "platform/web/duktape_engine.h"

#include <duktape.h>
#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/format.h"
#include "platform/foundation/settings.h"
#include "platform/net/cookies.h"
#include "platform/net/escape.h"
#include "platform/web/duktape/bytecode.h"
#include "platform/web/duktape/exec_budget.h"
#include "platform/web/html_bounds.h"
#include "platform/web/page_prelude.h"
#include "platform/web/script_syntax.h"

// A word on Duktape's errors: the packaged Duktape is C and throws by
// longjmp. Every entry into a page's context therefore runs inside
// duk_safe_call (Page::enter), page functions are called with duk_pcall, and
// the native functions below only use calls that cannot throw on page input
// (duk_get_*, pushes that fail only when the page's heap is exhausted).

namespace web {

namespace {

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

// One element or text of the parsed document, in document order.
struct ParsedNode {
  int parent = -1;  // index of the parent element; -1 for the document
  std::string tag;  // lower case; kTextTag for a text node
  std::vector<std::string> attrs;  // name, value, name, value, ...
  // The raw text of script, style, title and textarea; a text node's text.
  std::string text;
  unsigned line = 0;  // the document line where the raw text begins; 0: none
  const std::string* attr(std::string_view name) const {
    for (size_t i = 0; i + 1 < attrs.size(); i += 2)
      if (attrs[i] == name) return &attrs[i + 1];
    return nullptr;
  }
};

// What one parse of a document may hold in memory. The document's own
// bounds (html_bounds.h) keep a parse far below it; a document that the
// tree builder still makes grow past it (formatting elements that it opens
// again and again) is given up.
constexpr size_t kMaxParserBytes = size_t{256} << 20;

// Gumbo's memory comes from this arena and is freed at once afterwards: the
// parse output is never walked by gumbo's own (recursive) destroy function,
// which a deeply nested document could drive through the whole stack. An
// allocation past kMaxParserBytes ends the parse (a jump back to
// gumboParse; gumbo is C and holds nothing else).
struct GumboArena {
  std::vector<void*> blocks;
  size_t bytes = 0;
  std::jmp_buf full;
  ~GumboArena() {
    for (void* b : blocks) std::free(b);
  }
};
void* arenaAlloc(void* userdata, size_t size) {
  auto* arena = static_cast<GumboArena*>(userdata);
  if (size > kMaxParserBytes - std::min(arena->bytes, kMaxParserBytes)) std::longjmp(arena->full, 1);
  void* p = std::malloc(size ? size : 1);
  if (!p) std::abort();  // gumbo does not check its allocations
  arena->blocks.push_back(p);
  arena->bytes += size;
  return p;
}
void arenaFree(void*, void*) {}

// The parse, or null when it needed more than the arena may hold.
GumboOutput* gumboParse(GumboArena& arena, std::string_view html) {
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = arenaAlloc;
  options.deallocator = arenaFree;
  options.userdata = &arena;
  options.max_errors = 0;
  if (setjmp(arena.full) != 0) return nullptr;
  return gumbo_parse_with_options(&options, html.data(), html.size());
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string tagNameOf(const GumboElement& el) {
  if (el.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(el.tag);
  GumboStringPiece piece = el.original_tag;
  if (!piece.data) return "";
  gumbo_tag_from_original_text(&piece);
  return lower(std::string(piece.data, piece.length));
}

// The tag of a text node: no element's name begins with "#".
constexpr std::string_view kTextTag = "#text";

bool holdsRawText(const std::string& tag) {
  return tag == "script" || tag == "style" || tag == "title" || tag == "textarea";
}

// The nodes of a document within its bounds (html_bounds.h), at most
// `maxNodes` of them (the parser can make more elements than the tags it
// reads); `problem` tells what was given up, if anything.
std::vector<ParsedNode> parseHtml(std::string_view html, size_t maxNodes, std::string& problem) {
  GumboArena arena;
  GumboOutput* output = gumboParse(arena, html);
  std::vector<ParsedNode> out;
  if (!output) {
    problem = "the parser needed more than " + std::to_string(kMaxParserBytes >> 20) + " MiB: loaded empty";
    return out;
  }
  std::vector<std::pair<const GumboNode*, int>> stack;
  const GumboVector& top = output->document->v.document.children;
  for (unsigned i = top.length; i-- > 0;) stack.emplace_back(static_cast<const GumboNode*>(top.data[i]), -1);
  while (!stack.empty()) {
    if (out.size() >= maxNodes) {
      problem = "cut after " + std::to_string(maxNodes) + " nodes";
      break;
    }
    auto [node, parent] = stack.back();
    stack.pop_back();
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_CDATA || node->type == GUMBO_NODE_WHITESPACE) {
      // Text of an element becomes a text node; raw text is its element's own.
      if (parent >= 0 && !holdsRawText(out[parent].tag)) {
        ParsedNode text;
        text.parent = parent;
        text.tag = kTextTag;
        text.text = node->v.text.text;
        out.push_back(std::move(text));
      }
      continue;
    }
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboElement& el = node->v.element;
    ParsedNode pn;
    pn.parent = parent;
    pn.tag = tagNameOf(el);
    for (unsigned i = 0; i < el.attributes.length; ++i) {
      auto* a = static_cast<const GumboAttribute*>(el.attributes.data[i]);
      pn.attrs.emplace_back(a->name ? a->name : "");
      pn.attrs.emplace_back(a->value ? a->value : "");
    }
    if (holdsRawText(pn.tag)) {
      for (unsigned i = 0; i < el.children.length; ++i) {
        auto* child = static_cast<const GumboNode*>(el.children.data[i]);
        if (child->type != GUMBO_NODE_TEXT && child->type != GUMBO_NODE_CDATA && child->type != GUMBO_NODE_WHITESPACE)
          continue;
        if (pn.text.empty()) pn.line = child->v.text.start_pos.line;
        pn.text += child->v.text.text;
      }
    }
    int index = static_cast<int>(out.size());
    out.push_back(std::move(pn));
    for (unsigned i = el.children.length; i-- > 0;)
      stack.emplace_back(static_cast<const GumboNode*>(el.children.data[i]), index);
  }
  return out;
}

// The script types a page may run: none, or a JavaScript MIME type.
bool isScriptType(const std::string* type) {
  if (!type) return true;
  std::string t = lower(*type);
  auto b = t.find_first_not_of(" \t\r\n\f");
  if (b == std::string::npos) return true;
  t = t.substr(b, t.find_last_not_of(" \t\r\n\f") - b + 1);
  for (const char* kind : {"javascript", "ecmascript", "jscript", "livescript"})
    if (t.find(kind) != std::string::npos) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------

namespace {

DuktapeEngine::Counters gCounters;  // main thread

// The bytecode of the texts compiled once per process (the page prelude and
// the shared scripts), keyed by the address of the text, which lives for the
// process. Only bytecode dumped here is ever loaded.
struct BytecodeStore {
  std::mutex mutex;
  std::unordered_map<const void*, std::shared_ptr<const std::string>> byText;
};
BytecodeStore& bytecodeStore() {
  static auto* store = new BytecodeStore;  // lives for the process
  return *store;
}

// Names that a plain path may not hold: the reserved words and literals, and
// the two names that a call would treat apart ("eval" is a direct eval in
// the script's own scope; "arguments" means something else in a function).
bool isReservedName(std::string_view name) {
  return web::syntax::isReservedWord(name) || name == "eval" || name == "arguments";
}

// "a", "a.b.c": ASCII names joined by dots, none of them reserved.
bool isPlainPath(std::string_view path) {
  if (path.empty() || path.size() > 256) return false;
  size_t start = 0;
  for (;;) {
    size_t dot = path.find('.', start);
    std::string_view name = path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!web::syntax::isIdentifierName(name) || isReservedName(name)) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// How an argument text can be handed to the engine's JSON reader.
enum class ArgumentText {
  AsIs,
  // Characters outside the BMP: the reader keeps one as a single character
  // where the script compiler makes a surrogate pair, so they are written as
  // \u escapes first (only strings can hold them in JSON).
  Escaped,
  // Not valid UTF-8, or a raw U+2028 or U+2029, which end a line in a script
  // but not in JSON: left to the script form, whose compiler decides.
  ScriptOnly,
};

ArgumentText classify(std::string_view text) {
  auto u = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  ArgumentText kind = ArgumentText::AsIs;
  size_t n = text.size();
  for (size_t i = 0; i < n;) {
    // Eight ASCII bytes at a time, the common case of JSON texts.
    if (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    unsigned c = u(i);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (len == 0 || c > 0xF4 || i + len > n) return ArgumentText::ScriptOnly;
    for (size_t k = 1; k < len; ++k)
      if ((u(i + k) & 0xC0) != 0x80) return ArgumentText::ScriptOnly;
    unsigned c1 = u(i + 1);
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F))
      return ArgumentText::ScriptOnly;
    if (c == 0xE2 && c1 == 0x80 && (u(i + 2) == 0xA8 || u(i + 2) == 0xA9)) return ArgumentText::ScriptOnly;
    if (len == 4) kind = ArgumentText::Escaped;
    i += len;
  }
  return kind;
}

// Pushes the number of a JSON text that is a plain integer ("7", "-12", at
// most 15 digits, so exact as a double): what the JSON reader would give,
// without it. False, pushing nothing, for any other text.
bool pushPlainInteger(duk_context* ctx, std::string_view text) {
  bool negative = !text.empty() && text.front() == '-';
  std::string_view digits = negative ? text.substr(1) : text;
  if (digits.empty() || digits.size() > 15 || (digits.front() == '0' && digits.size() > 1)) return false;
  int64_t value = 0;
  for (char d : digits) {
    if (d < '0' || d > '9') return false;
    value = value * 10 + (d - '0');
  }
  double number = static_cast<double>(value);
  duk_push_number(ctx, negative ? -number : number);  // "-0" is -0, as JSON reads it
  return true;
}

// The text with every 4-byte character written as its surrogate escapes.
std::string escapeAstral(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  auto unit = [&](unsigned v) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
  };
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0xF0) {
      out += text[i++];
      continue;
    }
    unsigned cp = ((c & 0x07u) << 18) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 12) |
                  ((static_cast<unsigned char>(text[i + 2]) & 0x3Fu) << 6) |
                  (static_cast<unsigned char>(text[i + 3]) & 0x3Fu);
    cp -= 0x10000;
    unit(0xD800 + (cp >> 10));
    unit(0xDC00 + (cp & 0x3FF));
    i += 4;
  }
  return out;
}

}  // namespace

struct DuktapeEngine::Page : std::enable_shared_from_this<DuktapeEngine::Page> {
  Page(EngineHost& h, ns::Ref<net::URL> u, bool notify, const Options& options)
      : host(&h),
        url(std::move(u)),
        notifyHost(notify),
        heapLimit(options.heapLimit),
        scriptBudget(options.scriptBudget),
        keepCompiled(options.keepCompiled) {}
  ~Page();

  // The host; null once the page has been closed.
  EngineHost* host;
  ns::Ref<net::URL> url;
  bool notifyHost;
  duk_context* ctx = nullptr;
  bool ready = false;   // the prelude ran
  bool dead = false;    // the engine failed fatally: the heap is never touched again
  bool closed = false;  // replaced or engine gone: nothing of it runs any more
  size_t heapLimit;
  size_t heapBytes = 0;
  std::chrono::milliseconds scriptBudget;
  bool keepCompiled;

  // The page's compiled functions by the exact text they came from, held in
  // the heap stash under their slot numbers, which keeps them alive (and in
  // place: Duktape does not move objects), so they are pushed again by their
  // heap pointers; the least recently used go first.
  struct CachedScript {
    duk_uarridx_t slot;
    void* function;
    uint64_t used;
  };
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, CachedScript, TextHash, std::equal_to<>> scripts;
  size_t scriptBytes = 0;
  uint64_t scriptUses = 0;
  struct {
    std::string function;
    size_t argc = SIZE_MAX;
    std::string key;
  } lastWrapper;
  duk_uarridx_t nextSlot = 0;

  std::vector<ParsedNode> nodes;
  size_t nextNode = 0;
  bool parsed = false;
  bool finished = false;
  bool finishPosted = false;
  int pending = 0;  // images, frames and dynamic scripts the load event waits for
  uint64_t lastResource = 0;
  std::unordered_map<uint64_t, uint64_t> resources;  // own id -> host ticket, while loading
  uint64_t lastTimer = 0;
  std::unordered_map<uint64_t, dispatch::RunLoop::TimerId> timers;

  bool usable() const { return !closed && !dead && ready; }
  template <class F>
  bool enter(F&& body);
  void start();
  void begin(std::string_view html);
  void continueParsing();
  void maybeFinish();
  void runScript(std::string_view code, const std::string& filename);
  void callDom(const char* method, const std::function<int(duk_context*)>& pushArgs);
  std::string logError(duk_context* c, duk_idx_t idx, const std::string& what);
  bool pushScript(duk_context* c, std::string_view code);
  bool pushShared(duk_context* c, const void* key, std::string_view code);
  bool pushCallWrapper(duk_context* c, std::string_view function, size_t argc);
  bool pushCached(duk_context* c, std::string_view key);
  void keep(duk_context* c, std::string key);
  Evaluation resultAt(duk_context* c, duk_idx_t idx, size_t maxBytes);
  ns::Ref<net::URL> resolve(std::string_view text) const;
  ns::Ref<net::URLRequest> makeRequest(const ns::Ref<net::URL>& target) const;
  uint64_t load(const ns::Ref<net::URL>& target,
                std::function<void(Page&, const Resource* resource)> done);
  void loadSubresource(const ns::Ref<net::URL>& target, bool isScript);
  void requestNavigation(const ns::Ref<net::URL>& target, bool mainFrame);
  uint64_t addTimer(double ms, bool repeat);
  void cancelTimer(uint64_t id);
  void stopLoading();
  void close();
};

namespace {

// The entry in progress on this thread, the recovery point of the fatal
// handler. Pages live on the main thread; thread_local keeps engines on other
// threads apart all the same.
struct Entry {
  std::jmp_buf jump;
  DuktapeEngine::Page* page;
  Entry* outer;
};
thread_local Entry* tEntry = nullptr;

DuktapeEngine::Page* enteredPage() { return tEntry ? tEntry->page : nullptr; }

// Duktape calls this only for an error that no protected call catches, which
// cannot come from page input since every entry is protected. Should it
// happen all the same, control goes back to the entry, the page is marked
// dead and its heap abandoned; the process goes on.
void onFatal(void*, const char* msg) {
  logLine(std::string("script engine failed: ") + (msg ? msg : "unknown error"));
  if (tEntry) std::longjmp(tEntry->jump, 1);
  std::abort();  // outside any entry: a fault of the engine's own use, never page input
}

// The page heap's allocator: counts bytes and refuses beyond the limit, which
// Duktape turns into a RangeError of the script that asked.
constexpr size_t kAllocHeader = alignof(std::max_align_t);
size_t& sizeOf(void* block) { return *static_cast<size_t*>(block); }

void* pageAlloc(void* udata, duk_size_t size) {
  auto* page = static_cast<DuktapeEngine::Page*>(udata);
  if (size > page->heapLimit - page->heapBytes) return nullptr;
  auto* raw = static_cast<unsigned char*>(std::malloc(size + kAllocHeader));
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
  std::free(raw);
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
  auto* moved = static_cast<unsigned char*>(std::realloc(raw, size + kAllocHeader));
  if (!moved) return nullptr;
  sizeOf(moved) = size;
  page->heapBytes = page->heapBytes - old + size;
  return moved + kAllocHeader;
}

// ---- the native functions behind the prelude's `native` object

duk_ret_t nativeReportError(duk_context* ctx) {
  if (auto* page = enteredPage()) page->logError(ctx, 0, "script error");
  return 0;
}

duk_ret_t nativeLog(duk_context* ctx) {
  logLine("console." + textAt(ctx, 0) + ": " + textAt(ctx, 1));
  return 0;
}

duk_ret_t nativeGetCookie(duk_context* ctx) {
  auto* page = enteredPage();
  std::string text = page ? net::HTTPCookieStorage::sharedHTTPCookieStorage()->documentCookieForURL(*page->url) : "";
  duk_push_lstring(ctx, text.data(), text.size());
  return 1;
}

duk_ret_t nativeSetCookie(duk_context* ctx) {
  if (auto* page = enteredPage())
    net::HTTPCookieStorage::sharedHTTPCookieStorage()->setCookieFromDocument(textAt(ctx, 0), *page->url);
  return 0;
}

template <bool kMainFrame>
duk_ret_t nativeNavigate(duk_context* ctx) {
  auto* page = enteredPage();
  if (!page) return 0;
  if (auto target = page->resolve(textAt(ctx, 0))) {
    page->requestNavigation(target, kMainFrame);
  } else {
    logLine("navigation to an invalid URL ignored");
  }
  return 0;
}

template <bool kScript>
duk_ret_t nativeLoad(duk_context* ctx) {
  auto* page = enteredPage();
  if (!page) return 0;
  if (auto target = page->resolve(textAt(ctx, 0))) {
    page->loadSubresource(target, kScript);
  } else {
    logLine("resource with an invalid URL ignored");
  }
  return 0;
}

duk_ret_t nativeAddTimer(duk_context* ctx) {
  auto* page = enteredPage();
  double ms = duk_get_number_default(ctx, 0, 0);
  bool repeat = duk_get_boolean_default(ctx, 1, false);
  duk_push_number(ctx, page ? static_cast<double>(page->addTimer(ms, repeat)) : 0.0);
  return 1;
}

duk_ret_t nativeCancelTimer(duk_context* ctx) {
  double id = duk_get_number_default(ctx, 0, 0);
  if (auto* page = enteredPage(); page && id > 0 && id < 9e15) page->cancelTimer(static_cast<uint64_t>(id));
  return 0;
}

duk_ret_t nativeResolveURL(duk_context* ctx) {
  auto* page = enteredPage();
  std::string text = textAt(ctx, 0);
  auto target = page ? page->resolve(text) : nullptr;
  std::string out = target ? target->absoluteString() : text;
  duk_push_lstring(ctx, out.data(), out.size());
  return 1;
}

const duk_function_list_entry kNativeFunctions[] = {
    {"reportError", nativeReportError, 1},
    {"log", nativeLog, 2},
    {"getCookie", nativeGetCookie, 0},
    {"setCookie", nativeSetCookie, 1},
    {"navigate", nativeNavigate<true>, 1},
    {"navigateFrame", nativeNavigate<false>, 1},
    {"loadImage", nativeLoad<false>, 1},
    {"loadScript", nativeLoad<true>, 1},
    {"addTimer", nativeAddTimer, 2},
    {"cancelTimer", nativeCancelTimer, 1},
    {"resolveURL", nativeResolveURL, 1},
    {nullptr, nullptr, 0},
};

// The parts of the page's URL that `location` shows.
std::vector<std::pair<const char*, std::string>> locationParts(const net::URL& url) {
  auto abs = url.absoluteURL();
  const net::URL& u = abs ? *abs : url;
  std::string scheme = lower(u.scheme().value_or(""));
  std::string hostname = u.host().value_or("");
  std::string port = u.portString().value_or("");
  std::string path = u.path().value_or("");
  if (auto params = u.parameterString()) path += ";" + *params;
  if (path.empty() && u.host()) path = "/";
  std::string query = u.query().value_or("");
  std::string fragment = u.fragment().value_or("");
  std::string host = port.empty() ? hostname : hostname + ":" + port;
  bool network = scheme == "http" || scheme == "https";
  return {
      {"href", u.absoluteString()},
      {"protocol", scheme + ":"},
      {"host", host},
      {"hostname", hostname},
      {"port", port},
      {"pathname", path},
      {"search", query.empty() ? "" : "?" + query},
      {"hash", fragment.empty() ? "" : "#" + fragment},
      {"origin", network ? scheme + "://" + host : "null"},
  };
}

}  // namespace

// ---------------------------------------------------------------------------
// Page

// Runs body(ctx) inside a protected call with this page current. An error
// that escapes the body is logged. Answers false when the page cannot run
// script (closed or dead), or when the engine failed fatally during the call.
template <class F>
bool DuktapeEngine::Page::enter(F&& body) {
  if (closed || dead || !ctx) return false;
  struct Call {
    F* body;
  } call{&body};
  // The page's own set-up (the prelude, before `ready`) is ours, not the
  // page's script: it runs without the page's budget.
  duk::BudgetScope budget(ready ? scriptBudget : std::chrono::milliseconds(0));
  Entry entry;
  entry.page = this;
  entry.outer = tEntry;
  tEntry = &entry;
  if (setjmp(entry.jump) != 0) {
    tEntry = entry.outer;
    dead = true;
    logLine("the page at " + nameOf(*url) + " has stopped running script");
    return false;
  }
  duk_int_t rc = duk_safe_call(
      ctx,
      [](duk_context* c, void* udata) -> duk_ret_t {
        (*static_cast<Call*>(udata)->body)(c);
        return 0;
      },
      &call, 0, 1);
  if (rc != DUK_EXEC_SUCCESS) logError(ctx, -1, "script error");
  duk_pop(ctx);
  tEntry = entry.outer;
  return true;
}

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

std::string DuktapeEngine::Page::logError(duk_context* c, duk_idx_t idx, const std::string& what) {
  duk_size_t len = 0;
  const char* s = duk_safe_to_stacktrace(c, idx);
  len = s ? std::strlen(s) : 0;
  std::string text = toUtf8(s, std::min<size_t>(len, 2000));
  if (duk::budgetExpired()) {
    logLine("script stopped in " + nameOf(*url) + ": it ran past its budget of " +
            std::to_string(scriptBudget.count()) + " ms: " + text);
    return text;
  }
  logLine(what + " in " + nameOf(*url) + ": " + text);
  return text;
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
  constexpr double kMaxDelay = std::numeric_limits<int32_t>::max();
  if (!(ms > 0)) ms = 0;
  if (ms > kMaxDelay) ms = kMaxDelay;
  auto delay = static_cast<uint64_t>(ms);
  uint64_t id = ++lastTimer;
  std::weak_ptr<Page> weak = weak_from_this();
  auto timer = dispatch::RunLoop::main().addTimer(delay, repeat ? std::max<uint64_t>(delay, 1) : 0, [weak, id, repeat] {
    auto page = weak.lock();
    if (!page || !page->usable()) return;
    if (!repeat) page->timers.erase(id);
    page->callDom("fireTimer", [id](duk_context* c) {
      duk_push_number(c, static_cast<double>(id));
      return 1;
    });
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

void DuktapeEngine::Page::begin(std::string_view html) {
  // A document beyond what one page may hold is flattened or cut first, so
  // that its parse takes moments, with one line naming the page.
  const DocumentBounds bounds;
  BoundedDocument bounded = boundDocument(html, bounds);
  if (bounded.changed) html = bounded.text;
  std::string problem;
  nodes = parseHtml(html, 2 * bounds.maxElements, problem);  // elements and the texts between them
  std::string summary = bounded.summary(bounds);
  if (!problem.empty() && !bounded.cutAtElements) summary += (summary.empty() ? "" : ", ") + problem;
  if (!summary.empty()) logLine("the document at " + nameOf(*url) + " is beyond what a page may hold: " + summary);
  continueParsing();
}

void DuktapeEngine::Page::continueParsing() {
  while (!closed && nextNode < nodes.size()) {
    size_t index = nextNode++;
    if (!usable()) continue;  // a page without script still completes its load
    const ParsedNode& node = nodes[index];
    callDom("insert", [&](duk_context* c) {
      duk_push_number(c, static_cast<double>(index));
      duk_push_int(c, node.parent);
      duk_push_lstring(c, node.tag.data(), node.tag.size());
      duk_push_array(c);
      for (size_t i = 0; i < node.attrs.size(); ++i) {
        duk_push_lstring(c, node.attrs[i].data(), node.attrs[i].size());
        duk_put_prop_index(c, -2, static_cast<duk_uarridx_t>(i));
      }
      duk_push_lstring(c, node.text.data(), node.text.size());
      return 5;
    });
    if (node.tag != "script" || !isScriptType(node.attr("type"))) continue;
    if (const std::string* src = node.attr("src")) {
      if (src->empty()) continue;
      auto target = resolve(*src);
      if (!target) {
        logLine("script with an invalid URL skipped");
        continue;
      }
      std::string name = nameOf(*target);
      // The parser waits for the script, then goes on from its completion.
      load(target, [name](Page& page, const Resource* resource) {
        if (resource && resource->isHTTPSuccess()) {
          page.runScript(resource->body, name);
        } else {
          logLine("script not loaded: " + name);
        }
        page.continueParsing();
      });
      return;
    }
    // Lines of an inline script count from the document's first line, as a
    // browser counts them in its errors.
    std::string code(node.line > 1 ? node.line - 1 : 0, '\n');
    code += node.text;
    runScript(code, nameOf(*url));
  }
  if (closed || parsed) return;
  parsed = true;
  callDom("setReadyState", [](duk_context* c) {
    duk_push_string(c, "interactive");
    return 1;
  });
  callDom("fire", [](duk_context* c) {
    duk_push_string(c, "DOMContentLoaded");
    return 1;
  });
  maybeFinish();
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

// ---------------------------------------------------------------------------
// Compiled scripts

// Pushes the function that evaluates `code` as duk_peval would (eval code,
// no file name, `this` the global object when called): from the page's
// cache, as the process's bytecode of a shared text, or compiled now. False,
// with the compile error pushed instead, when the text does not compile.
bool DuktapeEngine::Page::pushScript(duk_context* c, std::string_view code) {
  if (keepCompiled) {
    if (pushCached(c, code)) return true;
    if (auto shared = SharedScripts::find(code)) return pushShared(c, shared.get(), *shared);
  }
  ++gCounters.compiles;
  if (duk_pcompile_lstring(c, DUK_COMPILE_EVAL, code.data(), code.size()) != DUK_EXEC_SUCCESS) return false;
  if (keepCompiled && code.size() <= kMaxCachedScriptText) keep(c, std::string(code));
  return true;
}

// A text compiled once per process: its bytecode is loaded into each page.
bool DuktapeEngine::Page::pushShared(duk_context* c, const void* key, std::string_view code) {
  auto& store = bytecodeStore();
  std::shared_ptr<const std::string> bytecode;
  if (keepCompiled) {
    std::lock_guard lock(store.mutex);
    auto it = store.byText.find(key);
    if (it != store.byText.end()) bytecode = it->second;
  }
  if (bytecode) {
    void* buffer = duk_push_fixed_buffer(c, bytecode->size());
    std::memcpy(buffer, bytecode->data(), bytecode->size());
    zolvan_duk_load_function(c);
    ++gCounters.bytecodeLoads;
    return true;
  }
  ++gCounters.compiles;
  if (duk_pcompile_lstring(c, DUK_COMPILE_EVAL, code.data(), code.size()) != DUK_EXEC_SUCCESS) return false;
  if (!keepCompiled) return true;
  duk_dup_top(c);
  duk_dump_function(c);
  duk_size_t size = 0;
  const auto* data = static_cast<const char*>(duk_get_buffer_data(c, -1, &size));
  auto dumped = std::make_shared<const std::string>(data, size);
  duk_pop(c);
  std::lock_guard lock(store.mutex);
  store.byText.emplace(key, std::move(dumped));
  return true;
}

// The function of a direct call, "function (a0, a1) { return <path>(a0,
// a1); }": its body is the call of the script form, so the lookup of the
// path, `this`, the result and every error are the script's own.
bool DuktapeEngine::Page::pushCallWrapper(duk_context* c, std::string_view function, size_t argc) {
  // The bridge calls one function again and again: its key is remembered.
  if (lastWrapper.argc == argc && lastWrapper.function == function && pushCached(c, lastWrapper.key)) return true;
  std::string params;
  for (size_t i = 0; i < argc; ++i) {
    if (i) params += ", ";
    params += "a" + std::to_string(i);
  }
  std::string source = "(function (" + params + ") { return " + std::string(function) + "(" + params + "); })";
  // Kept under a key that no evaluated text can have: it is the function
  // itself, not the program that makes it.
  std::string key = '\x01' + source;
  lastWrapper = {std::string(function), argc, key};
  if (pushCached(c, key)) return true;
  ++gCounters.compiles;
  if (duk_pcompile_lstring(c, DUK_COMPILE_EVAL, source.data(), source.size()) != DUK_EXEC_SUCCESS) return false;
  duk_push_global_object(c);
  if (duk_pcall_method(c, 0) != DUK_EXEC_SUCCESS || !duk_is_function(c, -1)) return false;
  keep(c, std::move(key));
  return true;
}

bool DuktapeEngine::Page::pushCached(duk_context* c, std::string_view key) {
  auto it = scripts.find(key);
  if (it == scripts.end()) return false;
  it->second.used = ++scriptUses;
  duk_push_heapptr(c, it->second.function);
  ++gCounters.cacheHits;
  return true;
}

// Keeps the function on top of the stack under `key`, making room first.
void DuktapeEngine::Page::keep(duk_context* c, std::string key) {
  if (key.size() > kMaxCachedScriptBytes || scripts.count(key)) return;
  duk_push_global_stash(c);
  while (!scripts.empty() &&
         (scripts.size() >= kMaxCachedScripts || scriptBytes + key.size() > kMaxCachedScriptBytes)) {
    auto oldest = scripts.begin();
    for (auto it = scripts.begin(); it != scripts.end(); ++it)
      if (it->second.used < oldest->second.used) oldest = it;
    duk_del_prop_index(c, -1, oldest->second.slot);
    scriptBytes -= oldest->first.size();
    scripts.erase(oldest);
  }
  duk_uarridx_t slot = nextSlot++;
  duk_dup(c, -2);
  void* function = duk_get_heapptr(c, -1);
  duk_put_prop_index(c, -2, slot);
  duk_pop(c);
  scriptBytes += key.size();
  scripts.emplace(std::move(key), CachedScript{slot, function, ++scriptUses});
}

// The result at idx as an evaluation answers it: a text as it is, a number
// or boolean as its script text, anything else "".
Evaluation DuktapeEngine::Page::resultAt(duk_context* c, duk_idx_t idx, size_t maxBytes) {
  Evaluation out;
  if (duk_is_string(c, idx)) {
    duk_size_t len = 0;
    duk_get_lstring(c, idx, &len);
    if (len > maxBytes) return {Evaluation::Status::TooLarge, std::to_string(len) + " bytes"};
    out.text = textAt(c, idx);
  } else if (duk_is_number(c, idx)) {
    duk_dup(c, idx);
    duk_to_string(c, -1);
    out.text = textAt(c, -1);
    duk_pop(c);
  } else if (duk_is_boolean(c, idx)) {
    out.text = duk_get_boolean(c, idx) ? "true" : "false";
  }
  return out;
}

// ---------------------------------------------------------------------------
// Engine

DuktapeEngine::DuktapeEngine(EngineHost& host) : DuktapeEngine(host, Options{}) {}

DuktapeEngine::DuktapeEngine(EngineHost& host, Options options) : host_(host), options_(options) {}

DuktapeEngine::~DuktapeEngine() {
  if (page_) page_->close();
}

DuktapeEngine::Options DuktapeEngine::optionsFromSettings() {
  Options options;
  double ms = ns::Settings::shared().number(kScriptBudgetSetting, static_cast<double>(kDefaultScriptBudgetMs));
  // Beyond a day is no limit worth keeping apart from none.
  options.scriptBudget = std::chrono::milliseconds(ms > 0 ? static_cast<int64_t>(std::min(ms, 86400000.0)) : 0);
  return options;
}

EngineFactory DuktapeEngine::factory() {
  return [](EngineHost& host) -> std::unique_ptr<Engine> {
    return std::make_unique<DuktapeEngine>(host, optionsFromSettings());
  };
}

EngineFactory DuktapeEngine::factory(Options options) {
  return [options](EngineHost& host) -> std::unique_ptr<Engine> {
    return std::make_unique<DuktapeEngine>(host, options);
  };
}

void DuktapeEngine::loadDocument(std::string html, ns::Ref<net::URL> url) {
  if (!url) url = net::URL::URLWithString("about:blank");
  if (page_) page_->close();
  page_ = std::make_shared<Page>(host_, std::move(url), true, options_);
  page_->start();
  auto page = page_;  // a script of the page may replace it while it runs
  page->begin(html);
}

void DuktapeEngine::stopLoading() {
  if (page_) page_->stopLoading();
}

DuktapeEngine::Page& DuktapeEngine::currentPage() {
  if (!page_) {
    page_ = std::make_shared<Page>(host_, net::URL::URLWithString("about:blank"), false, options_);
    page_->start();
    page_->begin("");
    // Nothing to wait for on a blank page: it is complete at once.
    page_->finished = true;
    page_->callDom("setReadyState", [](duk_context* c) {
      duk_push_string(c, "complete");
      return 1;
    });
  }
  return *page_;
}

DuktapeEngine::Counters DuktapeEngine::counters() { return gCounters; }

std::string DuktapeEngine::evaluate(std::string_view script) { return evaluateScript(script).resultText(); }

Evaluation DuktapeEngine::evaluateScript(std::string_view script, size_t maxResultBytes) {
  Page& page = currentPage();
  std::optional<Evaluation> out;  // none: the page could not run script
  page.enter([&](duk_context* c) {
    if (!page.pushScript(c, script)) {
      out = Evaluation{Evaluation::Status::Failed, page.logError(c, -1, "script error")};
    } else {
      duk_push_global_object(c);
      if (duk_pcall_method(c, 0) != DUK_EXEC_SUCCESS) {
        out = Evaluation{Evaluation::Status::Failed, page.logError(c, -1, "script error")};
      } else {
        out = page.resultAt(c, -1, maxResultBytes);
      }
    }
    duk_pop(c);
  });
  if (!out) return {Evaluation::Status::Failed, "the page cannot run script"};
  return std::move(*out);
}

Evaluation DuktapeEngine::callFunction(const FunctionCall& call) {
  if (!options_.keepCompiled) {
    ++gCounters.callFallbacks;
    return evaluateScript(call.script());
  }
  Page& page = currentPage();
  // The path of the last direct call is known to be plain.
  bool direct = call.function == page.lastWrapper.function || isPlainPath(call.function);
  // The argument texts as the engine's reader gets them; copied only when
  // one has characters outside the BMP to escape.
  const std::vector<std::string_view>* arguments = &call.arguments;
  std::vector<std::string_view> rewritten;
  std::vector<std::string> escaped;
  for (size_t i = 0; direct && i < call.arguments.size(); ++i) {
    switch (classify(call.arguments[i])) {
      case ArgumentText::AsIs:
        break;
      case ArgumentText::Escaped:
        if (rewritten.empty()) {
          rewritten = call.arguments;
          escaped.reserve(call.arguments.size());  // the views below stay valid
          arguments = &rewritten;
        }
        rewritten[i] = escaped.emplace_back(escapeAstral(call.arguments[i]));
        break;
      case ArgumentText::ScriptOnly:
        direct = false;
        break;
    }
  }
  if (!direct) {
    ++gCounters.callFallbacks;
    return evaluateScript(call.script());
  }
  std::optional<Evaluation> out;  // none: the call is made as a script
  page.enter([&](duk_context* c) {
    duk_idx_t base = duk_get_top(c);
    if (!page.pushCallWrapper(c, call.function, arguments->size())) {
      duk_set_top(c, base);
      return;
    }
    // The engine's own JSON reader decodes the arguments; what it refuses
    // (not strict JSON, a callback id that is a name, "(null)", nesting
    // beyond its limit) goes to the script form, whose compiler decides as
    // before.
    auto argc = static_cast<duk_idx_t>(arguments->size());
    if (argc > 0) {
      auto decode = [](duk_context* ctx, void* udata) -> duk_ret_t {
        const auto& texts = *static_cast<const std::vector<std::string_view>*>(udata);
        for (std::string_view text : texts) {
          if (pushPlainInteger(ctx, text)) continue;
          duk_push_lstring(ctx, text.data(), text.size());
          duk_json_decode(ctx, -1);
        }
        return static_cast<duk_ret_t>(texts.size());
      };
      if (duk_safe_call(c, decode, const_cast<std::vector<std::string_view>*>(arguments), 0, argc) !=
          DUK_EXEC_SUCCESS) {
        duk_set_top(c, base);
        return;
      }
    }
    ++gCounters.directCalls;
    if (duk_pcall(c, argc) != DUK_EXEC_SUCCESS) {
      out = Evaluation{Evaluation::Status::Failed, page.logError(c, -1, "script error")};
    } else {
      out = page.resultAt(c, -1, SIZE_MAX);
    }
    duk_set_top(c, base);
  });
  if (out) return std::move(*out);
  if (page.dead || page.closed) return {Evaluation::Status::Failed, "the page cannot run script"};
  ++gCounters.callFallbacks;
  return evaluateScript(call.script());
}

}  // namespace web
