/*
 * Parses the predicate format text into a tree of Node values with a recursive-descent Parser: OR
 * binds loosest, then AND, then NOT and the leaves. The same tree is evaluated against objects and
 * printed back as text. A comparison reads the value at its key path and accepts only an
 * ns::String. It compares text after optional diacritic removal and case folding, or runs a
 * RegularExpression that is compiled once, at parse time. Nodes are held as shared_ptr<const
 * Node>, so the tree is not changed once it is built.
 */
#include "platform/foundation/predicate.h"

#include <cctype>
#include <functional>

#include "platform/foundation/kvc.h"
#include "platform/foundation/regex.h"

namespace ns {

// Kind::True is the default, so a fresh Node already stands for TRUEPREDICATE. Not has one child;
// And and Or have two. The order of Op must match kOps in formatOf, which indexes by the enum
// value. A nullopt constant is nil, written as NIL, NULL or a nullopt %@ argument. regex stays
// null unless the op is MATCHES with a constant whose pattern compiles.
struct Predicate::Node {
  enum class Kind { True, False, Not, And, Or, Compare };
  enum class Op { Matches, BeginsWith, EndsWith, Contains, Equal, NotEqual };
  Kind kind = Kind::True;
  std::vector<std::shared_ptr<const Node>> children;
  // Comparison
  std::string keyPath;  // empty for SELF
  Op op = Op::Equal;
  bool caseInsensitive = false;
  bool diacriticInsensitive = false;
  std::optional<std::string> constant;
  std::shared_ptr<const RegularExpression> regex;  // MATCHES with a pattern that compiles
};

namespace {

using Node = Predicate::Node;

// Only a is upper-cased, so b must already be upper case: "and" equals "AND". Symbols such as "||"
// pass through toupper unchanged.
bool equalsWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != b[i]) return false;
  return true;
}

class Parser {
 public:
  Parser(std::string_view text, const std::vector<std::optional<std::string>>& args) : s_(text), args_(args) {}

  // Any text left after a whole expression is an error. The message carries the offset of the
  // first failure, not of the last one.
  std::shared_ptr<const Node> parse(std::string* error) {
    auto node = parseOr();
    skipSpace();
    if (node && pos_ != s_.size()) fail("unexpected text");
    if (!error_.empty()) {
      if (error) *error = error_ + " at offset " + std::to_string(errorAt_);
      return nullptr;
    }
    return node;
  }

 private:
  // Only the first error and its position are kept; later calls are ignored.
  void fail(const char* what) {
    if (error_.empty()) {
      error_ = what;
      errorAt_ = pos_;
    }
  }
  void skipSpace() {
    while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
  }
  // A keyword or operator symbol at the current place, not followed by more
  // of a name when it is a word.
  bool accept(std::string_view token) {
    // pos_ never passes s_.size(), so the subtraction cannot wrap. A word keyword must end at a
    // name boundary: "ORDER" does not accept "OR", and "NOTE == 'x'" parses as a comparison on the
    // key NOTE.
    skipSpace();
    if (s_.size() - pos_ < token.size() || !equalsWord(s_.substr(pos_, token.size()), token)) return false;
    bool word = std::isalpha(static_cast<unsigned char>(token[0]));
    size_t end = pos_ + token.size();
    if (word && end < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[end])) || s_[end] == '_')) return false;
    pos_ = end;
    return true;
  }
  std::shared_ptr<const Node> combine(Node::Kind kind, std::shared_ptr<const Node> a, std::shared_ptr<const Node> b) {
    auto n = std::make_shared<Node>();
    n->kind = kind;
    n->children = {std::move(a), std::move(b)};
    return n;
  }
  std::shared_ptr<const Node> parseOr() {
    auto left = parseAnd();
    // The loop makes chains left-associative: "a OR b OR c" gives Or(Or(a, b), c).
    while (left && (accept("OR") || accept("||"))) {
      auto right = parseAnd();
      if (!right) return nullptr;
      left = combine(Node::Kind::Or, left, right);
    }
    return left;
  }
  std::shared_ptr<const Node> parseAnd() {
    auto left = parseNot();
    while (left && (accept("AND") || accept("&&"))) {
      auto right = parseNot();
      if (!right) return nullptr;
      left = combine(Node::Kind::And, left, right);
    }
    return left;
  }
  std::shared_ptr<const Node> parseNot() {
    // peek has already skipped spaces, so peekAt(1, '=') looks at the character after '!'. A
    // leading "!=" is therefore not a negation; it goes on to parseComparison, which fails with
    // "expected a key path".
    if (accept("NOT") || (peek('!') && !peekAt(1, '=') && accept("!"))) {
      auto inner = parseNot();
      if (!inner) return nullptr;
      auto n = std::make_shared<Node>();
      n->kind = Node::Kind::Not;
      n->children = {inner};
      return n;
    }
    if (accept("(")) {
      auto inner = parseOr();
      if (!inner) return nullptr;
      if (!accept(")")) {
        fail("missing )");
        return nullptr;
      }
      return inner;
    }
    if (accept("TRUEPREDICATE")) return std::make_shared<Node>();
    if (accept("FALSEPREDICATE")) {
      auto n = std::make_shared<Node>();
      n->kind = Node::Kind::False;
      return n;
    }
    return parseComparison();
  }
  bool peek(char c) {
    skipSpace();
    return pos_ < s_.size() && s_[pos_] == c;
  }
  bool peekAt(size_t offset, char c) const { return pos_ + offset < s_.size() && s_[pos_ + offset] == c; }

  // A name is ASCII letters, digits and '_', and must not start with a digit. On failure pos_ is
  // put back where the name began.
  std::optional<std::string> name() {
    skipSpace();
    size_t b = pos_;
    while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_')) ++pos_;
    if (b == pos_ || std::isdigit(static_cast<unsigned char>(s_[b]))) {
      pos_ = b;
      return std::nullopt;
    }
    return std::string(s_.substr(b, pos_ - b));
  }

  std::shared_ptr<const Node> parseComparison() {
    auto n = std::make_shared<Node>();
    n->kind = Node::Kind::Compare;
    auto first = name();
    if (!first) {
      fail("expected a key path");
      return nullptr;
    }
    // SELF is matched in any case and becomes the empty path. A later key is then appended without
    // a dot, so "self.fragment" reads "fragment". Spaces around '.' are skipped: "a . b" gives
    // "a.b".
    std::string path = equalsWord(*first, "SELF") ? "" : *first;
    while (peek('.')) {
      ++pos_;
      auto next = name();
      if (!next) {
        fail("expected a key");
        return nullptr;
      }
      path += path.empty() ? *next : "." + *next;
    }
    n->keyPath = path;
    if (accept("MATCHES")) n->op = Node::Op::Matches;
    else if (accept("BEGINSWITH")) n->op = Node::Op::BeginsWith;
    else if (accept("ENDSWITH")) n->op = Node::Op::EndsWith;
    else if (accept("CONTAINS")) n->op = Node::Op::Contains;
    else if (accept("==") || accept("=")) n->op = Node::Op::Equal;
    else if (accept("!=") || accept("<>")) n->op = Node::Op::NotEqual;
    else {
      fail("expected an operator");
      return nullptr;
    }
    // Option letters are read case-insensitively with no spaces skipped, so "[c d]" fails on the
    // space. "[]" is accepted and sets nothing.
    if (peek('[')) {
      ++pos_;
      while (pos_ < s_.size() && s_[pos_] != ']') {
        char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s_[pos_])));
        if (c == 'c') n->caseInsensitive = true;
        else if (c == 'd') n->diacriticInsensitive = true;
        else if (c != 'n') {  // "n" (normalized) changes nothing here
          fail("unknown option");
          return nullptr;
        }
        ++pos_;
      }
      if (pos_ == s_.size()) {
        fail("missing ]");
        return nullptr;
      }
      ++pos_;
    }
    // The regex is built once, here. With a nil constant, or a pattern that does not compile, it
    // stays null, and compare answers false.
    if (!constant(*n)) return nullptr;
    if (n->op == Node::Op::Matches && n->constant) {
      unsigned options = 0;
      if (n->caseInsensitive) options |= RegularExpression::kCaseInsensitive;
      if (n->diacriticInsensitive) options |= RegularExpression::kDiacriticInsensitive;
      n->regex = RegularExpression::make(*n->constant, options);
    }
    return n;
  }

  bool constant(Node& n) {
    skipSpace();
    // Each %@ takes the next argument in order. Its text becomes the constant as it stands, with
    // no parsing of quotes or escapes.
    if (s_.substr(pos_, 2) == "%@") {
      pos_ += 2;
      if (nextArg_ >= args_.size()) {
        fail("more %@ than arguments");
        return false;
      }
      n.constant = args_[nextArg_++];
      return true;
    }
    if (pos_ < s_.size() && (s_[pos_] == '\'' || s_[pos_] == '"')) {
      char quote = s_[pos_++];
      std::string text;
      while (pos_ < s_.size() && s_[pos_] != quote) {
        // A backslash makes the next character literal, so '\n' reads as "n". A backslash at the
        // very end is kept as text, and the loop then reports unterminated text.
        if (s_[pos_] == '\\' && pos_ + 1 < s_.size()) ++pos_;
        text += s_[pos_++];
      }
      if (pos_ == s_.size()) {
        fail("unterminated text");
        return false;
      }
      ++pos_;
      n.constant = std::move(text);
      return true;
    }
    if (accept("NIL") || accept("NULL")) return true;
    fail("expected a constant");
    return false;
  }

  std::string_view s_;
  // s_ and args_ refer to the caller's text and arguments, so a Parser must not outlive them;
  // predicateWithFormat uses a temporary one.
  const std::vector<std::optional<std::string>>& args_;
  size_t pos_ = 0;
  size_t nextArg_ = 0;
  std::string error_;
  size_t errorAt_ = 0;
};

// The empty key path is SELF, the object itself. An exception from valueForKeyPath, and any value
// that is not an ns::String, both read as no text.
std::optional<std::string> textAt(const rt::Id& object, const std::string& keyPath) {
  rt::Id value;
  if (keyPath.empty()) {
    value = object;
  } else {
    try {
      value = valueForKeyPath(object, keyPath);
    } catch (const rt::Exception&) {  // an unknown key reads nothing
      return std::nullopt;
    }
  }
  if (!value || !ns::as<ns::String>(value)) return std::nullopt;
  return textOf(value);
}

bool compare(const Node& n, const rt::Id& object) {
  auto value = textAt(object, n.keyPath);
  // With nil on either side, "!=" is true when exactly one side is nil, so "x != nil" holds for a
  // present text. Of the other operators only "==" can hold: "x == nil" is true for an absent key,
  // and "x CONTAINS 'a'" is then false.
  if (n.op == Node::Op::NotEqual) {
    if (!value || !n.constant) return value.has_value() != n.constant.has_value();
  } else if (!value || !n.constant) {
    return n.op == Node::Op::Equal && !value && !n.constant;
  }
  // For MATCHES the case and diacritic options were passed to the regex at compile time, so the
  // text is not folded here.
  if (n.op == Node::Op::Matches) return n.regex && n.regex->matchesWholeText(*value);
  std::string a = *value, b = *n.constant;
  // Diacritics are removed before case folding. After that the comparison works on UTF-8 bytes; an
  // empty constant begins, ends and is contained in every text.
  if (n.diacriticInsensitive) {
    a = removeDiacritics(a);
    b = removeDiacritics(b);
  }
  if (n.caseInsensitive) {
    a = foldCase(a);
    b = foldCase(b);
  }
  switch (n.op) {
    case Node::Op::BeginsWith: return a.starts_with(b);
    case Node::Op::EndsWith: return a.ends_with(b);
    case Node::Op::Contains: return a.find(b) != std::string::npos;
    case Node::Op::Equal: return a == b;
    case Node::Op::NotEqual: return a != b;
    case Node::Op::Matches: break;
  }
  return false;
}

bool evaluate(const Node& n, const rt::Id& object) {
  switch (n.kind) {
    case Node::Kind::True: return true;
    case Node::Kind::False: return false;
    case Node::Kind::Not: return !evaluate(*n.children[0], object);
    // && and || short-circuit, so the right child is not evaluated when the left one decides.
    case Node::Kind::And: return evaluate(*n.children[0], object) && evaluate(*n.children[1], object);
    case Node::Kind::Or: return evaluate(*n.children[0], object) || evaluate(*n.children[1], object);
    case Node::Kind::Compare: return compare(n, object);
  }
  return false;
}

// Backslashes are added before '"' and '\' so that the parser's escape rule reads the text back
// unchanged. "nil" re-parses as the NIL keyword.
std::string quoted(const std::optional<std::string>& text) {
  if (!text) return "nil";
  std::string out = "\"";
  for (char c : *text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string formatOf(const Node& n) {
  static const char* kOps[] = {"MATCHES", "BEGINSWITH", "ENDSWITH", "CONTAINS", "==", "!="};
  switch (n.kind) {
    case Node::Kind::True: return "TRUEPREDICATE";
    case Node::Kind::False: return "FALSEPREDICATE";
    case Node::Kind::Not: return "NOT " + formatOf(*n.children[0]);
    // And and Or are always parenthesised, so the printed text parses back with the same grouping.
    // The child of a Not is either a leaf or already parenthesised.
    case Node::Kind::And: return "(" + formatOf(*n.children[0]) + " AND " + formatOf(*n.children[1]) + ")";
    case Node::Kind::Or: return "(" + formatOf(*n.children[0]) + " OR " + formatOf(*n.children[1]) + ")";
    case Node::Kind::Compare: {
      std::string options;
      if (n.caseInsensitive || n.diacriticInsensitive)
        options = std::string("[") + (n.caseInsensitive ? "c" : "") + (n.diacriticInsensitive ? "d" : "") + "]";
      return (n.keyPath.empty() ? "SELF" : n.keyPath) + " " + kOps[static_cast<int>(n.op)] + options + " " +
             quoted(n.constant);
    }
  }
  return "";
}

}  // namespace

Ref<Predicate> Predicate::predicateWithFormat(std::string_view format,
                                              const std::vector<std::optional<std::string>>& arguments,
                                              std::string* error) {
  // On failure parse fills *error, when given, and this returns nil.
  auto root = Parser(format, arguments).parse(error);
  if (!root) return nullptr;
  auto p = std::make_shared<Predicate>();
  p->root_ = std::move(root);
  return p;
}

// A Predicate with no root evaluates to false and prints as "".
bool Predicate::evaluateWithObject(const rt::Id& object) const { return root_ && evaluate(*root_, object); }

std::string Predicate::predicateFormat() const { return root_ ? formatOf(*root_) : ""; }

}  // namespace ns

RT_DEFINE_CLASS_PLAIN(ns::Predicate)
