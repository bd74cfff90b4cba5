#include "platform/web/duktape_internal.h"

#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdlib>
#include <memory>

#include "platform/web/html_bounds.h"

namespace web {

using namespace duktape_detail;

namespace {

// Gumbo's memory comes from this arena and is freed at once afterwards: the
// parse output is never walked by gumbo's own (recursive) destroy function,
// which a deeply nested document could drive through the whole stack. An
// allocation past `limit` (the page's parser limit; the document's own
// bounds, html_bounds.h, keep a parse far below it) ends the parse (a jump
// back to gumboParse; gumbo is C and holds nothing else).
struct GumboArena {
  explicit GumboArena(size_t l) : limit(l) {}
  size_t limit;
  std::vector<void*> blocks;
  size_t bytes = 0;
  std::jmp_buf full;
  ~GumboArena() {
    for (void* b : blocks) std::free(b);
  }
};
void* arenaAlloc(void* userdata, size_t size) {
  auto* arena = static_cast<GumboArena*>(userdata);
  if (size > arena->limit - std::min(arena->bytes, arena->limit)) std::longjmp(arena->full, 1);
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
// reads); `problem` tells what was given up, if anything. A document whose
// parse needs more than `parserLimit` bytes is cut to half until it fits.
std::vector<ParsedNode> parseHtml(std::string_view html, size_t maxNodes, size_t parserLimit, std::string& problem) {
  auto arena = std::make_unique<GumboArena>(parserLimit);
  GumboOutput* output = gumboParse(*arena, html);
  size_t kept = html.size();
  while (!output && kept > 0) {
    kept /= 2;
    arena = std::make_unique<GumboArena>(parserLimit);
    output = gumboParse(*arena, html.substr(0, kept));
  }
  std::vector<ParsedNode> out;
  if (kept < html.size())
    problem = "the parser needed more than " + std::to_string(parserLimit) + " bytes: " +
              (output ? "cut at " + std::to_string(kept) + " bytes" : std::string("loaded empty"));
  if (!output) return out;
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

void DuktapeEngine::Page::begin(std::string_view html) {
  // A document beyond what one page may hold is flattened or cut first, so
  // that its parse takes moments, with one line naming the page.
  const DocumentBounds bounds;
  BoundedDocument bounded = boundDocument(html, bounds);
  if (bounded.changed) html = bounded.text;
  std::string problem;
  nodes = parseHtml(html, 2 * bounds.maxElements, parserLimit, problem);  // elements and the texts between them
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

}  // namespace web
