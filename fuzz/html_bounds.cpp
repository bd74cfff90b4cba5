// A page's HTML before the parser sees it: the document bounds (nesting
// flattened, attributes and formatting elements bounded, what lies beyond
// the caps cut) on any bytes. Whatever the bytes, the result is the
// document itself when nothing was done, and otherwise the document with
// parts left out and nothing added but end tags of formatting elements,
// changed only for a reason that it reports.
#include "fuzz/fuzz_check.h"
#include "platform/web/html_bounds.h"

namespace {

// Whether `part` is `whole` with some bytes left out.
bool isLeftOutOf(std::string_view part, std::string_view whole) {
  size_t at = 0;
  for (char c : part) {
    while (at < whole.size() && whole[at] != c) ++at;
    if (at == whole.size()) return false;
    ++at;
  }
  return true;
}

// The text without the end tags of formatting elements that the bounds add.
std::string withoutFormattingEndTags(std::string_view text) {
  static const char* const kTags[] = {"a", "b", "big", "code", "em", "font", "i", "nobr",
                                      "s", "small", "strike", "strong", "tt", "u"};
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool skipped = false;
    if (text.compare(i, 2, "</") == 0) {
      for (const char* tag : kTags) {
        std::string end = std::string("</") + tag + ">";
        if (text.compare(i, end.size(), end) == 0) {
          i += end.size();
          skipped = true;
          break;
        }
      }
    }
    if (!skipped) out += text[i++];
  }
  return out;
}

void check(std::string_view html, const web::DocumentBounds& bounds) {
  web::BoundedDocument result = web::boundDocument(html, bounds);
  bool reason = result.flattened > 0 || result.attributesLeftOut > 0 || result.formattingLeftOut > 0 ||
                result.cutAtElements || result.cutAtAttributes || result.cutAtBytes;
  FUZZ_CHECK(result.changed == reason, "a document is changed exactly when a bound says why");
  FUZZ_CHECK(result.changed == !result.summary(bounds).empty(), "a change is summed up in one line");
  if (!result.changed) {
    FUZZ_CHECK(result.text.empty(), "an unchanged document is not copied");
    return;
  }
  // "</strike>": the longest end tag added, one for each formatting element closed.
  FUZZ_CHECK(result.text.size() <= std::min(html.size(), bounds.maxBytes) + 9 * result.formattingLeftOut,
             "a bounded document is no longer but for the end tags added");
  FUZZ_CHECK(isLeftOutOf(withoutFormattingEndTags(result.text), html), "a bounded document only leaves parts out");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view html = fuzz::text(data, size);
  check(html, web::DocumentBounds{});
  check(html, web::DocumentBounds{.maxDepth = 4, .maxElements = 64, .maxBytes = 4096});
  check(html, web::DocumentBounds{
                  .maxDepth = 16, .maxElements = 256, .maxAttributes = 2, .maxAttributesTotal = 16, .maxFormattingDepth = 3});
  return 0;
}
