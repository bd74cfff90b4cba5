// Predicates ("NSPredicate") in the part of the platform's predicate
// language that the system writes:
//
//   predicate  := or
//   or         := and { ("OR" | "||") and }
//   and        := not { ("AND" | "&&") not }
//   not        := ("NOT" | "!") not | "(" predicate ")" | "TRUEPREDICATE" | "FALSEPREDICATE" | comparison
//   comparison := keypath operator ["[" options "]"] constant
//   keypath    := "SELF" | name {"." name}        ("self.fragment" reads "fragment")
//   operator   := "MATCHES" | "BEGINSWITH" | "ENDSWITH" | "CONTAINS" | "==" | "=" | "!=" | "<>"
//   options    := letters "c" (case-insensitive) and "d" (diacritic-insensitive)
//   constant   := a quoted text ('...' or "...", backslash escapes) | "%@"
//
// Keywords are case-insensitive. Each "%@" takes the next argument as a text
// constant, used as it is (never parsed again): in "MATCHES %@" the argument
// is the pattern itself. MATCHES holds when the whole value matches the
// regular expression (ICU syntax, regex.h); a pattern that does not compile
// never matches. A key path that reads nothing or no text (an absent URL
// part, an unknown key) makes every comparison but "!=" false.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/value.h"

namespace ns {

class Predicate final : public rt::Object {
  RT_CLASS_NAMED(Predicate, "NSPredicate", rt::Object)
 public:
  // predicateWithFormat: -- nil when the format does not parse (*error, when
  // given, says where) or when it has more "%@" than arguments. A nullopt
  // argument is the null constant.
  static Ref<Predicate> predicateWithFormat(std::string_view format,
                                            const std::vector<std::optional<std::string>>& arguments = {},
                                            std::string* error = nullptr);

  // evaluateWithObject: -- never raises; see above.
  bool evaluateWithObject(const rt::Id& object) const;
  // The format text with the arguments put in as quoted constants.
  std::string predicateFormat() const;
  std::string description() const override { return predicateFormat(); }

  struct Node;
  Predicate() = default;

 private:
  std::shared_ptr<const Node> root_;
};

}  // namespace ns
