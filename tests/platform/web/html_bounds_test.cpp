// The bounds of one document before it is parsed: nesting beyond the bound
// flattened, what lies beyond the element and byte caps cut, and documents
// within the bounds handed over unchanged, however their elements close.
#include "platform/web/html_bounds.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string repeat(const std::string& piece, size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

}  // namespace

// Documents that stay within a small depth bound, because their elements
// close (by their end tags or by the end tags their neighbours imply), or do
// not count (void elements, raw text, self-closing foreign elements).
TEST(DocumentBounds, DocumentsWithinTheBoundsAreHandedOverUnchanged) {
  web::DocumentBounds bounds;
  bounds.maxDepth = 8;
  const std::pair<const char*, std::string> cases[] = {
      {"closed elements", repeat("<div><span><b>x</b></span></div>", 100)},
      {"end tags in other cases", repeat("<DIV><Span>x</SPAN></div >", 100)},
      {"void elements", "<div>" + repeat("<br><img src=a><input type=text><hr/>", 100) + "</div>"},
      {"paragraphs without end tags", repeat("<p>text", 100)},
      {"list items without end tags", "<ul>" + repeat("<li><a href=x>item</a>", 100) + "</ul>"},
      {"table cells and rows without end tags", "<table>" + repeat("<tr><td>a<td>b", 100) + "</table>"},
      {"options", "<select>" + repeat("<option>o", 100) + "</select>"},
      {"definitions", "<dl>" + repeat("<dt>t<dd>d", 100) + "</dl>"},
      {"blocks after a paragraph", repeat("<p>text<div>block</div>", 100)},
      {"raw text with tags inside", repeat("<script>var s = '<div><div><div>';</script><style>a<b{}</style>", 100)},
      {"a textarea", repeat("<textarea><div><div></textarea>", 100)},
      {"comments and doctype", "<!DOCTYPE html>" + repeat("<!-- <div><div> --><div></div>", 100)},
      {"quoted attributes with brackets", repeat("<div title='<div>' data-x=\"a>b\">x</div>", 100)},
      {"self-closing svg elements", "<svg>" + repeat("<rect/><circle r=1 />", 100) + "</svg>"},
      {"a form", repeat("<form><div></form></div>", 100)},
      {"headings", repeat("<h1>a<h2>b</h2>", 100)},
  };
  for (const auto& [name, html] : cases) {
    SCOPED_TRACE(name);
    auto result = web::boundDocument(html, bounds);
    EXPECT_FALSE(result.changed) << result.summary(bounds);
    EXPECT_EQ(result.flattened, 0u);
  }
}

TEST(DocumentBounds, NestingBeyondTheBoundIsFlattened) {
  web::DocumentBounds bounds;
  bounds.maxDepth = 3;
  // The elements beyond the bound are left out with their end tags; their
  // content stays, in the element at the bound.
  auto result =
      web::boundDocument("<div><div><div><div><p>deep</p></div><b>x</b></div></div></div><i>after</i>", bounds);
  ASSERT_TRUE(result.changed);
  EXPECT_EQ(result.text, "<div><div><div>deepx</div></div></div><i>after</i>");
  EXPECT_EQ(result.flattened, 3u);
  EXPECT_EQ(result.summary(bounds), "nesting beyond 3 levels flattened (3 tags left out)");

  // A script beyond the bound goes whole, rather than becoming text.
  result = web::boundDocument("<i><i><i><script>go()</script>text", bounds);
  EXPECT_EQ(result.text, "<i><i><i>text");

  // Elements the parser keeps open count: the same tag in an unquoted value
  // does not close itself, in svg or not; nor does a "/>" of an HTML element.
  result = web::boundDocument("<svg>" + repeat("<g a=b/>", 5), bounds);
  EXPECT_EQ(result.flattened, 3u);
  result = web::boundDocument(repeat("<div/>", 5), bounds);
  EXPECT_EQ(result.flattened, 2u);
  // An end tag does not close past a special element; nor past the bound
  // of how far it looks.
  result = web::boundDocument(repeat("<span><div></span>", 3), bounds);
  EXPECT_EQ(result.flattened, 3u);
  // A form's end tag takes the form alone out, leaving what is above it.
  result = web::boundDocument(repeat("<form><div></form>", 5), bounds);
  EXPECT_GT(result.flattened, 0u);
}

TEST(DocumentBounds, AVeryDeepDocumentIsFlattenedAndCut) {
  web::DocumentBounds bounds;
  std::string html = repeat("<div>", 200000);
  auto result = web::boundDocument(html, bounds);
  ASSERT_TRUE(result.changed);
  EXPECT_TRUE(result.cutAtElements);
  EXPECT_EQ(result.flattened, bounds.maxElements - bounds.maxDepth);
  EXPECT_EQ(result.text, repeat("<div>", bounds.maxDepth));
  EXPECT_EQ(result.summary(bounds),
            "nesting beyond 512 levels flattened (99488 tags left out), cut after 100000 elements");
}

TEST(DocumentBounds, BytesBeyondTheCapAreCut) {
  web::DocumentBounds bounds;
  bounds.maxBytes = 100;
  auto result = web::boundDocument(repeat("<p>0123456789", 20), bounds);
  ASSERT_TRUE(result.changed);
  EXPECT_TRUE(result.cutAtBytes);
  EXPECT_EQ(result.text.size(), 100u);
  EXPECT_EQ(result.summary(bounds), "cut at 100 bytes");
}
