// The front of the bean parser: JSON texts to dictionaries, arrays and model
// objects and back. It keeps the date patterns and the null rule and hands
// every change of them on to the one APBeanParser it owns, so the two always
// agree. Class chains run from the given class (or the object's own) up to,
// not including, the root class.
//
// Without a bean parser (one set to nil) the bean operations answer nil.
// JSON texts are UTF-8 with an object or an array at the top; texts are
// written as compact UTF-8 JSON.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/parser/APBeanParser.h"

class APJSONParser : public rt::Object {
  RT_CLASS(APJSONParser, rt::Object)
 public:
  APJSONParser();

  const rt::Ref<APBeanParser>& apBeanParser() const { return apBeanParser_; }
  void setApBeanParser(rt::Ref<APBeanParser> parser) { apBeanParser_ = std::move(parser); }
  const std::string& dateFormat() const { return dateFormat_; }
  void setDateFormat(std::string pattern);
  const std::string& datetimeFormat() const { return datetimeFormat_; }
  void setDatetimeFormat(std::string pattern);
  int32_t nullParseType() const { return nullParseType_; }
  void setNullParseType(int32_t rule);

  // The parsed object or array; nil when the text is not such JSON.
  rt::Id jsonStringToDictionary(std::string_view json) const;
  rt::Id jsonStringToDictionaryArray(std::string_view json) const;
  std::optional<std::string> dictionaryToJsonString(const rt::Ref<ns::Dictionary>& dictionary) const;
  std::optional<std::string> dictionaryArrayToJsonString(const rt::Ref<ns::Array>& array) const;
  // A new object filled from the text (unfilled when the text is not JSON).
  rt::Id jsonStringToBean(std::string_view json, const rt::Class& cls) const;
  // The objects of the text's array (empty when the text is not JSON).
  rt::Ref<ns::Array> jsonStringToBeanArray(std::string_view json, const rt::Class& cls) const;
  std::optional<std::string> beanToJsonString(const rt::Id& bean) const;
  std::optional<std::string> beanArrayToJsonString(const rt::Ref<ns::Array>& beans, const rt::Class& cls) const;
  rt::Ref<ns::Dictionary> beanToDictionary(const rt::Id& bean) const;
  rt::Id dictionaryToBean(const rt::Ref<ns::Dictionary>& dictionary, const rt::Class& cls) const;
  // Results in order, nil ones left out.
  rt::Ref<ns::Array> beanArrayToDictionaryArray(const rt::Ref<ns::Array>& beans) const;
  rt::Ref<ns::Array> dictionaryArrayToBeanArray(const rt::Ref<ns::Array>& dictionaries, const rt::Class& cls) const;
  static APBeanParser::ClassChain getClassArrayWithClass(const rt::Class* cls, const rt::Class& except) {
    return APBeanParser::getClassArrayWithClass(cls, except);
  }

 private:
  static APBeanParser::ClassChain chainOf(const rt::Class& cls);
  rt::Ref<APBeanParser> apBeanParser_;
  std::string dateFormat_;
  std::string datetimeFormat_;
  int32_t nullParseType_ = 0;
};
