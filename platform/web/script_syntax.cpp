/*
 * Checks short ASCII texts against the script language's lexical rules without a parser: each
 * function walks the text once by index and answers a flag. isStringLiteral is the only one that
 * tracks escapes, skipping past each escape's payload so that an escaped quote is not read as the
 * closing one.
 */
#include "platform/web/script_syntax.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace web::syntax {

namespace {

// The cast matters because std::isxdigit is undefined for negative char values, which bytes above
// 0x7F give where char is signed.
bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Only ASCII letters, "_" and "$": any byte of 0x80 or above fails, so a non-ASCII identifier is
// rejected.
bool isIdentifierStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'; }

}  // namespace

bool isReservedWord(std::string_view word) {
  // An exact, case-sensitive linear search over 46 entries, so "True" or "NULL" is not reserved.
  static constexpr std::array<std::string_view, 46> kWords = {
      "await",     "break",    "case",      "catch",   "class",      "const",   "continue",  "debugger",
      "default",   "delete",   "do",        "else",    "enum",       "export",  "extends",   "false",
      "finally",   "for",      "function",  "if",      "implements", "import",  "in",        "instanceof",
      "interface", "let",      "new",       "null",    "package",    "private", "protected", "public",
      "return",    "static",   "super",     "switch",  "this",       "throw",   "true",      "try",
      "typeof",    "var",      "void",      "while",   "with",       "yield"};
  return std::find(kWords.begin(), kWords.end(), word) != kWords.end();
}

bool isIdentifierName(std::string_view text) {
  if (text.empty() || !isIdentifierStart(text.front())) return false;
  // The first character is tested again here, harmlessly; "a1" passes, while "1a" already failed
  // above.
  return std::all_of(text.begin(), text.end(), [](char c) { return isIdentifierStart(c) || isDigit(c); });
}

bool isJSONNumber(std::string_view text) {
  size_t i = 0, n = text.size();
  // Shares the cursor i with the caller: it advances past a run of digits and answers whether it
  // took at least one.
  auto digits = [&] {
    size_t start = i;
    while (i < n && isDigit(text[i])) ++i;
    return i > start;
  };
  if (i < n && text[i] == '-') ++i;
  // A leading 0 takes only itself, so "01" stops with i at 1 and fails the final i == n test.
  if (i < n && text[i] == '0') {
    ++i;
  } else if (!(i < n && text[i] >= '1' && text[i] <= '9') || !digits()) {
    return false;
  }
  if (i < n && text[i] == '.') {
    ++i;
    // A fraction needs digits: "1." fails.
    if (!digits()) return false;
  }
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    // "1e" and "1e+" fail, because the exponent needs at least one digit.
    if (!digits()) return false;
  }
  // Anything left over, as in "1x" or "1 ", fails.
  return i == n;
}

bool isStringLiteral(std::string_view text) {
  // The shortest literal is the two quotes alone, which is the empty string.
  if (text.size() < 2) return false;
  const char quote = text.front();
  if ((quote != '\'' && quote != '"') || text.back() != quote) return false;
  std::string_view body = text.substr(1, text.size() - 2);
  for (size_t i = 0; i < body.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(body[i]);
    // An unescaped quote of the opening kind would end the literal early; the other kind of quote
    // is allowed inside. Control bytes below 0x20 and DEL are refused.
    if (c == static_cast<unsigned char>(quote) || c < 0x20 || c == 0x7F) return false;
    // U+2028 and U+2029 end a line in an ES5 script.
    if (c == 0xE2 && i + 2 < body.size() && static_cast<unsigned char>(body[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(body[i + 2]) == 0xA8 || static_cast<unsigned char>(body[i + 2]) == 0xA9))
      return false;
    if (c != '\\') continue;
    // A backslash as the last body byte would escape the closing quote.
    if (++i >= body.size()) return false;  // the closing quote would be escaped
    switch (body[i]) {
      case '\'':
      case '"':
      case '\\':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
      case 'v':
        break;
      case '0':
        // "\0" alone is allowed; "\01" would be read as a legacy octal escape, so it is refused.
        if (i + 1 < body.size() && isDigit(body[i + 1])) return false;  // an octal escape
        break;
      case 'x':
        // Two hex digits must follow: "\x4" fails. After i += 2, the loop's ++i moves past the
        // second digit.
        if (i + 2 >= body.size() || !isHex(body[i + 1]) || !isHex(body[i + 2])) return false;
        i += 2;
        break;
      case 'u':
        if (i + 4 >= body.size() || !isHex(body[i + 1]) || !isHex(body[i + 2]) || !isHex(body[i + 3]) ||
            !isHex(body[i + 4]))
          return false;
        i += 4;
        break;
      // Every other escape is refused, including "\a", "\1" and a backslash before a line break.
      default:
        return false;
    }
  }
  return true;
}

}  // namespace web::syntax
