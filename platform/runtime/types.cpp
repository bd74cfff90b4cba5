/*
 * Converts Value variants to integers and doubles, splits type encodings into single codes, builds
 * method signatures and narrows values to the type a code declares. splitTypeEncoding walks the
 * text with codeEnd, one code at a time, and skips the frame offsets after each code.
 * MethodSignature::fromTypes takes the first code as the return type and the rest as arguments.
 * coerceValue strips qualifiers, chooses by the leading character and uses valueAsInt or
 * valueAsDouble for the numeric cases.
 */
#include "platform/runtime/runtime.h"

#include <cctype>

namespace rt {

// ---------------------------------------------------------------------------
// Values.

int64_t valueAsInt(const Value& v) {
  // A bool gives 0 or 1. A uint64_t above INT64_MAX comes out negative by modular conversion, so
  // 2^64-1 gives -1. Empty values, objects, texts and structures give 0.
  return std::visit(
      [](const auto& x) -> int64_t {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, bool>) return x ? 1 : 0;
        else if constexpr (std::is_same_v<X, int64_t>) return x;
        else if constexpr (std::is_same_v<X, uint64_t>) return static_cast<int64_t>(x);
        else if constexpr (std::is_same_v<X, double>) {
          // NaN is the only double unequal to itself; answering 0 keeps it away from the cast
          // below.
          if (!(x == x)) return 0;
          // Out-of-range values are clamped before the cast because converting a double outside
          // int64_t's range is undefined; 1e19 gives INT64_MAX.
          if (x >= 9.2233720368547758e18) return INT64_MAX;
          if (x <= -9.2233720368547758e18) return INT64_MIN;
          return static_cast<int64_t>(x);
        } else return 0;
      },
      v);
}

// Large integers may lose precision in the conversion. Non-numeric alternatives give 0.0.
double valueAsDouble(const Value& v) {
  return std::visit(
      [](const auto& x) -> double {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, bool>) return x ? 1.0 : 0.0;
        else if constexpr (std::is_same_v<X, int64_t> || std::is_same_v<X, uint64_t> || std::is_same_v<X, double>)
          return static_cast<double>(x);
        else return 0.0;
      },
      v);
}

namespace {
// Length of the one type code that starts at t[i] (qualifiers included).
size_t codeEnd(std::string_view t, size_t i) {
  while (i < t.size() && std::string_view("rnNoORV").find(t[i]) != std::string_view::npos) ++i;
  // Qualifiers with nothing after them still count as one code, so a lone "r" gives length 1 and
  // the caller keeps advancing.
  if (i >= t.size()) return i;
  char c = t[i];
  // Only brackets of the same kind are counted. "{A={B=dd}}" reaches depth 2 and back to 0 at the
  // last brace, and the whole text is one code. An unbalanced code runs to the end of the text.
  if (c == '{' || c == '(' || c == '[') {
    char open = c, close = c == '{' ? '}' : c == '(' ? ')' : ']';
    int depth = 0;
    do {
      if (t[i] == open) ++depth;
      else if (t[i] == close) --depth;
      ++i;
    } while (i < t.size() && depth > 0);
    return i;
  }
  // A pointer takes in the code it points to, recursively, so "^^i" is one code.
  if (c == '^') return codeEnd(t, i + 1);
  ++i;
  // A quoted class name after '@' stays part of the code, and an unterminated quote runs to the
  // end. "@?" is also a single code.
  if (c == '@' && i < t.size()) {
    if (t[i] == '"') {
      size_t end = t.find('"', i + 1);
      return end == std::string_view::npos ? t.size() : end + 1;
    }
    if (t[i] == '?') return i + 1;
  }
  // A bit field's width digits belong to it, as in "b3".
  if (c == 'b')
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
  return i;
}
}  // namespace

// For example, "v@:@@" splits into "v", "@", ":", "@", "@".
std::vector<std::string> splitTypeEncoding(std::string_view t) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < t.size()) {
    size_t end = codeEnd(t, i);
    if (end == i) break;
    out.emplace_back(t.substr(i, end - i));
    i = end;
    // Frame offsets ("@24@0:8") follow each code; they are not part of it.
    while (i < t.size() && (std::isdigit(static_cast<unsigned char>(t[i])) || t[i] == '-')) ++i;
  }
  return out;
}

// "@24@0:8@16" gives return type "@" and arguments "@", ":", "@". Text with no codes answers
// nullptr.
std::shared_ptr<MethodSignature> MethodSignature::fromTypes(std::string_view types) {
  auto parts = splitTypeEncoding(types);
  if (parts.empty()) return nullptr;
  auto sig = std::make_shared<MethodSignature>();
  sig->returnType_ = parts.front();
  sig->argTypes_.assign(parts.begin() + 1, parts.end());
  return sig;
}

const std::string& MethodSignature::argumentTypeAtIndex(size_t index) const {
  if (index >= argTypes_.size())
    raise(kInvalidArgumentException, "-[NSMethodSignature getArgumentTypeAtIndex:]: index (" + std::to_string(index) +
                                         ") out of bounds [0, " + std::to_string(argTypes_.size()) + ")");
  return argTypes_[index];
}

namespace {
// Uses the same qualifier set as codeEnd, so both functions agree on where a code starts.
std::string_view stripQualifiers(std::string_view code) {
  while (!code.empty() && std::string_view("rnNoORV").find(code.front()) != std::string_view::npos)
    code.remove_prefix(1);
  return code;
}

template <class S>
bool holds(const Value& v) {
  return std::holds_alternative<S>(v);
}

bool isNumeric(const Value& v) {
  return holds<bool>(v) || holds<int64_t>(v) || holds<uint64_t>(v) || holds<double>(v);
}
}  // namespace

// Numeric codes accept any numeric alternative or an empty value, and empty becomes zero. Object,
// operation-name and C-text codes turn an empty value into the null of their kind and reject other
// alternatives.
bool coerceValue(std::string_view typeCode, Value& v) {
  std::string_view code = stripQualifiers(typeCode);
  if (code.empty()) return false;
  switch (code.front()) {
    case 'v':
      // Whatever was passed for a void result is discarded.
      v = Value{};
      return true;
    case 'c': case 's': case 'i': case 'l': case 'q': {
      if (!isNumeric(v) && !holds<std::monostate>(v)) return false;
      // Narrowing truncates by two's complement: 300 under 'c' becomes 44. 'q' keeps all 64 bits.
      int64_t x = valueAsInt(v);
      switch (code.front()) {
        case 'c': x = static_cast<int8_t>(x); break;
        case 's': x = static_cast<int16_t>(x); break;
        case 'i': case 'l': x = static_cast<int32_t>(x); break;
        default: break;
      }
      v = Value(x);
      return true;
    }
    case 'C': case 'S': case 'I': case 'L': case 'Q': {
      if (!isNumeric(v) && !holds<std::monostate>(v)) return false;
      // A uint64_t is taken directly so that values above INT64_MAX keep their bits. Other values
      // go through valueAsInt, so -1 under 'C' becomes 255 and 3.9 becomes 3.
      uint64_t x = holds<uint64_t>(v) ? std::get<uint64_t>(v) : static_cast<uint64_t>(valueAsInt(v));
      switch (code.front()) {
        case 'C': x = static_cast<uint8_t>(x); break;
        case 'S': x = static_cast<uint16_t>(x); break;
        case 'I': case 'L': x = static_cast<uint32_t>(x); break;
        default: break;
      }
      v = Value(x);
      return true;
    }
    case 'B':
      if (!isNumeric(v) && !holds<std::monostate>(v)) return false;
      // The double test is needed because valueAsInt truncates 0.5 to 0, yet 0.5 must read as
      // true.
      v = Value(valueAsInt(v) != 0 || (holds<double>(v) && std::get<double>(v) != 0));
      return true;
    case 'f':
      if (!isNumeric(v) && !holds<std::monostate>(v)) return false;
      // The value is rounded through float, so 0.1 becomes about 0.10000000149.
      v = Value(static_cast<double>(static_cast<float>(valueAsDouble(v))));
      return true;
    case 'd':
      if (!isNumeric(v) && !holds<std::monostate>(v)) return false;
      v = Value(valueAsDouble(v));
      return true;
    // Classes travel as Id as well, so '#' is checked like '@'.
    case '@': case '#':
      if (holds<std::monostate>(v)) {
        v = Value(Id{});
        return true;
      }
      return holds<Id>(v);
    case ':':
      if (holds<std::monostate>(v)) {
        v = Value(Selector{});
        return true;
      }
      return holds<Selector>(v);
    case '*':
      if (holds<std::monostate>(v)) {
        v = Value(CString{});
        return true;
      }
      return holds<CString>(v);
    case '{': {
      // The comparison is exact on the whole code after qualifiers. A modelled structure spelled
      // any other way falls through to the final true.
      auto is = [&](const char* enc) { return code == enc; };
      if (is(kPointEncoding)) return holds<Point>(v);
      if (is(kSizeEncoding)) return holds<Size>(v);
      if (is(kRectEncoding)) return holds<Rect>(v);
      if (is(kRangeEncoding)) return holds<Range>(v);
      if (is(kOffsetEncoding)) return holds<Offset>(v);
      if (is(kEdgeInsetsEncoding)) return holds<EdgeInsets>(v);
      if (is(kAffineTransformEncoding)) return holds<AffineTransform>(v);
      return true;  // a structure the runtime does not model travels as given
    }
    default:
      // Pointers, arrays, unions, bit fields: opaque here, passed as given.
      return true;
  }
}

}  // namespace rt
