// Regular expressions in ICU's syntax (the platform's), compiled once and
// matched from any thread.
//
// Every match runs under a time limit: a pattern that backtracks without end
// on some text stops and counts as no match. Text folding for the
// predicates' "[d]" option removes diacritic marks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ns {

class RegularExpression {
 public:
  enum Options : unsigned {
    kCaseInsensitive = 1,
    kDiacriticInsensitive = 2,  // texts and pattern are matched with their diacritics removed
  };
  // The match engine's step limit for one match (roughly milliseconds).
  static constexpr int32_t kTimeLimit = 250;

  // nullptr for a pattern that does not compile; *error (when given) says why.
  static std::shared_ptr<const RegularExpression> make(std::string_view pattern, unsigned options = 0,
                                                       std::string* error = nullptr);

  // Whether the whole text matches (the pattern is anchored at both ends).
  // False when the time limit runs out. Bytes that are not UTF-8 read as
  // U+FFFD, in patterns and texts alike.
  bool matchesWholeText(std::string_view text) const;
  // Whether some part of the text matches.
  bool findsIn(std::string_view text) const;

  // escapedPatternForString: -- a pattern that matches the text literally
  // (every character with a meaning in patterns gets a backslash).
  static std::string escapedPatternForString(std::string_view text);

  const std::string& pattern() const { return pattern_; }
  unsigned options() const { return options_; }

  ~RegularExpression();
  struct Impl;

 private:
  RegularExpression() = default;
  bool run(std::string_view text, bool whole) const;

  std::string pattern_;
  unsigned options_ = 0;
  std::unique_ptr<Impl> impl_;
  // The text a pattern of plain and escaped characters stands for, when it
  // is ASCII: matched by comparison instead of by the engine.
  std::optional<std::string> literal_;
};

// The text with its diacritic marks removed (decomposed, non-spacing marks
// dropped, composed again): "Café" gives "Cafe".
std::string removeDiacritics(std::string_view text);
// The text case-folded (full Unicode case folding).
std::string foldCase(std::string_view text);

}  // namespace ns
