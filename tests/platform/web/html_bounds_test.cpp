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

// A tag keeps its first maxAttributes attributes (the parser checks each
// name against all before it: 100,000 on one tag held it for a minute);
// quoted values, with blanks and brackets in them, are one attribute each,
// and a self-closing tag stays so.
TEST(DocumentBounds, AttributesBeyondTheCapAreLeftOut) {
  web::DocumentBounds bounds;
  bounds.maxAttributes = 2;
  struct Case {
    const char* name;
    std::string html;
    std::string expected;
  };
  const Case cases[] = {
      {"plain names", "<p a b c d>x</p>", "<p a b >x</p>"},
      {"quoted values with blanks and brackets", "<p a=\"x y>z\" b='1 2' c=3 d>x</p>", "<p a=\"x y>z\" b='1 2' >x</p>"},
      {"unquoted values and blanks around =", "<p a = 1 b=2 c=3>x", "<p a = 1 b=2 >x"},
      {"a self-closing tag", "<br a b c/><i>x</i>", "<br a b /><i>x</i>"},
      {"an end tag", "<i>x</i a b c>", "<i>x</i a b >"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = web::boundDocument(c.html, bounds);
    ASSERT_TRUE(result.changed);
    EXPECT_EQ(result.text, c.expected);
  }
  auto result = web::boundDocument("<p " + repeat("a ", 5) + "></p>", bounds);
  EXPECT_EQ(result.attributesLeftOut, 3u);
  EXPECT_EQ(result.summary(bounds), "attributes beyond 2 per element left out (3)");
  // A tag whose attributes were cut and that then goes for its depth goes whole.
  bounds.maxDepth = 1;
  EXPECT_EQ(web::boundDocument("<div><div a b c>x</div></div>", bounds).text, "<div>x</div>");
}

// What all the document's tags hold is capped too: the document is cut
// before the tag that would pass it.
TEST(DocumentBounds, TheDocumentIsCutAtItsAttributeCap) {
  web::DocumentBounds bounds;
  bounds.maxAttributesTotal = 5;
  auto result = web::boundDocument("<p a b c>x</p><p d e f>y</p>", bounds);
  ASSERT_TRUE(result.changed);
  EXPECT_EQ(result.text, "<p a b c>x</p>");
  EXPECT_TRUE(result.cutAtAttributes);
  EXPECT_EQ(result.summary(bounds), "cut after 5 attributes");
}

// Formatting elements cost the parser at every character a walk of the
// stack down to the newest one, and copies of those closed by a paragraph's
// end before every later text (3,000 "<p><b id=k>x" made 4.5 million
// elements): one deeper than the formatting bound is left out, and closed
// ones that would be opened again too many at once, or too deep, are ended
// by end tags the parser takes them off its list with.
TEST(DocumentBounds, FormattingElementsAreBounded) {
  web::DocumentBounds bounds;
  bounds.maxFormattingDepth = 4;
  auto result = web::boundDocument("<div><div><div><div><b>x</b><i>y</i></div></div></div></div>", bounds);
  ASSERT_TRUE(result.changed);
  EXPECT_EQ(result.text, "<div><div><div><div>x</b>y</i></div></div></div></div>");
  EXPECT_EQ(result.formattingLeftOut, 2u);
  EXPECT_EQ(result.summary(bounds),
            "formatting elements beyond 4 levels or 32 opened again at once left out or closed (2)");

  // Closed ones opened again deeper than the bound: ended instead.
  result = web::boundDocument("<p><b>x<i>y</p><div><div><div>z", bounds);
  EXPECT_EQ(result.text, "<p><b>x<i>y</p><div><div><div></i></b>z");

  // One left open in every paragraph: the copies stay below the cap.
  bounds = {};
  std::string html;
  for (int k = 0; k < 3000; ++k) html += "<p><b id=" + std::to_string(k) + ">x";
  result = web::boundDocument(html, bounds);
  ASSERT_TRUE(result.changed);
  EXPECT_FALSE(result.cutAtElements);
  EXPECT_GT(result.formattingLeftOut, 0u);
  // A few left open are opened again as the parser does: unchanged.
  EXPECT_FALSE(web::boundDocument(repeat("<p><b>x", 20) + repeat("<p><a href=y>z<i>w", 10), bounds).changed);
}

// Both at one tag: its attributes cut, and formatting elements ended before it.
TEST(DocumentBounds, AttributesAndFormattingBoundedAtOneTag) {
  web::DocumentBounds bounds;
  bounds.maxAttributes = 1;
  bounds.maxFormattingDepth = 2;
  auto result = web::boundDocument("<p><b>x</p><div><div><span a b>y</span></div></div>", bounds);
  EXPECT_EQ(result.text, "<p><b>x</p><div><div></b><span a >y</span></div></div>");
}
