// Values that operations take and answer (integers, doubles, objects,
// operation names, C texts, the platform's geometry structures), the
// implementation type, and type encodings: splitting them, method
// signatures, and narrowing a value to a declared type.
#pragma once

#include <atomic>
#include <cctype>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace rt {

class Object;
class Class;

using Id = std::shared_ptr<Object>;
template <class T>
using Ref = std::shared_ptr<T>;
template <class T>
using WeakRef = std::weak_ptr<T>;
using WeakId = std::weak_ptr<Object>;

// ---------------------------------------------------------------------------
// Geometry and range structures, with the platform's encodings.

struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};
struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};
struct Rect {
  Point origin;
  Size size;
  bool operator==(const Rect&) const = default;
};
struct Range {
  uint64_t location = 0, length = 0;
  bool operator==(const Range&) const = default;
};
struct Offset {
  double horizontal = 0, vertical = 0;
  bool operator==(const Offset&) const = default;
};
struct EdgeInsets {
  double top = 0, left = 0, bottom = 0, right = 0;
  bool operator==(const EdgeInsets&) const = default;
};
struct AffineTransform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  bool operator==(const AffineTransform&) const = default;
};

inline constexpr const char* kPointEncoding = "{CGPoint=dd}";
inline constexpr const char* kSizeEncoding = "{CGSize=dd}";
inline constexpr const char* kRectEncoding = "{CGRect={CGPoint=dd}{CGSize=dd}}";
inline constexpr const char* kRangeEncoding = "{_NSRange=QQ}";
inline constexpr const char* kOffsetEncoding = "{UIOffset=dd}";
inline constexpr const char* kEdgeInsetsEncoding = "{UIEdgeInsets=dddd}";
inline constexpr const char* kAffineTransformEncoding = "{CGAffineTransform=dddddd}";

// An operation name ("open:argList:") carried as a value (type code ':').
struct Selector {
  std::string name;
  bool operator==(const Selector&) const = default;
};

// A zero-terminated text carried as a value (type code '*'); absent is NULL.
struct CString {
  std::optional<std::string> text;
  bool operator==(const CString&) const = default;
};

// The platform's 32-bit long and unsigned long (codes 'l' and 'L'). A C++
// long is 64 bits here and encodes as 'q', as on the 64-bit platform.
struct Long32 {
  int32_t value = 0;
  Long32() = default;
  Long32(int32_t v) : value(v) {}
  operator int32_t() const { return value; }
};
struct ULong32 {
  uint32_t value = 0;
  ULong32() = default;
  ULong32(uint32_t v) : value(v) {}
  operator uint32_t() const { return value; }
};

// One argument or result of an operation invoked by name. Integers of every
// width travel as int64_t (signed codes) or uint64_t (unsigned codes); float
// and double as double; objects and classes as Id. The declared type encoding
// decides how a value is narrowed when it reaches an implementation.
using Value = std::variant<std::monostate, bool, int64_t, uint64_t, double, Id, Selector, CString,
                           Point, Size, Rect, Range, Offset, EdgeInsets, AffineTransform>;

using ValueList = std::vector<Value>;

// The implementation of one operation: receiver (an instance, or the Class for
// class-level operations) and the arguments after self and the operation name.
using Imp = std::function<Value(const Id& self, std::span<const Value> args)>;

int64_t valueAsInt(const Value& v);
double valueAsDouble(const Value& v);

// ---------------------------------------------------------------------------
// Method signatures and invocations.

// Splits a type encoding such as "v@:@@" or "@24@0:8@16" into the return type
// and the argument types (self and the operation name included).
class MethodSignature {
 public:
  static std::shared_ptr<MethodSignature> fromTypes(std::string_view types);
  const std::string& methodReturnType() const { return returnType_; }
  size_t numberOfArguments() const { return argTypes_.size(); }
  // Raises NSInvalidArgumentException when out of range.
  const std::string& argumentTypeAtIndex(size_t index) const;
  const std::vector<std::string>& argumentTypes() const { return argTypes_; }

 private:
  std::string returnType_;
  std::vector<std::string> argTypes_;
};

// Splits a concatenation of type codes into single codes ("@:{CGRect=...}i").
std::vector<std::string> splitTypeEncoding(std::string_view types);

// Narrows a value to the type that a code declares: integers are cut to their
// width, floats rounded to single precision, objects kept, structures checked.
// Codes the runtime does not model (pointers, other structures) take the value
// as it is. Answers false when the value cannot stand for that type.
bool coerceValue(std::string_view typeCode, Value& value);

}  // namespace rt
