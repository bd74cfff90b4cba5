// Property lists in the platform's XML and binary formats, read with
// libplist and written with it (XML) or with bplist.h's writer (binary, so
// that one value always gives the same bytes).
//
// Values: dictionaries with text keys, arrays, texts, numbers (booleans,
// integers and reals stay apart), data and dates. The null object and every
// other object have no property-list form: writing one fails cleanly with an
// error, as the platform refuses it. Reading gives ns::Dictionary, ns::Array,
// ns::String, ns::Number, ns::Data and ns::Date; dictionary keys keep the
// file's order.
//
// Nothing here throws: bad input answers nil with an ns::Error when the
// caller asks for one.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>

#include "platform/foundation/value.h"

namespace ns {

enum class PropertyListFormat { XML, Binary };

class PropertyListSerialization {
 public:
  using Format = PropertyListFormat;

  static constexpr const char* kErrorDomain = "NSCocoaErrorDomain";
  static constexpr int64_t kReadCorruptError = 3840;
  static constexpr int64_t kWriteInvalidError = 3852;
  static constexpr int64_t kFileReadError = 260;
  static constexpr int64_t kFileWriteError = 512;

  // The encoded form; nil when the value (or anything inside it) has no
  // property-list form or nests deeper than 512 levels.
  static Ref<Data> dataWithPropertyList(const Id& plist, Format format, Ref<Error>* error = nullptr);

  // The value that XML or binary bytes hold; *format tells which it was.
  // Nil for anything that is not a whole, well-formed property list, for
  // nesting deeper than 512 levels and for binary reference cycles.
  static Id propertyListWithData(std::span<const uint8_t> bytes, Format* format = nullptr, Ref<Error>* error = nullptr);
  static Id propertyListWithData(const Data& data, Format* format = nullptr, Ref<Error>* error = nullptr);

  // Whole-file forms. Writing is atomic (temporary file, fsync, rename) and
  // gives the file `mode`; on failure the old file stays as it was.
  static bool writeToFile(const Id& plist, const std::string& path, Format format, mode_t mode = 0644,
                          Ref<Error>* error = nullptr);
  static Id propertyListWithContentsOfFile(const std::string& path, Format* format = nullptr,
                                           Ref<Error>* error = nullptr);
};

}  // namespace ns
