// The platform's value objects: text, numbers, the null object, data, dates,
// arrays, dictionaries, boxed structures and errors. Absent (nil) is a null
// rt::Id; the null object (ns::Null) is a real object. Booleans, integers and
// doubles stay apart inside ns::Number.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/runtime/runtime.h"

namespace ns {

using rt::Id;
using rt::Ref;

// ---------------------------------------------------------------------------
// Text, stored as UTF-8; lengths and positions count UTF-16 code units as the
// platform does.
class String final : public rt::Object {
  RT_CLASS_NAMED(String, "NSString", rt::Object)
 public:
  String() = default;
  explicit String(std::string utf8) : utf8_(std::move(utf8)) {}
  static Ref<String> make(std::string utf8) { return std::make_shared<String>(std::move(utf8)); }
  static Ref<String> fromUTF16(std::u16string_view units);

  const std::string& utf8() const { return utf8_; }
  size_t length() const;  // UTF-16 code units
  std::u16string utf16() const;
  char16_t characterAtIndex(size_t index) const;  // raises NSRangeException when out of range

  std::string description() const override { return utf8_; }
  bool isEqual(const Object* other) const override;
  size_t hash() const override;

  // The platform's text-to-number readings: leading blanks, an optional sign,
  // then the leading decimal number; 0 when there is none.
  int32_t intValue() const;
  int64_t longLongValue() const;
  double doubleValue() const;
  float floatValue() const { return static_cast<float>(doubleValue()); }
  // True when, after leading blanks and an optional sign with leading zeros,
  // the text begins with Y, y, T, t or a digit 1 to 9.
  bool boolValue() const;

 private:
  std::string utf8_;
  mutable std::atomic<int64_t> utf16Length_{-1};
};

// ---------------------------------------------------------------------------
class Number final : public rt::Object {
  RT_CLASS_NAMED(Number, "NSNumber", rt::Object)
 public:
  enum class Kind { Bool, Int, UInt, Double };
  Number() = default;
  static Ref<Number> fromBool(bool v);
  // code: the platform's type code of the boxed value ('c','s','i','q', ...).
  static Ref<Number> fromInt(int64_t v, char code = 'q');
  static Ref<Number> fromUInt(uint64_t v, char code = 'Q');
  static Ref<Number> fromDouble(double v, char code = 'd');

  Kind kind() const { return kind_; }
  char objCType() const { return code_; }
  bool isBool() const { return kind_ == Kind::Bool; }

  bool boolValue() const;
  int32_t intValue() const { return static_cast<int32_t>(longLongValue()); }
  int64_t longLongValue() const;
  uint64_t unsignedLongLongValue() const;
  double doubleValue() const;
  float floatValue() const { return static_cast<float>(doubleValue()); }

  // Shortest decimal form: 12, 0.5, 1e+21; booleans as 1 or 0.
  std::string description() const override;
  bool isEqual(const Object* other) const override;
  size_t hash() const override;
  // -1, 0 or 1, comparing numerically.
  int compare(const Number& other) const;

 private:
  Kind kind_ = Kind::Int;
  char code_ = 'q';
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double d_ = 0;
};

// ---------------------------------------------------------------------------
// The null object ("<null>"), one per process.
class Null final : public rt::Object {
  RT_CLASS_NAMED(Null, "NSNull", rt::Object)
 public:
  static Ref<Null> null();
  std::string description() const override { return "<null>"; }
  bool isEqual(const Object* other) const override { return dynamic_cast<const Null*>(other) != nullptr; }
  size_t hash() const override { return 0x6e756c6c; }
};

// ---------------------------------------------------------------------------
class Data final : public rt::Object {
  RT_CLASS_NAMED(Data, "NSData", rt::Object)
 public:
  Data() = default;
  explicit Data(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  static Ref<Data> make(std::vector<uint8_t> bytes) { return std::make_shared<Data>(std::move(bytes)); }
  static Ref<Data> fromString(std::string_view s) { return make(std::vector<uint8_t>(s.begin(), s.end())); }

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::vector<uint8_t>& mutableBytes() { return bytes_; }
  size_t length() const { return bytes_.size(); }
  std::string_view view() const {
    return std::string_view(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
  }

  // "<48656c6c 6f>": lower-case hexadecimal in groups of four bytes.
  std::string description() const override;
  bool isEqual(const Object* other) const override;
  size_t hash() const override;
  Id copy() const override { return make(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

// ---------------------------------------------------------------------------
// A point in time: seconds since the reference date, 1 January 2001 UTC.
class Date final : public rt::Object {
  RT_CLASS_NAMED(Date, "NSDate", rt::Object)
 public:
  static constexpr double kUnixToReference = 978307200.0;
  Date() = default;
  explicit Date(double sinceReference) : t_(sinceReference) {}
  static Ref<Date> now();
  static Ref<Date> fromReference(double t) { return std::make_shared<Date>(t); }
  static Ref<Date> fromUnix(double t) { return std::make_shared<Date>(t - kUnixToReference); }

  double timeIntervalSinceReferenceDate() const { return t_; }
  double timeIntervalSince1970() const { return t_ + kUnixToReference; }
  double timeIntervalSinceDate(const Date& other) const { return t_ - other.t_; }
  double timeIntervalSinceNow() const;

  // "2001-01-01 00:00:00 +0000"
  std::string description() const override;
  bool isEqual(const Object* other) const override;
  size_t hash() const override;

  // The clock behind now(); tests replace it. Answers seconds since the
  // reference date. Passing nullptr restores the system clock.
  static void setClockForTesting(std::function<double()> clock);
  static double currentReferenceTime();

 private:
  double t_ = 0;
};

// ---------------------------------------------------------------------------
// An ordered list of objects (never holds nil). mutationCount() grows with
// every change of the list, so that an index kept beside it can tell that
// the list is no longer the one it was made from, even at the same count.
class Array final : public rt::Object {
  RT_CLASS_NAMED(Array, "NSArray", rt::Object)
 public:
  Array() = default;
  explicit Array(std::vector<Id> items) : items_(std::move(items)) {}
  static Ref<Array> make(std::vector<Id> items = {}) { return std::make_shared<Array>(std::move(items)); }

  size_t count() const { return items_.size(); }
  const std::vector<Id>& items() const { return items_; }
  void reserve(size_t capacity) { items_.reserve(capacity); }
  Id objectAtIndex(size_t i) const;  // raises NSRangeException when out of range
  Id firstObject() const { return items_.empty() ? nullptr : items_.front(); }
  Id lastObject() const { return items_.empty() ? nullptr : items_.back(); }
  // Adding nil raises NSInvalidArgumentException, as the platform does.
  void addObject(Id obj);
  void insertObject(Id obj, size_t index);
  void removeObjectAtIndex(size_t index);
  void removeObject(const Id& obj);  // every equal element
  void removeLastObject();
  void removeAllObjects() {
    items_.clear();
    ++mutations_;
  }
  bool containsObject(const Id& obj) const;
  int64_t indexOfObject(const Id& obj) const;  // -1 when absent
  uint64_t mutationCount() const { return mutations_; }

  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

  std::string description() const override;
  bool isEqual(const Object* other) const override;
  size_t hash() const override { return items_.size(); }
  Id copy() const override { return make(items_); }

 private:
  std::vector<Id> items_;
  uint64_t mutations_ = 0;
};

// ---------------------------------------------------------------------------
// A map from keys (usually texts) to objects. Keys keep their insertion order,
// which is the order the system calls "the dictionary's own order".
class Dictionary final : public rt::Object {
  RT_CLASS_NAMED(Dictionary, "NSDictionary", rt::Object)
 public:
  struct Entry {
    Id key;
    Id value;
  };
  Dictionary() = default;
  static Ref<Dictionary> make() { return std::make_shared<Dictionary>(); }

  size_t count() const { return entries_.size(); }
  void reserve(size_t capacity) { entries_.reserve(capacity); }
  Id objectForKey(const Id& key) const;
  Id objectForKey(std::string_view key) const;
  // Storing nil raises NSInvalidArgumentException, as the platform does;
  // use removeObjectForKey to remove.
  void setObject(Id value, Id key);
  void setObject(Id value, std::string_view key);
  void removeObjectForKey(const Id& key);
  void removeObjectForKey(std::string_view key);
  void removeAllObjects();
  std::vector<Id> allKeys() const;
  std::vector<Id> allValues() const;
  const std::vector<Entry>& entries() const { return entries_; }

  std::string description() const override;
  bool isEqual(const Object* other) const override;
  size_t hash() const override { return entries_.size(); }
  Id copy() const override;

 private:
  // Small dictionaries (most: a call's arguments, a record) are searched
  // linearly; from this size on, text keys get an index.
  static constexpr size_t kIndexFrom = 9;
  int64_t find(const Object* key) const;
  int64_t findText(std::string_view key) const;
  void reindex();
  std::vector<Entry> entries_;
  // Index of the text keys once the dictionary has kIndexFrom entries; its
  // views point into the keys, which the entries hold and which never change.
  std::unordered_map<std::string_view, size_t> textIndex_;
};

// ---------------------------------------------------------------------------
// A boxed structure or scalar that is not a number ("NSValue").
class ValueBox final : public rt::Object {
  RT_CLASS_NAMED(ValueBox, "NSValue", rt::Object)
 public:
  ValueBox() = default;
  explicit ValueBox(rt::Value v, std::string typeCode) : value_(std::move(v)), code_(std::move(typeCode)) {}
  static Ref<ValueBox> make(rt::Value v, std::string typeCode) {
    return std::make_shared<ValueBox>(std::move(v), std::move(typeCode));
  }
  const rt::Value& value() const { return value_; }
  const std::string& objCType() const { return code_; }
  std::string description() const override;
  bool isEqual(const Object* other) const override;

 private:
  rt::Value value_;
  std::string code_;
};

// ---------------------------------------------------------------------------
class Error final : public rt::Object {
  RT_CLASS_NAMED(Error, "NSError", rt::Object)
 public:
  Error() = default;
  Error(std::string domain, int64_t code, Ref<Dictionary> userInfo = nullptr)
      : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {}
  static Ref<Error> make(std::string domain, int64_t code, std::string description = "");

  const std::string& domain() const { return domain_; }
  int64_t code() const { return code_; }
  const Ref<Dictionary>& userInfo() const { return userInfo_; }
  // userInfo's "NSLocalizedDescription", or a text built from domain and code.
  std::string localizedDescription() const;
  std::string description() const override;

 private:
  std::string domain_;
  int64_t code_ = 0;
  Ref<Dictionary> userInfo_;
};

inline constexpr const char* kLocalizedDescriptionKey = "NSLocalizedDescription";

// ---------------------------------------------------------------------------
// Short-hands.

inline Ref<String> str(std::string s) { return String::make(std::move(s)); }
inline Ref<Number> num(int v) { return Number::fromInt(v, 'i'); }
inline Ref<Number> num(long v) { return Number::fromInt(v, 'q'); }
inline Ref<Number> num(long long v) { return Number::fromInt(v, 'q'); }
inline Ref<Number> num(unsigned v) { return Number::fromUInt(v, 'I'); }
inline Ref<Number> num(unsigned long v) { return Number::fromUInt(v, 'Q'); }
inline Ref<Number> num(unsigned long long v) { return Number::fromUInt(v, 'Q'); }
inline Ref<Number> num(double v) { return Number::fromDouble(v, 'd'); }
inline Ref<Number> num(float v) { return Number::fromDouble(v, 'f'); }
inline Ref<Number> boolean(bool v) { return Number::fromBool(v); }

template <class T>
Ref<T> as(const Id& obj) {
  return rt::cast<T>(obj);
}
// The UTF-8 of a text object; nullopt for nil or a non-text.
std::optional<std::string> textOf(const Id& obj);
// The platform's text form of any object ("(null)" for nil).
std::string describe(const Id& obj);
// The shortest decimal text that reads back as v (as a float when
// singlePrecision), laid out as "%.17g" lays out digits: 12, 0.5, 100000,
// 1e+21, 1e-07; "nan", "inf", "-inf" for the values that have no digits.
std::string shortestDecimal(double v, bool singlePrecision = false);
bool isNull(const Id& obj);  // the null object (not nil)
bool equalObjects(const Id& a, const Id& b);  // both nil, or isEqual

// Builds a dictionary from text keys, skipping nil values.
Ref<Dictionary> dict(std::initializer_list<std::pair<std::string_view, Id>> entries);
Ref<Array> array(std::initializer_list<Id> items);

// Registers the operations of the value classes with the runtime (text form,
// equality, numeric readings) so that they can be invoked by name. Part of the
// boot sequence; safe to call more than once.
void registerValueClasses();

}  // namespace ns
