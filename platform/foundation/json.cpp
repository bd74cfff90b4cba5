#include "platform/foundation/json.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <simdjson.h>
#include <vector>

namespace ns {

namespace {

void setError(Ref<Error>* error, int64_t code, const std::string& message) {
  if (error) *error = Error::make(JSON::kErrorDomain, code, message);
}

// ---------------------------------------------------------------------------
// Reading: nlohmann's parser drives this handler, which builds the value
// objects directly. The parser keeps its own nesting state on the heap and the
// handler keeps an explicit stack; the handler stops the parse once the
// nesting limit is passed, which also keeps everything that later walks the
// result recursively (destruction, descriptions, the writer) within the stack.

class Builder {
 public:
  using json = nlohmann::json;

  explicit Builder(const JSON::ReadOptions& options) : options_(options) {}

  bool null() { return add(Null::null()); }
  bool boolean(bool v) { return add(Number::fromBool(v)); }
  bool number_integer(json::number_integer_t v) { return add(Number::fromInt(v)); }
  bool number_unsigned(json::number_unsigned_t v) {
    if (v <= static_cast<uint64_t>(INT64_MAX)) return add(Number::fromInt(static_cast<int64_t>(v)));
    return add(Number::fromUInt(v));
  }
  bool number_float(json::number_float_t v, const json::string_t&) { return add(Number::fromDouble(v)); }
  bool string(json::string_t& v) { return add(String::make(std::move(v))); }
  bool binary(json::binary_t&) { return fail("Binary values are not JSON."); }

  bool start_object(std::size_t) {
    auto d = Dictionary::make();
    return open(d, Frame{nullptr, d, nullptr});
  }
  bool key(json::string_t& k) {
    stack_.back().key = String::make(std::move(k));
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    auto a = Array::make();
    return open(a, Frame{a, nullptr, nullptr});
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    if (message_.empty()) message_ = "JSON text is not valid around character " + std::to_string(position) + ".";
    return false;
  }

  Id result() const { return root_; }
  const std::string& message() const { return message_; }

 private:
  struct Frame {
    Ref<Array> array;
    Ref<Dictionary> dictionary;
    Ref<String> key;
  };

  bool fail(std::string message) {
    if (message_.empty()) message_ = std::move(message);
    return false;
  }

  bool add(Id value) {
    if (stack_.empty()) {
      if (!options_.allowFragments)
        return fail("JSON text did not start with array or object and option to allow fragments not set.");
      root_ = std::move(value);
      return true;
    }
    Frame& top = stack_.back();
    if (top.array) {
      top.array->addObject(std::move(value));
    } else {
      // Dictionary::setObject replaces the value of a key seen before: the
      // last of duplicate keys wins.
      top.dictionary->setObject(std::move(value), Id(top.key));
      top.key.reset();
    }
    return true;
  }

  bool open(Id container, Frame frame) {
    if (stack_.size() >= options_.maxDepth)
      return fail("Too many nested arrays or dictionaries (more than " + std::to_string(options_.maxDepth) + ").");
    if (stack_.empty()) {
      root_ = container;
    } else if (!addNested(container)) {
      return false;
    }
    stack_.push_back(std::move(frame));
    return true;
  }

  bool addNested(const Id& container) {
    Frame& top = stack_.back();
    if (top.array) {
      top.array->addObject(container);
    } else {
      top.dictionary->setObject(container, Id(top.key));
      top.key.reset();
    }
    return true;
  }

  const JSON::ReadOptions& options_;
  std::vector<Frame> stack_;
  Id root_;
  std::string message_;
};

// ---------------------------------------------------------------------------
// Reading fast: simdjson parses (and checks) the whole text, then the values
// are built from its document in document order with the same rules as the
// Builder above: the last of duplicate keys wins in the first one's place,
// integers stay exact 64-bit ones. simdjson refuses whatever it cannot read
// exactly as that reader does (integers beyond 64 bits, numbers out of the
// double range, lone surrogate escapes, unescaped control characters): any
// refusal, a document deeper than the limit or a bare value without
// allowFragments goes to the Builder, which then gives the one answer and
// error message of this reader.

class FastReader {
 public:
  // Nil when the text has to be read by the Builder.
  static Id read(std::string_view utf8, const JSON::ReadOptions& options) {
    // An empty text is no JSON; the Builder says so (simdjson must not be
    // handed the null data pointer an empty view may carry).
    if (utf8.empty()) return nullptr;
    thread_local simdjson::dom::parser parser;  // keeps its buffers between texts
    simdjson::dom::element root;
    if (parser.parse(utf8.data(), utf8.size(), true).get(root) != simdjson::SUCCESS) return nullptr;
    auto type = root.type();
    bool container = type == simdjson::dom::element_type::ARRAY || type == simdjson::dom::element_type::OBJECT;
    if (!container && !options.allowFragments) return nullptr;
    return build(root, options.maxDepth);
  }

 private:
  struct Frame {
    Ref<Array> array;
    Ref<Dictionary> dictionary;
    simdjson::dom::array::iterator arrayAt, arrayEnd;
    simdjson::dom::object::iterator objectAt, objectEnd;
  };

  static Id scalar(const simdjson::dom::element& e) {
    using T = simdjson::dom::element_type;
    switch (e.type()) {
      case T::INT64:
        return Number::fromInt(int64_t(e));
      case T::UINT64:
        return Number::fromUInt(uint64_t(e));
      case T::DOUBLE:
        return Number::fromDouble(double(e));
      case T::STRING:
        return String::make(std::string(std::string_view(e)));
      case T::BOOL:
        return Number::fromBool(bool(e));
      case T::NULL_VALUE:
        return Null::null();
      default:
        return nullptr;
    }
  }

  // Opens a container frame; false when it would pass the depth limit.
  static bool open(const simdjson::dom::element& e, std::vector<Frame>& stack, size_t maxDepth, Id& made) {
    if (stack.size() >= maxDepth) return false;
    Frame f;
    if (e.type() == simdjson::dom::element_type::ARRAY) {
      simdjson::dom::array a(e);
      f.array = Array::make();
      f.array->reserve(a.size());
      f.arrayAt = a.begin();
      f.arrayEnd = a.end();
      made = f.array;
    } else {
      simdjson::dom::object o(e);
      f.dictionary = Dictionary::make();
      f.dictionary->reserve(o.size());
      f.objectAt = o.begin();
      f.objectEnd = o.end();
      made = f.dictionary;
    }
    stack.push_back(std::move(f));
    return true;
  }

  static Id build(const simdjson::dom::element& root, size_t maxDepth) {
    using T = simdjson::dom::element_type;
    auto isContainer = [](const simdjson::dom::element& e) { return e.type() == T::ARRAY || e.type() == T::OBJECT; };
    if (!isContainer(root)) return scalar(root);
    std::vector<Frame> stack;
    stack.reserve(8);  // a message record is three deep
    Id top;
    if (!open(root, stack, maxDepth, top)) return nullptr;
    while (!stack.empty()) {
      Frame& f = stack.back();
      simdjson::dom::element child;
      std::string_view key;
      if (f.array) {
        if (f.arrayAt == f.arrayEnd) {
          stack.pop_back();
          continue;
        }
        child = *f.arrayAt;
        ++f.arrayAt;
      } else {
        if (f.objectAt == f.objectEnd) {
          stack.pop_back();
          continue;
        }
        key = f.objectAt.key();
        child = f.objectAt.value();
        ++f.objectAt;
      }
      Id value;
      Ref<Array> into = f.array;
      Ref<Dictionary> dict = f.dictionary;
      if (isContainer(child)) {
        if (!open(child, stack, maxDepth, value)) return nullptr;  // f is no longer valid
      } else {
        value = scalar(child);
        if (!value) return nullptr;
      }
      if (into) {
        into->addObject(std::move(value));
      } else {
        dict->setObject(std::move(value), Id(String::make(std::string(key))));
      }
    }
    return top;
  }
};

// ---------------------------------------------------------------------------
// Writing.

// Deepest nesting written; deeper (or cyclic) collections are an error rather
// than a stack overflow.
constexpr size_t kMaxWriteDepth = 512;

class Writer {
 public:
  // out == nullptr only checks.
  Writer(const JSON::WriteOptions& options, std::string* out) : options_(options), out_(out) {}

  bool writeTop(const Id& object) {
    bool container = dynamic_cast<const Array*>(object.get()) || dynamic_cast<const Dictionary*>(object.get());
    if (!container && !options_.allowFragments) {
      message_ = "Invalid top-level type in JSON write.";
      return false;
    }
    return write(object, 0);
  }

  const std::string& message() const { return message_; }

 private:
  void emit(std::string_view s) {
    if (out_) out_->append(s);
  }
  void emit(char c) {
    if (out_) out_->push_back(c);
  }

  bool write(const Id& object, size_t depth) {
    if (!object) {
      message_ = "Invalid nil value in JSON write.";
      return false;
    }
    if (auto* s = dynamic_cast<const String*>(object.get())) return writeText(s->utf8());
    if (auto* n = dynamic_cast<const Number*>(object.get())) return writeNumber(*n);
    if (dynamic_cast<const Null*>(object.get())) {
      emit("null");
      return true;
    }
    if (depth >= kMaxWriteDepth) {
      message_ = "Too deeply nested collections in JSON write.";
      return false;
    }
    if (auto* a = dynamic_cast<const Array*>(object.get())) {
      emit('[');
      bool first = true;
      for (auto& item : a->items()) {
        if (!first) emit(',');
        first = false;
        if (!write(item, depth + 1)) return false;
      }
      emit(']');
      return true;
    }
    if (auto* d = dynamic_cast<const Dictionary*>(object.get())) {
      emit('{');
      bool first = true;
      for (auto& e : d->entries()) {
        auto* key = dynamic_cast<const String*>(e.key.get());
        if (!key) {
          message_ = "Invalid (non-string) key in JSON dictionary.";
          return false;
        }
        if (!first) emit(',');
        first = false;
        if (!writeText(key->utf8())) return false;
        emit(':');
        if (!write(e.value, depth + 1)) return false;
      }
      emit('}');
      return true;
    }
    message_ = "Invalid type in JSON write (" + object->getClass().name() + ").";
    return false;
  }

  bool writeNumber(const Number& n) {
    switch (n.kind()) {
      case Number::Kind::Bool: emit(n.boolValue() ? "true" : "false"); return true;
      case Number::Kind::Int: emit(std::to_string(n.longLongValue())); return true;
      case Number::Kind::UInt: emit(std::to_string(n.unsignedLongLongValue())); return true;
      case Number::Kind::Double: break;
    }
    double d = n.doubleValue();
    if (!std::isfinite(d)) {
      message_ = std::string("Invalid number value (") + (std::isnan(d) ? "NaN" : "infinite") + ") in JSON write.";
      return false;
    }
    // Integral values come out without ".0" and the rest in their shortest
    // round-trip digits; the float kind keeps its own shortest form (0.1f
    // writes 0.1, not 0.10000000149011612).
    // Negative zero is written as 0: "-0" reads back as the integer 0, so
    // writing the sign would make a write-read-write round trip unstable.
    if (d == 0) d = 0;
    emit(shortestDecimal(d, n.objCType() == 'f'));
    return true;
  }

  // Validates UTF-8 while escaping; invalid bytes make the write fail.
  bool writeText(std::string_view s) {
    emit('"');
    size_t i = 0;
    while (i < s.size()) {
      auto b = static_cast<unsigned char>(s[i]);
      if (b < 0x80) {
        switch (b) {
          case '"': emit("\\\""); break;
          case '\\': emit("\\\\"); break;
          case '/': emit("\\/"); break;
          case '\b': emit("\\b"); break;
          case '\f': emit("\\f"); break;
          case '\n': emit("\\n"); break;
          case '\r': emit("\\r"); break;
          case '\t': emit("\\t"); break;
          default:
            if (b < 0x20) {
              char buf[8];
              std::snprintf(buf, sizeof buf, "\\u%04x", b);
              emit(buf);
            } else {
              emit(static_cast<char>(b));
            }
        }
        ++i;
        continue;
      }
      size_t len = sequenceLength(s, i);
      if (len == 0) {
        message_ = "Invalid UTF-8 text in JSON write.";
        return false;
      }
      std::string_view seq = s.substr(i, len);
      if (options_.escapeLineSeparators && seq == "\xE2\x80\xA8") emit("\\u2028");
      else if (options_.escapeLineSeparators && seq == "\xE2\x80\xA9") emit("\\u2029");
      else emit(seq);
      i += len;
    }
    emit('"');
    return true;
  }

  // Length of the well-formed UTF-8 sequence at s[i] (lead byte >= 0x80), or 0.
  static size_t sequenceLength(std::string_view s, size_t i) {
    auto at = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    auto cont = [&](size_t k) { return i + k < s.size() && (at(k) & 0xC0) == 0x80; };
    unsigned char b0 = at(0);
    if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
      if (!cont(1) || !cont(2)) return 0;
      if (b0 == 0xE0 && at(1) < 0xA0) return 0;  // overlong
      if (b0 == 0xED && at(1) >= 0xA0) return 0;  // surrogate
      return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
      if (!cont(1) || !cont(2) || !cont(3)) return 0;
      if (b0 == 0xF0 && at(1) < 0x90) return 0;  // overlong
      if (b0 == 0xF4 && at(1) >= 0x90) return 0;  // above U+10FFFF
      return 4;
    }
    return 0;
  }

  const JSON::WriteOptions& options_;
  std::string* out_;
  std::string message_;
};

}  // namespace

Id JSON::parse(std::string_view utf8, const ReadOptions& options, Ref<Error>* error) {
  try {
    // Both readers stop at a zero byte as at the end of the text; the general
    // one refuses what follows it.
    if (utf8.find('\0') == std::string_view::npos)
      if (Id value = FastReader::read(utf8, options)) return value;
  } catch (const std::exception&) {
    // Allocation failure: the reader below answers (and reports) it.
  }
  return parseWithGeneralReader(utf8, options, error);
}

Id JSON::parseWithGeneralReader(std::string_view utf8, const ReadOptions& options, Ref<Error>* error) {
  Builder builder(options);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(utf8.begin(), utf8.end(), &builder, nlohmann::json::input_format_t::json,
                                   /*strict=*/true);
  } catch (const std::exception& e) {
    // The handler itself never throws; this guards against allocation failure
    // or a library error so that the caller never sees an exception.
    setError(error, kReadCorruptError, std::string("JSON text could not be read: ") + e.what());
    return nullptr;
  }
  if (!ok || !builder.result()) {
    setError(error, kReadCorruptError, builder.message().empty() ? "No JSON value." : builder.message());
    return nullptr;
  }
  // The parser ends at a zero byte; nothing but white space may follow a
  // value, and a zero byte is none.
  if (size_t zero = utf8.find('\0'); zero != std::string_view::npos) {
    setError(error, kReadCorruptError, "JSON text is not valid around character " + std::to_string(zero + 1) + ".");
    return nullptr;
  }
  return builder.result();
}

std::optional<std::string> JSON::write(const Id& object, const WriteOptions& options, Ref<Error>* error) {
  std::string out;
  try {
    Writer writer(options, &out);
    if (!writer.writeTop(object)) {
      setError(error, kWriteInvalidError, writer.message());
      return std::nullopt;
    }
  } catch (const std::exception& e) {
    setError(error, kWriteInvalidError, std::string("JSON text could not be written: ") + e.what());
    return std::nullopt;
  }
  return out;
}

bool JSON::isValidObject(const Id& object) {
  WriteOptions options;
  Writer checker(options, nullptr);
  return checker.writeTop(object);
}

}  // namespace ns
