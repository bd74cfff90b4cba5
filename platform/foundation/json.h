// JSON reading and writing with the platform's value objects.
//
// Reading: objects become ns::Dictionary (keys in document order, the last of
// duplicate keys wins), arrays ns::Array, texts ns::String, true/false
// ns::Number booleans, integers ns::Number integers (int64, or uint64 above
// INT64_MAX), other numbers doubles, null the null object (ns::Null).
//
// Writing: the platform's compact form: no blanks, "/" as "\/", integral
// doubles without ".0", other doubles in their shortest round-trip form.
//
// Neither direction throws: bad input or an object that is not a JSON value
// answers nil / nullopt, with an ns::Error when the caller asks for one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

namespace ns {

// Options of JSON::parse and JSON::write (declared outside the class so that
// they can serve as default arguments of its members).
struct JSONReadOptions {
  // Accept a bare value (text, number, true, false, null) at the top level;
  // otherwise only an object or an array.
  bool allowFragments = false;
  // Deepest nesting of arrays and objects accepted; deeper input is an error.
  size_t maxDepth = 512;
};

struct JSONWriteOptions {
  // Allow a bare value at the top level; otherwise only an array or a
  // dictionary.
  bool allowFragments = false;
  // Write U+2028 and U+2029 as "\u2028" and "\u2029": needed when the text
  // is placed into a script, where they end a line.
  bool escapeLineSeparators = false;
};

class JSON {
 public:
  using ReadOptions = JSONReadOptions;
  using WriteOptions = JSONWriteOptions;

  // The error domain and codes of reading and writing failures.
  static constexpr const char* kErrorDomain = "NSCocoaErrorDomain";
  static constexpr int64_t kReadCorruptError = 3840;
  static constexpr int64_t kWriteInvalidError = 3852;

  // Nil when the text is not JSON (or breaks an option); *error then
  // describes why.
  static Id parse(std::string_view utf8, const ReadOptions& options = {}, Ref<Error>* error = nullptr);
  // The same reading done by the general (slower) reader alone, which parse()
  // leaves every text to that its fast reader does not take; tests compare
  // the two.
  static Id parseWithGeneralReader(std::string_view utf8, const ReadOptions& options = {},
                                   Ref<Error>* error = nullptr);

  // Nullopt when the object cannot be written: NaN or an infinity, a text that
  // is not valid UTF-8, a dictionary key that is not a text, an object of a
  // kind that JSON has no form for, nesting deeper than 512, or a bare
  // top-level value without allowFragments.
  static std::optional<std::string> write(const Id& object, const WriteOptions& options = {},
                                          Ref<Error>* error = nullptr);

  // True when write() without options would succeed: an array or dictionary
  // made of texts, finite numbers, the null object, arrays and dictionaries
  // with text keys.
  static bool isValidObject(const Id& object);
};

}  // namespace ns
