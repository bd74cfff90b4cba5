// Index-based text operations added to the platform's text type. The receiver
// is the first argument (UTF-8); indexes and lengths count UTF-16 code units;
// an index answer is -1 when nothing is found.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace HYStringAdditions {

// Whether the first code unit is the character (compared as a whole code
// unit, the character's byte read as unsigned); false for the empty text.
bool startsWithChar(std::string_view self, char c);
// False for the empty text as argument.
bool startsWith(std::string_view self, std::string_view text);
bool endsWith(std::string_view self, std::string_view text);
bool isEmpty(std::string_view self);
// The argument (not the receiver) without white space and line breaks at
// both ends; nullopt for an absent argument.
std::optional<std::string> trim(std::string_view self, std::optional<std::string_view> text);
// First occurrence; characters match when canonically equivalent, and a match
// never splits a combining sequence. -1 for none and for the empty text.
int32_t indexOf(std::string_view self, std::string_view text);
// First occurrence at or after the start, characters compared exactly. A start
// past the end raises NSRangeException.
int32_t indexOf(std::string_view self, std::string_view text, uint64_t startIndex);
// Last occurrence, matched as indexOf does.
int32_t lastIndexOf(std::string_view self, std::string_view text);
// Index of the last code unit equal to the character (as startsWithChar).
int32_t lastIndexOfStringWithChar(std::string_view self, char c);
// Every exact occurrence of the target replaced; an empty target changes
// nothing.
std::string replaceAll(std::string_view self, std::string_view target, std::string_view replacement);
// From the start to the end, or up to (not including) the end index. A
// position outside the text raises NSRangeException.
std::string substring(std::string_view self, uint64_t start);
std::string substring(std::string_view self, uint64_t start, uint64_t end);
bool equals(std::string_view self, std::string_view text);

}  // namespace HYStringAdditions
