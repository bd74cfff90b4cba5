#include "brivel/uri/HYUtilURI.h"

#include "brivel/utils/HYStack.h"
#include "platform/foundation/value.h"

RT_DEFINE_CLASS_PLAIN(HYUtilURI)

namespace {

// Whether any segment is "." or "..": only then does a removal rule apply.
bool hasDotSegment(std::string_view path) {
  const size_t n = path.size();
  for (size_t i = 0; i < n; ++i) {
    if (path[i] != '.' || (i > 0 && path[i - 1] != '/')) continue;
    size_t j = i + 1;
    if (j < n && path[j] == '.') ++j;
    if (j == n || path[j] == '/') return true;
  }
  return false;
}

}  // namespace

std::string HYUtilURI::removeDotSegments(std::string_view path) {
  if (!hasDotSegment(path)) return std::string(path);
  // The output is a stack of segments kept as one text: every segment but
  // the first begins with its "/" and holds no other, and the first holds
  // none unless it begins with one, so popping the top segment is cutting
  // the text at its last "/" (or emptying it).
  std::string output;
  output.reserve(path.size());
  std::string_view input = path;
  auto pop = [&output] {
    const size_t slash = output.rfind('/');
    output.resize(slash == std::string::npos ? 0 : slash);
  };
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../")) {
      input.remove_prefix(3);
      pop();
    } else if (input == "/..") {
      input = "/";
      pop();
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      size_t next = input.find('/', 1);
      if (next == std::string_view::npos) next = input.size();
      output.append(input.substr(0, next));
      input.remove_prefix(next);
    }
  }
  return output;
}

std::string HYUtilURI::join(const HYStack& stack) { return join(stack, ""); }

std::string HYUtilURI::join(const HYStack& stack, std::string_view delimiter) {
  std::string text;
  if (stack.isEmpty()) return text;
  const auto& items = stack.stack()->items();
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += delimiter;
    text += ns::describe(items[i]);
  }
  return text;
}
