/*
 * Wraps one APBeanParser. Texts are parsed and written through the platform's JSON, and every
 * model conversion builds a class chain from the given class, or the object's own, up to the root
 * and hands it to the bean parser. The date patterns and the null rule are held here and copied
 * into the bean parser at construction and on each set, and each call that needs the bean parser
 * tests for it first.
 */
#include "app/parser/APJSONParser.h"

#include "app/parser/DateString.h"
#include "platform/foundation/json.h"

RT_DEFINE_CLASS_PLAIN(APJSONParser)

APJSONParser::APJSONParser()
    : apBeanParser_(std::make_shared<APBeanParser>()),
      dateFormat_("yyyy-MM-dd"),
      datetimeFormat_("yyyy-MM-dd HH:mm:ss"),
      nullParseType_(0) {
  apBeanParser_->dateFormat = dateFormat_;
  apBeanParser_->datetimeFormat = datetimeFormat_;
  apBeanParser_->nullParseType = nullParseType_;
}

void APJSONParser::setDateFormat(std::string pattern) {
  dateFormat_ = std::move(pattern);
  // Only the parser present now gets the pattern; one installed later through setApBeanParser
  // keeps its own until the next set.
  if (apBeanParser_) apBeanParser_->dateFormat = dateFormat_;
}

void APJSONParser::setDatetimeFormat(std::string pattern) {
  datetimeFormat_ = std::move(pattern);
  if (apBeanParser_) apBeanParser_->datetimeFormat = datetimeFormat_;
}

void APJSONParser::setNullParseType(int32_t rule) {
  nullParseType_ = rule;
  if (apBeanParser_) apBeanParser_->nullParseType = rule;
}

APBeanParser::ClassChain APJSONParser::chainOf(const rt::Class& cls) {
  return APBeanParser::getClassArrayWithClass(&cls, rt::Object::classObject());
}

// Any top-level JSON value comes back as parsed, with no check that it is a dictionary, so an
// array text gives an array here.
rt::Id APJSONParser::jsonStringToDictionary(std::string_view json) const { return ns::JSON::parse(json); }

// The same parse as jsonStringToDictionary, with no check that the result is an array.
rt::Id APJSONParser::jsonStringToDictionaryArray(std::string_view json) const { return ns::JSON::parse(json); }

std::optional<std::string> APJSONParser::dictionaryToJsonString(const rt::Ref<ns::Dictionary>& dictionary) const {
  return apBeanParser_ ? apBeanParser_->dictionaryToString(dictionary) : std::nullopt;
}

std::optional<std::string> APJSONParser::dictionaryArrayToJsonString(const rt::Ref<ns::Array>& array) const {
  if (!array) return std::nullopt;
  // Dates are written with this object's datetimeFormat_, not the bean parser's, unlike
  // dictionaryToJsonString.
  return APJSONText(DateString::getArrayChangeDateToString(*array, datetimeFormat_));
}

rt::Id APJSONParser::jsonStringToBean(std::string_view json, const rt::Class& cls) const {
  if (!apBeanParser_) return nullptr;
  // A text that does not parse gives nil, which parseToBean turns into an unfilled object; an
  // array text gives nil.
  return apBeanParser_->parseToBean(jsonStringToDictionary(json), chainOf(cls));
}

rt::Ref<ns::Array> APJSONParser::jsonStringToBeanArray(std::string_view json, const rt::Class& cls) const {
  if (!apBeanParser_) return nullptr;
  // A text that does not parse gives nil and so an empty array; an object text gives nil.
  return apBeanParser_->parseToBeanArr(jsonStringToDictionaryArray(json), chainOf(cls));
}

std::optional<std::string> APJSONParser::beanToJsonString(const rt::Id& bean) const {
  if (!bean || !apBeanParser_) return std::nullopt;
  // The chain starts at the object's runtime class, so the properties of a subclass are included.
  return apBeanParser_->beanToString(bean, chainOf(bean->getClass()));
}

std::optional<std::string> APJSONParser::beanArrayToJsonString(const rt::Ref<ns::Array>& beans,
                                                               const rt::Class& cls) const {
  if (!apBeanParser_) return std::nullopt;
  return apBeanParser_->beanArrToString(beans, chainOf(cls));
}

rt::Ref<ns::Dictionary> APJSONParser::beanToDictionary(const rt::Id& bean) const {
  // Nil here for a nil object, where the bean parser itself would answer an empty dictionary.
  if (!bean || !apBeanParser_) return nullptr;
  return apBeanParser_->beanToDictionary(bean, chainOf(bean->getClass()));
}

rt::Id APJSONParser::dictionaryToBean(const rt::Ref<ns::Dictionary>& dictionary, const rt::Class& cls) const {
  // A nil dictionary gives nil here, rather than the unfilled object that parseToBean would make.
  if (!dictionary || !apBeanParser_) return nullptr;
  return apBeanParser_->parseToBean(dictionary, chainOf(cls));
}

rt::Ref<ns::Array> APJSONParser::beanArrayToDictionaryArray(const rt::Ref<ns::Array>& beans) const {
  // Each object converts with its own class's chain; without a bean parser every result is nil and
  // the array stays empty.
  auto out = ns::Array::make();
  if (beans)
    for (const rt::Id& bean : beans->items())
      if (auto d = beanToDictionary(bean)) out->addObject(d);
  return out;
}

rt::Ref<ns::Array> APJSONParser::dictionaryArrayToBeanArray(const rt::Ref<ns::Array>& dictionaries,
                                                            const rt::Class& cls) const {
  auto out = ns::Array::make();
  // Elements that are not dictionaries become nil in the cast, give no object and are dropped.
  if (dictionaries)
    for (const rt::Id& item : dictionaries->items())
      if (rt::Id bean = dictionaryToBean(ns::as<ns::Dictionary>(item), cls)) out->addObject(bean);
  return out;
}
