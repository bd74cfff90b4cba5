/*
 * Keeps a text, its UTF-16 length computed once when it is built, and a list of colour ranges in
 * the order they were added. A colour lookup scans that list from the newest entry back, so later
 * colourings win. runs() asks for the colour at every position and merges neighbours that have the
 * same colour.
 */
#include "platform/ui/attributed_string.h"

#include "platform/foundation/utf8.h"

namespace ui {

AttributedString::AttributedString(std::string text)
    : text_(std::move(text)), length_(ns::utf8::toUtf16(text_).size()) {}

bool AttributedString::addForegroundColor(Color color, rt::Range range) {
  // The check uses subtraction, so location plus length cannot overflow. With length_ 5, {3,2}
  // passes, but {3,3} fails because 3 > 5-3. A zero-length range inside the text answers true and
  // stores nothing.
  if (range.location > length_ || range.length > length_ - range.location) return false;
  if (range.length > 0) colors_.emplace_back(range, color);
  return true;
}

std::optional<Color> AttributedString::foregroundColorAtIndex(uint64_t index) const {
  for (auto it = colors_.rbegin(); it != colors_.rend(); ++it) {
    const rt::Range& r = it->first;
    if (index >= r.location && index - r.location < r.length) return it->second;
  }
  return std::nullopt;
}

std::vector<AttributedString::Run> AttributedString::runs() const {
  std::vector<Run> out;
  // The cost is one backward scan of colors_ for each UTF-16 unit of the text.
  for (uint64_t i = 0; i < length_; ++i) {
    std::optional<Color> c = foregroundColorAtIndex(i);
    if (!out.empty() && out.back().color == c) {
      ++out.back().range.length;
    } else {
      out.push_back(Run{{i, 1}, c});
    }
  }
  return out;
}

}  // namespace ui

RT_DEFINE_CLASS(ui::AttributedString, [](rt::ClassBuilder<ui::AttributedString>& b) {
  b.method("length", &ui::AttributedString::length);
})
