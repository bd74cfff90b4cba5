// A page's HTML before the parser sees it: the document bounds (nesting
// flattened, what lies beyond the caps cut) on any bytes. Whatever the
// bytes, the result is the document itself when nothing was done, and
// otherwise the document with parts left out and nothing added, changed
// only for a reason that it reports.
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

void check(std::string_view html, const web::DocumentBounds& bounds) {
  web::BoundedDocument result = web::boundDocument(html, bounds);
  bool reason = result.flattened > 0 || result.cutAtElements || result.cutAtBytes;
  FUZZ_CHECK(result.changed == reason, "a document is changed exactly when a bound says why");
  FUZZ_CHECK(result.changed == !result.summary(bounds).empty(), "a change is summed up in one line");
  if (!result.changed) {
    FUZZ_CHECK(result.text.empty(), "an unchanged document is not copied");
    return;
  }
  FUZZ_CHECK(result.text.size() <= std::min(html.size(), bounds.maxBytes), "a bounded document is no longer");
  FUZZ_CHECK(isLeftOutOf(result.text, html), "a bounded document only leaves parts out");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view html = fuzz::text(data, size);
  check(html, web::DocumentBounds{});
  check(html, web::DocumentBounds{.maxDepth = 4, .maxElements = 64, .maxBytes = 4096});
  return 0;
}
