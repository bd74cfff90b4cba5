// Attributed text: a text with attributes over ranges of it, positions and
// lengths counted in UTF-16 code units as the platform counts them. Only
// what the views draw is kept: the foreground colour.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/runtime.h"
#include "platform/ui/view.h"

namespace ui {

class AttributedString final : public rt::Object {
  RT_CLASS_NAMED(AttributedString, "NSMutableAttributedString", rt::Object)
 public:
  AttributedString() = default;
  explicit AttributedString(std::string text);
  static rt::Ref<AttributedString> make(std::string text) { return std::make_shared<AttributedString>(std::move(text)); }

  const std::string& string() const { return text_; }
  // In UTF-16 code units.
  uint64_t length() const { return length_; }

  // Colours the range (later colourings win where they overlap). A range
  // that does not lie inside the text changes nothing and answers false.
  bool addForegroundColor(Color color, rt::Range range);
  // The colour at a position; nullopt where none was set (the view's own
  // colour shows) or past the end.
  std::optional<Color> foregroundColorAtIndex(uint64_t index) const;

  // The text cut into its longest stretches of one colour, in order.
  struct Run {
    rt::Range range;
    std::optional<Color> color;
    bool operator==(const Run&) const = default;
  };
  std::vector<Run> runs() const;

  std::string description() const override { return text_; }

 private:
  std::string text_;
  uint64_t length_ = 0;
  std::vector<std::pair<rt::Range, Color>> colors_;  // in the order set
};

}  // namespace ui
