/*
 * Fills model objects from dictionaries and turns them back into dictionaries and JSON text. parse
 * walks each class of the chain and each of its properties, sorts the property with kindOf and
 * stores the dictionary's entry through assign, which applies the setter rule and swallows
 * key-value exceptions. Nested dictionaries recurse with the chain of the property's class.
 * toDictionary walks the object's own class and then the chain, reading through read and recursing
 * into nested models. Both recursions share a path vector of the objects still being converted,
 * pushed on entry and popped on exit, so only an object reached inside itself is cut off.
 */
#include "app/parser/APBeanParser.h"

#include <algorithm>
#include <cmath>

#include "app/parser/DateString.h"
#include "brivel/model/NSObject+HYProperties.h"
#include "platform/foundation/json.h"
#include "platform/foundation/kvc.h"

RT_DEFINE_CLASS_PLAIN(APBeanParser)

namespace {

// Linear search of the recursion path; the path holds only the objects whose conversion is still
// open, so its length is the nesting depth.
bool onPath(const std::vector<const rt::Object*>& path, const rt::Object* o) {
  return std::find(path.begin(), path.end(), o) != path.end();
}

// Sets a value by key-value assignment under the models' setter rule: a
// text property given a number or a boolean stores its "%@" text, any other
// value of another class than the one the property declares is not stored.
void assign(const rt::Id& target, const std::string& name, const rt::Id& given, rt::Class* declared) {
  // With no declared class the value goes on as given, with no class test; with one, storableValue
  // decides, and nullopt means nothing is stored.
  std::optional<rt::Id> value = declared ? HYProperties::storableValue(*declared, given) : given;
  if (!value) return;
  try {
    ns::setValueForKey(target, *value, name);
  } catch (const rt::Exception&) {
    // A property without setter or a value without reading into its type:
    // left as it was.
  }
}

// A key the object does not answer ends as nil here, which callers treat as a missing value.
rt::Id read(const rt::Id& source, const std::string& name) {
  try {
    return ns::valueForKey(source, name);
  } catch (const rt::Exception&) {
    return nullptr;
  }
}

// A copy in which numbers that are not finite are the null object.
rt::Id finiteCopy(const rt::Id& item) {
  // Only numbers of the double kind are tested, since integers are always finite. Arrays and
  // dictionaries are rebuilt rather than changed in place, so the caller's objects keep their NaN
  // or infinite values.
  if (auto n = ns::as<ns::Number>(item); n && n->kind() == ns::Number::Kind::Double && !std::isfinite(n->doubleValue()))
    return ns::Null::null();
  if (auto a = ns::as<ns::Array>(item)) {
    std::vector<rt::Id> items;
    items.reserve(a->count());
    for (const rt::Id& x : a->items()) items.push_back(finiteCopy(x));
    return ns::Array::make(std::move(items));
  }
  if (auto d = ns::as<ns::Dictionary>(item)) {
    auto out = ns::Dictionary::make();
    for (const auto& e : d->entries()) out->setObject(finiteCopy(e.value), e.key);
    return out;
  }
  return item;
}

}  // namespace

std::optional<std::string> APJSONText(const rt::Id& object) { return ns::JSON::write(finiteCopy(object)); }

APBeanParser::APBeanParser() { initConfig(); }

// These two patterns are only defaults; APJSONParser overwrites them with its own right after
// construction.
void APBeanParser::initConfig() {
  dateFormat = "yyyy-MM-dd";
  datetimeFormat = "yyyy-MM-dd HH:mm:ss";
  allowedJSONTypes = {"NSString",    "NSNumber",        "NSDate",         "NSDecimalNumber",    "NSArray",
                      "NSDictionary", "NSNull",         "NSMutableString", "NSMutableArray", "NSMutableDictionary"};
  allowedPrimitiveTypes = {"BOOL", "float", "int", "long", "double", "short", "NSInteger", "NSUInteger", "Block"};
}

bool APBeanParser::isAllowedJSONTypes(std::string_view attributes) const {
  // A plain substring test: the name may stand anywhere in the attribute text, so "NSString" is
  // also found in "NSMutableString", and "NSDate" in any class name that contains it.
  for (const std::string& name : allowedJSONTypes)
    if (attributes.find(name) != std::string_view::npos) return true;
  return false;
}

rt::Class* APBeanParser::declaredClass(const rt::Property& property) const {
  // The property's own record reaches its class without a look-up by name.
  if (rt::Class* cls = property.valueClass()) return cls;
  return getClassWithPropertyAttribute(property.attributes);
}

APBeanParser::Kind APBeanParser::kindOf(const std::string& attributes) const {
  // Examples: "Ti,N,V_count" has no "@" and is Plain; "T@\"Foo\",&,N" names no allowed type but
  // has a quote and is Nested; "T@,&,N" is Untyped.
  if (isAllowedJSONTypes(attributes) || attributes.find('@') == std::string::npos) return Kind::Plain;
  return attributes.find('"') != std::string::npos ? Kind::Nested : Kind::Untyped;
}

rt::Class* APBeanParser::getClassWithPropertyAttribute(std::string_view attributes) const {
  if (attributes.find('@') == std::string_view::npos) return nullptr;
  size_t quote = attributes.find('"');
  if (quote == std::string_view::npos) return nullptr;
  // Example: "T@\"Foo<Bar>\",&" and "T@\"Foo\",&" both give the name "Foo", which is then looked
  // up with rt::classNamed.
  std::string_view rest = attributes.substr(quote + 1);
  size_t end = rest.find('<');
  if (end == std::string_view::npos) end = rest.find('"');
  return rt::classNamed(rest.substr(0, end));
}

void APBeanParser::setNilWhenBeanParseToDictionary(ns::Dictionary& dictionary, const std::string& key,
                                                   int32_t nullParseType) {
  if (nullParseType == 0) dictionary.setObject(ns::Null::null(), key);
  else if (nullParseType == 2) dictionary.setObject(ns::str(""), key);
}

APBeanParser::ClassChain APBeanParser::getClassArrayWithClass(const rt::Class* cls, const rt::Class& except) {
  ClassChain chain;
  // Ancestors are compared with the stop class by name, not by identity. A nil class gives an
  // empty chain, and a stop class that is not an ancestor lets the walk run to the root.
  for (const rt::Class* c = cls; c && c->name() != except.name(); c = c->superclass())
    chain.push_back(const_cast<rt::Class*>(c));
  return chain;
}

rt::Id APBeanParser::parseToBean(const rt::Id& dictionary, const ClassChain& chain) const {
  std::vector<const rt::Object*> path;
  return parse(dictionary, chain, path);
}

rt::Id APBeanParser::parse(const rt::Id& value, const ClassChain& chain, std::vector<const rt::Object*>& path) const {
  // An empty chain or a nil first class gives nil before any object is made.
  if (chain.empty() || !chain.front()) return nullptr;
  auto dictionary = ns::as<ns::Dictionary>(value);
  // Order matters: a nil value passes this test and, once the object exists, returns it unfilled;
  // any other value that is not a dictionary gives nil.
  if (value && !dictionary) return nullptr;
  rt::Id bean = chain.front()->createInstance();
  if (!bean || !dictionary) return bean;
  // The path holds only dictionaries still being filled. Siblings that share one dictionary both
  // parse it; only a dictionary reached inside itself is refused, and the nested property then
  // stays unset.
  if (onPath(path, dictionary.get())) return nullptr;  // a dictionary that holds itself
  path.push_back(dictionary.get());
  for (rt::Class* cls : chain) {
    if (!cls) continue;
    for (const rt::Property& p : cls->properties()) {
      // Each class's properties are looked up by their own names in the same dictionary; a
      // property the dictionary lacks gets nil here.
      rt::Id v = dictionary->objectForKey(p.name);
      switch (kindOf(p.attributes)) {
        case Kind::Plain: {
          // Missing and null entries leave a plain property as the new object has it.
          if (!v || ns::isNull(v)) break;
          auto text = ns::as<ns::String>(v);
          // Only a property declared exactly as NSDate takes a text as a date. A text that none of
          // the three readings accepts leaves the property unset, rather than storing the text.
          if (text && p.attributes.find("@\"NSDate\"") != std::string::npos) {
            rt::Ref<ns::Date> date;
            if (isPHPNSDate(text)) date = changePHPToNSDate(text, datetimeFormat);
            else if (auto d = stringToDefaultDate(text->utf8())) date = d;
            else date = stringToDefaultDatetime(text->utf8());
            if (date) assign(bean, p.name, date, nullptr);
            break;
          }
          assign(bean, p.name, v, declaredClass(p));
          break;
        }
        case Kind::Nested: {
          // Only a dictionary value is converted; a text or an array here leaves the property
          // unset.
          if (!ns::as<ns::Dictionary>(v)) break;
          rt::Class* nestedClass = declaredClass(p);
          if (!nestedClass) break;
          // The nested object gets a chain of its own, from its declared class up to the root,
          // independent of the outer chain.
          rt::Id nested = parse(v, getClassArrayWithClass(nestedClass, rt::Object::classObject()), path);
          if (nested) assign(bean, p.name, nested, nestedClass);
          break;
        }
        case Kind::Untyped:
          // No class test here, and no skip of a missing or null entry: the entry goes to
          // key-value assignment as it is.
          assign(bean, p.name, v, nullptr);
          break;
      }
    }
  }
  // Popped on every exit after the push, so later siblings may meet this dictionary again.
  path.pop_back();
  return bean;
}

rt::Ref<ns::Array> APBeanParser::parseToBeanArr(const rt::Id& array, const ClassChain& chain) const {
  // Nil gives an empty array, while a value that is not an array gives nil. Elements that are not
  // dictionaries give no object and are dropped, so the result may be shorter than the input.
  if (!array) return ns::Array::make();
  auto list = ns::as<ns::Array>(array);
  if (!list) return nullptr;
  std::vector<rt::Id> beans;
  for (const rt::Id& item : list->items())
    if (rt::Id bean = parseToBean(item, chain)) beans.push_back(bean);
  return ns::Array::make(std::move(beans));
}

rt::Ref<ns::Dictionary> APBeanParser::beanToDictionary(const rt::Id& bean, const ClassChain& chain) const {
  std::vector<const rt::Object*> path;
  return toDictionary(bean, chain, path);
}

rt::Ref<ns::Dictionary> APBeanParser::toDictionary(const rt::Id& bean, const ClassChain& chain,
                                                   std::vector<const rt::Object*>& path) const {
  auto out = ns::Dictionary::make();
  if (!bean) return out;
  path.push_back(bean.get());
  // The object's own class comes first. When the chain starts with that same class, its properties
  // are visited twice, and the second pass writes the same keys again.
  ClassChain classes{&bean->getClass()};
  classes.insert(classes.end(), chain.begin(), chain.end());
  for (rt::Class* cls : classes) {
    if (!cls) continue;
    for (const rt::Property& p : cls->properties()) {
      Kind kind = kindOf(p.attributes);
      // Only plain properties are checked for a getter; for the others, read turns a missing key
      // into nil, which the null rule handles.
      if (kind == Kind::Plain && !rt::respondsTo(bean, p.name)) continue;
      rt::Id v = read(bean, p.name);
      if (!v) {
        setNilWhenBeanParseToDictionary(*out, p.name, nullParseType);
        continue;
      }
      if (kind == Kind::Nested) {
        // The entry is removed rather than skipped, so an entry that an earlier pass wrote under
        // the same name does not stay behind.
        if (onPath(path, v.get())) {
          out->removeObjectForKey(p.name);  // a reference back into the graph
          continue;
        }
        // A nested model converts with the chain of its runtime class, which may be a subclass of
        // the declared one; untyped values are stored as read, unconverted.
        v = toDictionary(v, getClassArrayWithClass(&v->getClass(), rt::Object::classObject()), path);
      }
      out->setObject(v, p.name);
    }
  }
  path.pop_back();
  return out;
}

std::optional<std::string> APBeanParser::beanToString(const rt::Id& bean, const ClassChain& chain) const {
  // Dates anywhere in the dictionary form become text in datetimeFormat before the JSON is
  // written, since JSON has no date type.
  return APJSONText(DateString::getDictionaryChangeDateToString(*beanToDictionary(bean, chain), datetimeFormat));
}

std::optional<std::string> APBeanParser::beanArrToString(const rt::Ref<ns::Array>& beans,
                                                         const ClassChain& chain) const {
  std::vector<rt::Id> dictionaries;
  // A nil array is written as an empty JSON array.
  if (beans)
    for (const rt::Id& bean : beans->items()) dictionaries.push_back(beanToDictionary(bean, chain));
  return APJSONText(DateString::getArrayChangeDateToString(ns::Array(std::move(dictionaries)), datetimeFormat));
}

std::optional<std::string> APBeanParser::dictionaryToString(const rt::Ref<ns::Dictionary>& dictionary) const {
  if (!dictionary) return std::nullopt;
  return APJSONText(DateString::getDictionaryChangeDateToString(*dictionary, datetimeFormat));
}

rt::Ref<ns::Date> APBeanParser::stringToDefaultDate(std::string_view text) const {
  return stringToDate(text, dateFormat);
}

rt::Ref<ns::Date> APBeanParser::stringToDefaultDatetime(std::string_view text) const {
  return stringToDate(text, datetimeFormat);
}

std::string APBeanParser::dateToDefaultString(const rt::Ref<ns::Date>& date) const {
  return dateToString(date, datetimeFormat);
}

std::string APBeanParser::datetimeToDefaultString(const rt::Ref<ns::Date>& date) const {
  return dateToString(date, datetimeFormat);
}

bool APBeanParser::isDateFormat(const rt::Ref<ns::String>& text) const {
  // A text is in the format when the pattern parses it; an empty text never is, because
  // stringToDate refuses it.
  return text && stringToDefaultDate(text->utf8()) != nullptr;
}

bool APBeanParser::isDatetimeFormat(const rt::Ref<ns::String>& text) const {
  return text && stringToDefaultDatetime(text->utf8()) != nullptr;
}

void APBeanParser::copyBeanToBean(const rt::Id& source, const rt::Id& target, const ClassChain& chain) {
  if (!source || !target) return;
  for (rt::Class* cls : chain) {
    if (!cls) continue;
    for (const rt::Property& p : cls->properties()) {
      // The getter is looked up on the source only. The target's own property record supplies the
      // declared class; without one the value is assigned with no class test, and a key-value
      // exception leaves the target as it was.
      if (!rt::respondsTo(source, p.name)) continue;
      rt::Id v = read(source, p.name);
      if (!v || ns::isNull(v)) continue;
      std::optional<rt::Property> own = target->getClass().findProperty(p.name);
      assign(target, p.name, v, own ? own->valueClass() : nullptr);
    }
  }
}

bool APBeanParser::isPHPNSDate(const rt::Id& value) {
  auto text = ns::as<ns::String>(value);
  if (!text) return false;
  const std::string& s = text->utf8();
  // Length counts the text's characters: "/Date()/" alone is 8, so at least one character must
  // stand between the markers, as in "/Date(1500000000000)/".
  return text->length() > 8 && s.starts_with("/Date(") && s.ends_with(")/");
}

rt::Ref<ns::Date> APBeanParser::changePHPToNSDate(const rt::Id& value, std::string_view) {
  if (!value || ns::isNull(value)) return nullptr;
  // Any value, not only a text, is read through its description. Every occurrence of each marker
  // is then removed, and the search resumes where the cut was made.
  std::string s = ns::describe(value);
  for (std::string_view marker : {std::string_view("/Date("), std::string_view(")/")})
    for (size_t at = s.find(marker); at != std::string::npos; at = s.find(marker, at)) s.erase(at, marker.size());
  // Ten characters hold the seconds; a shorter text is refused rather than
  // read past its end.
  if (s.size() < 10) return nullptr;
  // Example: "/Date(1500000000123+0800)/" loses both markers, "1500000000123+0800" keeps
  // "1500000000", and the date is 1500000000 seconds after 1970; the milliseconds and the offset
  // are dropped.
  int64_t seconds = ns::String(s.substr(0, 10)).longLongValue();
  return ns::Date::fromUnix(static_cast<double>(seconds));
}

std::string APBeanParser::dateToString(const rt::Ref<ns::Date>& date, std::string_view pattern) {
  if (!date || pattern.empty()) return "";
  // A date that the pattern cannot write gives the empty text, the same as a nil date.
  return DateString::formatDate(*date, pattern).value_or("");
}

rt::Ref<ns::Date> APBeanParser::stringToDate(std::string_view text, std::string_view pattern) {
  // Blank input gives nil without calling the date parser.
  if (text.empty() || pattern.empty()) return nullptr;
  return DateString::parseDate(text, pattern);
}

ns::DateComponents APBeanParser::getNSDateComponentsWithDate(const ns::Date& date) {
  return ns::Calendar::current()->components(ns::kCalendarUnitYear | ns::kCalendarUnitMonth | ns::kCalendarUnitDay |
                                                 ns::kCalendarUnitHour | ns::kCalendarUnitMinute |
                                                 ns::kCalendarUnitSecond,
                                             date);
}

bool APBeanParser::isNotBlank(const rt::Id& value) {
  // Only texts are tested for content, so an empty array or dictionary counts as not blank.
  if (auto text = ns::as<ns::String>(value)) return !text->utf8().empty();
  return value != nullptr;
}

std::vector<std::string> APBeanParser::getPropertyList(const ClassChain& chain) {
  // Names come in chain order, with nil classes skipped; a name is repeated when more than one
  // class declares it.
  std::vector<std::string> names;
  for (rt::Class* cls : chain)
    if (cls)
      for (const rt::Property& p : cls->properties()) names.push_back(p.name);
  return names;
}
