// What the script language's syntax says about a piece of text, for the
// places that put text from outside into a script: the web view's direct
// calls (call paths) and the container's callback scripts (callback ids).
// ECMAScript 5, as the page engine reads it; ASCII only.
#pragma once

#include <string_view>

namespace web::syntax {

// A reserved word of the language (strict mode's included) or one of the
// literal names null, true and false.
bool isReservedWord(std::string_view word);

// An identifier name: a letter, "_" or "$", then letters, digits, "_", "$".
// Reserved words have this shape too.
bool isIdentifierName(std::string_view text);

// A JSON number literal: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool isJSONNumber(std::string_view text);

// Exactly one string literal in single or double quotes, nothing before or
// after it: no line terminator or other control character inside, no
// unescaped quote of its kind, and only the escapes that every engine reads
// alike (\' \" \\ \b \f \n \r \t \v, \0 not before a digit, \xHH, \uHHHH).
bool isStringLiteral(std::string_view text);

}  // namespace web::syntax
