// What one HTML document may hold before the parser sees it, as browsers
// bound it: their parsers stop nesting elements past a few hundred levels
// and cap what a document may hold. The cost of an HTML tree builder grows
// with the depth of its stack of open elements at every tag (the scope
// checks walk it), so a document nested 200,000 deep would hold the main
// thread for minutes; these bounds keep a page's parse to moments.
//
// boundDocument() reads the document once, with a model of the tree
// builder's stack of open elements (void elements, raw-text elements,
// foreign content, end tags that match an open element unless a special one
// stands between, the end tags that a list item, a cell, a paragraph or an
// option implies), and
//   - flattens nesting beyond maxDepth: a start tag that would open an
//     element deeper is left out with its end tag (the element's content
//     goes to the element at the bound; a raw-text element beyond it, such
//     as a script, is left out whole);
//   - keeps a tag's first maxAttributes attributes (the parser checks each
//     name against all before it);
//   - keeps a list of the formatting elements as the tree builder does
//     (b, i, a, ...: it opens copies of those that another element's end
//     closed before later text, and walks its stack down to the newest one
//     at every character): one that would open deeper than
//     maxFormattingDepth is left out, and closed ones that it would open
//     again too many at once or too deep are ended with end tags instead
//     (which take them off its list); the copies it makes count as
//     elements;
//   - cuts the document before the tag that would open more than
//     maxElements elements or bring the attributes of all tags (copies
//     included) past maxAttributesTotal, and at maxBytes.
// The model errs towards counting more depth than the parser makes, never
// much less, so that the parser's real depth stays near the bound; a
// document within the bounds is handed over unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace web {

struct DocumentBounds {
  size_t maxDepth = 512;
  size_t maxElements = 100000;
  size_t maxBytes = size_t{16} << 20;
  size_t maxAttributes = 1000;  // per element
  size_t maxAttributesTotal = 400000;
  size_t maxFormattingDepth = 128;
};

struct BoundedDocument {
  // Whether the document was changed; `text` holds it then.
  bool changed = false;
  std::string text;
  size_t flattened = 0;  // start tags left out for their depth
  size_t attributesLeftOut = 0;
  size_t formattingLeftOut = 0;  // formatting start tags left out, and copies closed
  bool cutAtElements = false;
  bool cutAtAttributes = false;
  bool cutAtBytes = false;
  // One line on what was done ("nesting beyond 512 levels flattened (12
  // tags left out), cut after 100000 elements"); empty when nothing was.
  std::string summary(const DocumentBounds& bounds) const;
};

BoundedDocument boundDocument(std::string_view html, const DocumentBounds& bounds = {});

}  // namespace web
