#include "platform/web/html_bounds.h"

#include <algorithm>
#include <initializer_list>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace web {

namespace {

using Names = std::unordered_set<std::string_view>;

const Names& voidElements() {
  static const Names names{"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image",
                           "img", "input", "keygen", "link", "meta", "param", "source", "track", "wbr"};
  return names;
}

// Elements whose content is text up to their own end tag (outside foreign
// content). "plaintext" has no end: the rest of the document is its text.
const Names& rawTextElements() {
  static const Names names{"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes"};
  return names;
}

// The tree builder's special elements: an end tag of another element does
// not close anything above one of them.
const Names& specialElements() {
  static const Names names{
      "address", "applet",   "area",     "article",  "aside",    "base",       "basefont", "bgsound", "blockquote",
      "body",    "br",       "button",   "caption",  "center",   "col",        "colgroup", "dd",      "details",
      "dir",     "div",      "dl",       "dt",       "embed",    "fieldset",   "figcaption", "figure", "footer",
      "form",    "frame",    "frameset", "h1",       "h2",       "h3",         "h4",       "h5",      "h6",
      "head",    "header",   "hgroup",   "hr",       "html",     "iframe",     "img",      "input",   "keygen",
      "li",      "link",     "listing",  "main",     "marquee",  "menu",       "meta",     "nav",     "noembed",
      "noframes", "noscript", "object",  "ol",       "p",        "param",      "plaintext", "pre",    "script",
      "search",  "section",  "select",   "source",   "style",    "summary",    "table",    "tbody",   "td",
      "template", "textarea", "tfoot",   "th",       "thead",    "title",      "tr",       "track",   "ul",
      "wbr",     "xmp"};
  return names;
}

// The boundaries of the default scope of an element (an end tag or a start
// tag that closes an open element looks no further down).
const Names& scopeBoundaries() {
  static const Names names{"applet", "caption", "html", "table", "td", "th", "marquee", "object", "template"};
  return names;
}

// Start tags that close an open p first.
const Names& closesParagraph() {
  static const Names names{"address", "article", "aside", "blockquote", "center", "details", "dialog", "dir",
                           "div",     "dl",      "fieldset", "figcaption", "figure", "footer", "header", "hgroup",
                           "main",    "menu",    "nav",   "ol",          "p",      "search", "section", "summary",
                           "ul",      "h1",      "h2",    "h3",          "h4",     "h5",     "h6",      "pre",
                           "listing", "form",    "li",    "dd",          "dt"};
  return names;
}

// Start tags that end foreign content (svg, math) up to its HTML parent.
const Names& breakOutOfForeign() {
  static const Names names{"b",  "big", "blockquote", "body", "br",   "center", "code",  "dd",     "div",
                           "dl", "dt",  "em",         "embed", "h1",  "h2",     "h3",    "h4",     "h5",
                           "h6", "head", "hr",        "i",    "img",  "li",     "listing", "menu", "meta",
                           "nobr", "ol", "p",         "pre",  "ruby", "s",      "small", "span",   "strong",
                           "strike", "sub", "sup",    "table", "tt",  "u",      "ul",    "var"};
  return names;
}

// The formatting elements: the tree builder keeps a list of those open
// and, when one has been closed by another element's end (a paragraph's),
// opens a copy of it again (with its attributes) before the next text or
// inline element. Its checks walk the stack of open elements from the
// bottom for the newest entry of that list, at every character.
const Names& formattingElements() {
  static const Names names{"a", "b", "big", "code", "em", "font", "i", "nobr",
                           "s", "small", "strike", "strong", "tt", "u"};
  return names;
}

// Special start tags before which the tree builder opens those copies.
const Names& reconstructsFormatting() {
  static const Names names{"applet", "marquee", "object", "area", "br", "embed", "img",
                           "input", "keygen", "wbr", "button", "xmp"};
  return names;
}

bool isHeading(std::string_view n) { return n.size() == 2 && n[0] == 'h' && n[1] >= '1' && n[1] <= '6'; }
bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
char lowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// How far a search for an open element walks down from the top before it
// gives up; giving up leaves the elements open, which counts more depth,
// never less.
constexpr size_t kWalk = 256;

class Model {
 public:
  Model(std::string_view html, const DocumentBounds& bounds) : html_(html), bounds_(bounds) {}

  BoundedDocument run();

 private:
  struct Open {
    std::string name;
    bool foreign;  // in svg or math content (as the parser sees it)
    uint64_t id = 0;
  };
  // An entry of the tree builder's list of formatting elements: the open
  // element it stands for, open while stack_[index] is still it.
  struct Formatting {
    std::string name;
    size_t index;
    uint64_t id;
    size_t attributes;  // copied with it
  };
  bool isOpen(const Formatting& f) const { return f.index < stack_.size() && stack_[f.index].id == f.id; }
  size_t formattingDepth() const { return std::min(bounds_.maxFormattingDepth, bounds_.maxDepth); }
  bool reconstruct(size_t at, size_t& elements);
  // Counts n more attributes; false (the document is cut) past the cap.
  bool countAttributes(size_t n) {
    attributes_ += n;
    if (attributes_ <= bounds_.maxAttributesTotal) return true;
    result_.cutAtAttributes = true;
    return false;
  }
  void forget(const std::string& name) {
    for (size_t k = formatting_.size(); k-- > 0;)
      if (formatting_[k].name == name) {
        formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(k));
        return;
      }
  }

  bool inForeign() const {
    size_t kept = std::min(stack_.size(), bounds_.maxDepth);
    return kept > 0 && stack_[kept - 1].foreign;
  }
  void push(std::string name, bool foreign) {
    ++counts_[name];
    stack_.push_back(Open{std::move(name), foreign, ++lastId_});
  }
  // Pops stack_[index] and everything above it, and the places of elements
  // taken out from below (see endTag) that end up on top.
  void popTo(size_t index) {
    while (stack_.size() > index || (!stack_.empty() && stack_.back().name.empty())) {
      --counts_[stack_.back().name];
      stack_.pop_back();
    }
  }
  // The index of the nearest open element that `match` accepts, looking at
  // most kWalk elements down and stopping at one that `stop` accepts first;
  // npos when there is none.
  template <class Match, class Stop>
  size_t find(Match match, Stop stop) const {
    for (size_t i = stack_.size(), walked = 0; i-- > 0 && walked < kWalk; ++walked) {
      if (match(stack_[i])) return i;
      if (stop(stack_[i])) return std::string::npos;
    }
    return std::string::npos;
  }
  bool isOpen(std::string_view name) const {
    auto it = counts_.find(std::string(name));
    return it != counts_.end() && it->second > 0;
  }
  void closeFor(const std::string& name);
  void endTag(const std::string& name, size_t from, size_t to);
  // Leaves html_[from, to) out. A tag whose attributes were cut (from is
  // where it starts) goes whole.
  void drop(size_t from, size_t to) {
    if (from < copied_) {
      out_.resize(trimmedOut_);
      copied_ = trimmedAt_;
    }
    out_.append(html_.substr(copied_, from - copied_));
    copied_ = to;
    result_.changed = true;
  }
  // Puts `text` before html_[at] (before a tag whose attributes were cut,
  // when at is where it starts).
  void insert(size_t at, const std::string& text) {
    result_.changed = true;
    if (at < copied_) {
      out_.insert(trimmedOut_, text);
      trimmedOut_ += text.size();
      return;
    }
    out_.append(html_.substr(copied_, at - copied_));
    out_ += text;
    copied_ = at;
  }
  // Hands over the tag html_[from, to) with its attributes from `cut` on
  // left out.
  void trimTag(size_t from, size_t cut, size_t to, bool selfClosing) {
    out_.append(html_.substr(copied_, from - copied_));
    trimmedAt_ = from;
    trimmedOut_ = out_.size();
    out_.append(html_.substr(from, cut - from));
    out_ += selfClosing ? "/>" : ">";
    copied_ = to;
    result_.changed = true;
  }

  std::string_view html_;
  const DocumentBounds& bounds_;
  BoundedDocument result_;
  std::string out_;
  size_t copied_ = 0;
  std::vector<Open> stack_;
  std::unordered_map<std::string, int> counts_;
  uint64_t lastId_ = 0;
  size_t attributes_ = 0;
  std::vector<Formatting> formatting_;
  size_t trimmedAt_ = 0;   // where the last tag with attributes cut starts
  size_t trimmedOut_ = 0;  // and where it starts in out_
};

// How many closed formatting elements the parser may open again at once.
constexpr size_t kReopened = 32;

// Before text or an inline element at html_[at], the parser opens again
// the formatting elements of its list that have been closed. Each copy is
// an element (false when they would pass the element cap). More than
// kReopened at once (a page that leaves one open in each of its paragraphs
// makes the parser copy all of them into every later one), or copies that
// would sit deeper than the formatting depth bound (each character then
// costs the parser a walk of that depth), are closed instead: an end tag for
// each takes it off the parser's list.
bool Model::reconstruct(size_t at, size_t& elements) {
  size_t first = formatting_.size();
  while (first > 0 && !isOpen(formatting_[first - 1])) --first;
  size_t closed = formatting_.size() - first;
  if (closed == 0) return true;
  if (closed > kReopened || stack_.size() + closed > formattingDepth()) {
    std::string tags;
    for (size_t k = formatting_.size(); k-- > first;) tags += "</" + formatting_[k].name + ">";
    insert(at, tags);
    result_.formattingLeftOut += closed;
    formatting_.resize(first);
    return true;
  }
  if (elements + closed > bounds_.maxElements) {
    result_.cutAtElements = true;
    return false;
  }
  elements += closed;
  size_t copied = 0;
  for (size_t k = first; k < formatting_.size(); ++k) copied += formatting_[k].attributes;
  if (!countAttributes(copied)) return false;
  for (size_t k = first; k < formatting_.size(); ++k) {
    push(formatting_[k].name, false);
    formatting_[k].index = stack_.size() - 1;
    formatting_[k].id = stack_.back().id;
  }
  return true;
}

// The end tags that a start tag implies: an open list item, cell, row,
// paragraph, option or heading that the new element cannot sit in.
void Model::closeFor(const std::string& name) {
  auto named = [](std::initializer_list<std::string_view> list) {
    return [names = std::vector<std::string_view>(list)](const Open& o) {
      return std::find(names.begin(), names.end(), o.name) != names.end();
    };
  };
  auto special = [](const Open& o) { return !o.foreign && specialElements().count(o.name) > 0; };
  auto boundary = [](const Open& o) { return !o.foreign && scopeBoundaries().count(o.name) > 0; };
  auto closeNearest = [&](auto match, auto stop) {
    size_t at = find(match, stop);
    if (at != std::string::npos) popTo(at);
  };
  if (name == "li") {
    closeNearest(named({"li"}), [&](const Open& o) {
      return special(o) && o.name != "address" && o.name != "div" && o.name != "p";
    });
  } else if (name == "dd" || name == "dt") {
    closeNearest(named({"dd", "dt"}), [&](const Open& o) {
      return special(o) && o.name != "address" && o.name != "div" && o.name != "p";
    });
  } else if (name == "td" || name == "th") {
    closeNearest(named({"td", "th"}), named({"tr", "table", "tbody", "thead", "tfoot", "html", "template"}));
  } else if (name == "tr") {
    closeNearest(named({"tr"}), named({"table", "tbody", "thead", "tfoot", "html", "template"}));
  } else if (name == "tbody" || name == "thead" || name == "tfoot") {
    closeNearest(named({"tbody", "thead", "tfoot"}), named({"table", "html", "template"}));
  } else if (name == "option" || name == "optgroup") {
    if (!stack_.empty() && stack_.back().name == "option") popTo(stack_.size() - 1);
    if (name == "optgroup" && !stack_.empty() && stack_.back().name == "optgroup") popTo(stack_.size() - 1);
  } else if (name == "rb" || name == "rtc" || name == "rp" || name == "rt") {
    while (!stack_.empty() && (stack_.back().name == "rb" || stack_.back().name == "rp" ||
                               stack_.back().name == "rt" || (name != "rp" && name != "rt" && stack_.back().name == "rtc")))
      popTo(stack_.size() - 1);
  } else if (name == "a" || name == "nobr" || name == "button" || name == "select") {
    closeNearest(named({name}), [&](const Open& o) { return name == "button" || name == "select" ? boundary(o) : special(o); });
  }
  if (closesParagraph().count(name) && isOpen("p"))
    closeNearest(named({"p"}), [&](const Open& o) { return boundary(o) || (!o.foreign && o.name == "button"); });
  if (isHeading(name) && !stack_.empty() && isHeading(stack_.back().name)) popTo(stack_.size() - 1);
}

void Model::endTag(const std::string& name, size_t from, size_t to) {
  bool heading = isHeading(name);
  if (!heading && !isOpen(name)) return;  // nothing to close: the parser ignores it
  auto matches = [&](const Open& o) { return heading ? isHeading(o.name) : o.name == name; };
  bool specialName = specialElements().count(name) > 0;
  size_t at = find(matches, [&](const Open& o) {
    if (o.foreign) return false;
    if (!specialName) return specialElements().count(o.name) > 0;
    if (name == "li" && (o.name == "ol" || o.name == "ul")) return true;
    if (name == "p" && o.name == "button") return true;
    return scopeBoundaries().count(o.name) > 0;
  });
  if (at == std::string::npos) return;
  // A dropped element's end tag goes too.
  if (at >= bounds_.maxDepth) drop(from, to);
  if (name == "form" && at + 1 < stack_.size()) {
    // The parser takes the form out of the stack and leaves what is above
    // it. Its place stays (nameless) until what is above it closes, so that
    // every element keeps its place; until then it counts more depth than
    // the parser has, never less.
    --counts_[stack_[at].name];
    ++counts_[""];
    stack_[at].name.clear();
    return;
  }
  popTo(at);
}

BoundedDocument Model::run() {
  const size_t size = html_.size();
  size_t limit = std::min(size, bounds_.maxBytes);
  size_t end = size;  // where the document handed over ends
  if (limit < size) {
    end = limit;
    result_.cutAtBytes = true;
  }
  size_t elements = 0;
  size_t i = 0;
  while (i < limit) {
    size_t lt = html_.find('<', i);
    // Text before the next tag: the parser opens closed formatting
    // elements again for it.
    if (lt != i && !formatting_.empty() && !reconstruct(i, elements)) {
      end = i;
      result_.cutAtBytes = false;
      break;
    }
    if (lt == std::string_view::npos || lt >= limit || lt + 1 >= size) break;
    char c = html_[lt + 1];
    if (html_.compare(lt, 4, "<!--") == 0) {
      size_t close = html_.find("-->", lt + 4);
      if (close == std::string_view::npos) break;
      i = close + 3;
      continue;
    }
    bool isEnd = c == '/';
    size_t nameStart = isEnd ? lt + 2 : lt + 1;
    if (c == '!' || c == '?' || (isEnd && (nameStart >= size || !isAsciiAlpha(html_[nameStart])))) {
      size_t close = html_.find('>', lt + 1);  // a bogus comment
      if (close == std::string_view::npos) break;
      i = close + 1;
      continue;
    }
    if (!isEnd && !isAsciiAlpha(c)) {  // a "<" of the text
      i = lt + 1;
      continue;
    }
    size_t nameEnd = nameStart;
    while (nameEnd < size && !isSpace(html_[nameEnd]) && html_[nameEnd] != '/' && html_[nameEnd] != '>') ++nameEnd;
    std::string name;
    name.reserve(nameEnd - nameStart);
    for (size_t k = nameStart; k < nameEnd; ++k) name += lowerChar(html_[k]);
    // The tag's ">", past its attributes' quoted values; whether it closes
    // itself ("/" before ">" outside an unquoted value); where its
    // attribute beyond maxAttributes begins, if it has one (the parser
    // checks each attribute's name against all before it).
    enum { Between, Name, AfterName, AfterEquals, Unquoted } state = Between;
    bool selfClosing = false;
    size_t attributes = 0;
    size_t cutAttributes = 0;
    size_t k = nameEnd;
    for (; k < size; ++k) {
      char ch = html_[k];
      if (ch == '>' && state != AfterEquals) {
        selfClosing = state == Between && k > nameEnd && html_[k - 1] == '/';
        break;
      }
      if (state == AfterEquals) {
        if (ch == '>') {
          break;
        } else if (ch == '"' || ch == '\'') {
          size_t q = html_.find(ch, k + 1);
          if (q == std::string_view::npos) {
            k = size;
            break;
          }
          k = q;
          state = Between;
        } else if (!isSpace(ch)) {
          state = Unquoted;
        }
      } else if (state == Unquoted) {
        if (isSpace(ch)) state = Between;
      } else if (state == Name && ch == '=') {
        state = AfterEquals;
      } else if (state == Name || state == AfterName) {
        if (isSpace(ch)) {
          state = AfterName;
        } else if (ch == '/') {
          state = Between;
        } else if (ch == '=') {
          state = AfterEquals;
        } else if (state == AfterName) {
          state = Name;
          if (++attributes == bounds_.maxAttributes + 1) cutAttributes = k;
        }
      } else if (!isSpace(ch) && ch != '/') {
        state = Name;
        if (++attributes == bounds_.maxAttributes + 1) cutAttributes = k;
      }
    }
    if (k >= size) break;  // a tag without its end: the parser drops it
    size_t tagEnd = k + 1;
    i = tagEnd;
    if (!countAttributes(std::min(attributes, bounds_.maxAttributes))) {
      end = lt;
      result_.cutAtBytes = false;
      break;
    }
    if (cutAttributes) {
      trimTag(lt, cutAttributes, tagEnd, selfClosing);
      result_.attributesLeftOut += attributes - bounds_.maxAttributes;
    }
    if (isEnd) {
      // The end tag of a formatting element takes it off the list.
      if (formattingElements().count(name)) forget(name);
      endTag(name, lt, tagEnd);
      continue;
    }

    if (++elements > bounds_.maxElements) {
      end = lt;
      result_.cutAtElements = true;
      result_.cutAtBytes = false;
      break;
    }
    bool foreignContext = inForeign();
    if (foreignContext && breakOutOfForeign().count(name)) {
      while (!stack_.empty() && stack_.back().foreign) popTo(stack_.size() - 1);
      foreignContext = inForeign();
    }
    if (!foreignContext) closeFor(name);
    bool formatting = !foreignContext && formattingElements().count(name) > 0;
    if (formatting && (name == "a" || name == "nobr")) forget(name);  // an open one is closed first
    if (!foreignContext && !formatting_.empty() &&
        (!specialElements().count(name) || reconstructsFormatting().count(name)) && !reconstruct(lt, elements)) {
      end = lt;
      result_.cutAtBytes = false;
      break;
    }
    bool deep = stack_.size() >= bounds_.maxDepth;
    if (formatting && !deep &&
        (stack_.size() >= formattingDepth() || formatting_.size() >= formattingDepth())) {
      // Left out, as nesting beyond the bound is; its end tag stays (the
      // parser ignores it or ends an open element of that name).
      drop(lt, tagEnd);
      ++result_.formattingLeftOut;
      continue;
    }

    if (!foreignContext && (rawTextElements().count(name) || name == "plaintext")) {
      // Its text runs to its own end tag; beyond the bound it goes whole.
      size_t close = size;
      size_t closeEnd = size;
      if (name != "plaintext") {
        for (size_t at = html_.find("</", tagEnd); at != std::string_view::npos; at = html_.find("</", at + 2)) {
          size_t n = name.size();
          if (at + 2 + n > size) break;
          bool same = true;
          for (size_t m = 0; m < n && same; ++m) same = lowerChar(html_[at + 2 + m]) == name[m];
          char after = at + 2 + n < size ? html_[at + 2 + n] : '>';
          if (same && (isSpace(after) || after == '/' || after == '>')) {
            close = at;
            size_t gt = html_.find('>', at);
            closeEnd = gt == std::string_view::npos ? size : gt + 1;
            break;
          }
        }
      }
      if (deep) {
        drop(lt, std::min(closeEnd, end));
        ++result_.flattened;
      }
      if (close >= size || closeEnd > limit) break;  // the rest of the document is its text
      i = closeEnd;
      continue;
    }
    if (name == "html" || name == "head" || name == "body") continue;  // merged into the ones there are
    if (!foreignContext && voidElements().count(name)) continue;
    bool foreign = foreignContext || (!deep && (name == "svg" || name == "math"));
    if (foreign && selfClosing) continue;
    if (deep) {
      drop(lt, tagEnd);
      ++result_.flattened;
      push(std::move(name), foreignContext);
    } else {
      push(std::move(name), foreign);
      if (formatting)
        formatting_.push_back(Formatting{stack_.back().name, stack_.size() - 1, stack_.back().id,
                                         std::min(attributes, bounds_.maxAttributes)});
    }
  }
  if (!result_.changed && end == size) return {};
  if (end < copied_) {  // the cut falls in a tag whose attributes were cut
    out_.resize(trimmedOut_);
    copied_ = trimmedAt_;
  }
  out_.append(html_.substr(copied_, end > copied_ ? end - copied_ : 0));
  result_.changed = true;
  result_.text = std::move(out_);
  return std::move(result_);
}

}  // namespace

std::string BoundedDocument::summary(const DocumentBounds& bounds) const {
  std::string text;
  auto add = [&](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
  if (flattened)
    add("nesting beyond " + std::to_string(bounds.maxDepth) + " levels flattened (" + std::to_string(flattened) +
        " tags left out)");
  if (attributesLeftOut)
    add("attributes beyond " + std::to_string(bounds.maxAttributes) + " per element left out (" +
        std::to_string(attributesLeftOut) + ")");
  if (formattingLeftOut)
    add("formatting elements beyond " + std::to_string(std::min(bounds.maxFormattingDepth, bounds.maxDepth)) +
        " levels or " + std::to_string(kReopened) + " opened again at once left out or closed (" +
        std::to_string(formattingLeftOut) + ")");
  if (cutAtElements) add("cut after " + std::to_string(bounds.maxElements) + " elements");
  if (cutAtAttributes) add("cut after " + std::to_string(bounds.maxAttributesTotal) + " attributes");
  if (cutAtBytes) add("cut at " + std::to_string(bounds.maxBytes) + " bytes");
  return text;
}

BoundedDocument boundDocument(std::string_view html, const DocumentBounds& bounds) {
  return Model(html, bounds).run();
}

}  // namespace web
