// Converts between dictionaries (parsed JSON objects) and model objects
// ("beans") by walking the properties each class of a class chain declares,
// turning date texts into dates and back on the way.
//
// A property is classified by its attribute text ("T@\"NSString\",C,N,V_x"):
//   plain    -- holds the name of an allowed JSON type anywhere (so a date
//               formatter property counts), or no "@" at all (a scalar);
//   nested   -- otherwise, with a quoted class name: another model class;
//   untyped  -- otherwise ("@" alone).
//
// A text property given a number or a boolean stores its "%@" text (12 ->
// "12", true -> "1"), the rule of HYObject's build. Other input that does
// not fit is skipped, never stored wrongly: a value of another class than
// the property holds (an array or a dictionary for a text, a text for a
// number) leaves the property untouched, a text where a dictionary or array
// is expected gives nil, the null object is never stored in a model-typed
// property. Object graphs that lead back to an object being converted leave
// that reference out. Texts never carry NaN or infinities: such numbers are
// written as JSON null.
//
// A parser is used from one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/calendar.h"
#include "platform/foundation/value.h"

class APBeanParser : public rt::Object {
  RT_CLASS(APBeanParser, rt::Object)
 public:
  // A class and its superclasses up to, not including, the stop class.
  using ClassChain = std::vector<rt::Class*>;

  // init: initConfig's patterns and lists, null rule 0.
  APBeanParser();
  void initConfig();

  std::string dateFormat;      // "yyyy-MM-dd"
  std::string datetimeFormat;  // "yyyy-MM-dd HH:mm:ss"
  // A nil property in a dictionary: 0 the null object, 2 the empty text,
  // anything else no entry.
  int32_t nullParseType = 0;
  // Names of the classes copied without nesting. The platform's mutable and
  // decimal classes are named too: the test is on names.
  std::vector<std::string> allowedJSONTypes;
  std::vector<std::string> allowedPrimitiveTypes;  // kept for callers

  // A new object of the chain's first class filled from the dictionary; nil
  // for an empty chain or a value that is not a dictionary (a nil value
  // gives the new object unfilled).
  rt::Id parseToBean(const rt::Id& dictionary, const ClassChain& chain) const;
  // The objects made of each dictionary, in order (nothing for elements that
  // give none); empty for nil, nil for a value that is not an array.
  rt::Ref<ns::Array> parseToBeanArr(const rt::Id& array, const ClassChain& chain) const;
  // The object's properties: its own class's, then each chain class's.
  rt::Ref<ns::Dictionary> beanToDictionary(const rt::Id& bean, const ClassChain& chain) const;
  // Compact JSON of the dictionary forms with dates in datetimeFormat;
  // nullopt when a value has no JSON form.
  std::optional<std::string> beanToString(const rt::Id& bean, const ClassChain& chain) const;
  std::optional<std::string> beanArrToString(const rt::Ref<ns::Array>& beans, const ClassChain& chain) const;
  std::optional<std::string> dictionaryToString(const rt::Ref<ns::Dictionary>& dictionary) const;

  rt::Ref<ns::Date> stringToDefaultDate(std::string_view text) const;
  rt::Ref<ns::Date> stringToDefaultDatetime(std::string_view text) const;
  // Both write with datetimeFormat; "" for nil or a date without text.
  std::string dateToDefaultString(const rt::Ref<ns::Date>& date) const;
  std::string datetimeToDefaultString(const rt::Ref<ns::Date>& date) const;
  bool isDateFormat(const rt::Ref<ns::String>& text) const;
  bool isDatetimeFormat(const rt::Ref<ns::String>& text) const;

  // The class named after the first double quote, up to the next "<" when
  // one follows, else up to the next quote; nil without "@" or quote.
  rt::Class* getClassWithPropertyAttribute(std::string_view attributes) const;
  static void setNilWhenBeanParseToDictionary(ns::Dictionary& dictionary, const std::string& key,
                                              int32_t nullParseType);
  bool isAllowedJSONTypes(std::string_view attributes) const;
  static ClassChain getClassArrayWithClass(const rt::Class* cls, const rt::Class& except);

  // For each chain class's property that the source answers, a non-null
  // value read from it is set on the target (under the setter rule).
  static void copyBeanToBean(const rt::Id& source, const rt::Id& target, const ClassChain& chain);
  // A text longer than 8 characters between "/Date(" and ")/".
  static bool isPHPNSDate(const rt::Id& value);
  // The date whose seconds since 1970 are the first ten characters inside the
  // markers (a millisecond count keeps its first ten digits); nil for the null
  // object or fewer than ten characters. The pattern is not used.
  static rt::Ref<ns::Date> changePHPToNSDate(const rt::Id& value, std::string_view pattern);
  // "" when either is blank.
  static std::string dateToString(const rt::Ref<ns::Date>& date, std::string_view pattern);
  static rt::Ref<ns::Date> stringToDate(std::string_view text, std::string_view pattern);
  // Year, month, day, hour, minute and second in the current calendar.
  static ns::DateComponents getNSDateComponentsWithDate(const ns::Date& date);
  // A text: present and not empty; anything else: present.
  static bool isNotBlank(const rt::Id& value);
  static std::vector<std::string> getPropertyList(const ClassChain& chain);

 private:
  enum class Kind { Plain, Nested, Untyped };
  Kind kindOf(const std::string& attributes) const;
  rt::Class* declaredClass(const rt::Property& property) const;
  rt::Id parse(const rt::Id& dictionary, const ClassChain& chain, std::vector<const rt::Object*>& path) const;
  rt::Ref<ns::Dictionary> toDictionary(const rt::Id& bean, const ClassChain& chain,
                                       std::vector<const rt::Object*>& path) const;
};

// The compact JSON text of an array or dictionary, non-finite numbers written
// as null; nullopt when it holds something else JSON cannot carry.
std::optional<std::string> APJSONText(const rt::Id& object);
