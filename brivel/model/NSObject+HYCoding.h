// The automatic coder: writes and reads a class's own properties through a
// keyed coder, choosing the coder entry by each accessor's declared type.
//
// Per property, in declaration order: the accessor (encoding) is the instance
// operation named like the property, the setter (decoding) the one that
// getSetMethodName gives; a property without it is skipped silently. The
// first letter of the accessor's return type, or of the setter's argument
// type, picks the entry: I and i integer, L Q l q 64-bit integer, c and B
// boolean, d and f double, @ and # object (decoded only when present). Any
// other type is not coded: a log line names it and the next property
// follows. Each coded property writes one log line, and an exception raised
// while one property is coded is logged and does not stop the others.
#pragma once

#include <string>
#include <string_view>

#include "platform/foundation/keyed_archive.h"
#include "platform/runtime/runtime.h"

// NSObject(HYCoding)
namespace HYCoding {

// encodeAutoWithCoder:class: / encodeAutoWithCoder:
void encodeAutoWithCoder(const rt::Id& self, ns::Coder& coder, const rt::Class& cls);
void encodeAutoWithCoder(const rt::Id& self, ns::Coder& coder);
// decodeAutoWithAutoCoder:class: / decodeAutoWithAutoCoder:
void decodeAutoWithAutoCoder(const rt::Id& self, ns::Coder& coder, const rt::Class& cls);
void decodeAutoWithAutoCoder(const rt::Id& self, ns::Coder& coder);

// The method's return type code, at most 9 characters; empty for a method
// without type encoding.
std::string getMethodReturnType(const rt::Method& method);
// The type code of the argument at the index (2 is the first after the
// receiver and the operation), at most 9 characters; empty when there is
// none.
std::string getMethodArgumentType(const rt::Method& method, size_t index);
// "set" + the name with its first character upper-cased + ":"; an empty name
// gives an empty text.
std::string getSetMethodName(std::string_view propertyName);

}  // namespace HYCoding
