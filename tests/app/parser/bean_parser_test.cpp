// The bean parser and its JSON facade: property kinds, null rules, date
// forms in a pinned zone, server dates, malformed input and cycles.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "app/parser/APBeanParser.h"
#include "app/parser/APJSONParser.h"
#include "app/parser/DateString.h"
#include "platform/foundation/date_formatter.h"
#include "platform/foundation/json.h"

namespace {

// A nested bean. points is 64-bit so that values past the 32-bit range can be checked.
class BeanCustomer : public rt::Object {
  RT_CLASS(BeanCustomer, rt::Object)
 public:
  rt::Ref<ns::String> name;
  int64_t points = 0;
};

// Holds one property of each kind the parser treats differently: text, int, double, date, array,
// dictionary, nested bean, untyped value, a plain object (the formatter) and a reference to its
// own class for the cycle test.
class BeanOrder : public rt::Object {
  RT_CLASS(BeanOrder, rt::Object)
 public:
  rt::Ref<ns::String> title;
  int count = 0;
  double price = 0;
  rt::Ref<ns::Date> created;
  rt::Ref<ns::Array> tags;
  rt::Ref<ns::Dictionary> info;
  rt::Ref<BeanCustomer> customer;
  rt::Id anything;
  rt::Ref<ns::DateFormatter> formatter;
  rt::Ref<BeanOrder> parent;
};

// Adds one level, so that the class chain has two classes.
class BeanSpecialOrder : public BeanOrder {
  RT_CLASS(BeanSpecialOrder, BeanOrder)
 public:
  rt::Ref<ns::String> note;
};

// A "title" of another class than BeanOrder's.
class BeanNumberedTitle : public rt::Object {
  RT_CLASS(BeanNumberedTitle, rt::Object)
 public:
  rt::Ref<ns::Number> title;
};

class BeanEmpty : public rt::Object {
  RT_CLASS(BeanEmpty, rt::Object)
};

// Used by nothing before an attribute text names it.
class BeanNamedOnly : public rt::Object {
  RT_CLASS(BeanNamedOnly, rt::Object)
 public:
  rt::Ref<ns::String> label;
};

}  // namespace

// Each property is registered under the name that the parser looks up in the JSON keys and writes
// out again.
RT_DEFINE_CLASS(BeanCustomer, [](rt::ClassBuilder<BeanCustomer>& b) {
  b.property("name", &BeanCustomer::name);
  b.property("points", &BeanCustomer::points);
})
RT_DEFINE_CLASS(BeanOrder, [](rt::ClassBuilder<BeanOrder>& b) {
  b.property("title", &BeanOrder::title);
  b.property("count", &BeanOrder::count);
  b.property("price", &BeanOrder::price);
  b.property("created", &BeanOrder::created);
  b.property("tags", &BeanOrder::tags);
  b.property("info", &BeanOrder::info);
  b.property("customer", &BeanOrder::customer);
  b.property("anything", &BeanOrder::anything);
  b.property("formatter", &BeanOrder::formatter);
  b.property("parent", &BeanOrder::parent);
})
RT_DEFINE_CLASS(BeanSpecialOrder, [](rt::ClassBuilder<BeanSpecialOrder>& b) {
  b.property("note", &BeanSpecialOrder::note);
})
RT_DEFINE_CLASS(BeanNumberedTitle, [](rt::ClassBuilder<BeanNumberedTitle>& b) {
  b.property("title", &BeanNumberedTitle::title);
})
RT_DEFINE_CLASS_PLAIN(BeanEmpty)
RT_DEFINE_CLASS(BeanNamedOnly, [](rt::ClassBuilder<BeanNamedOnly>& b) { b.property("label", &BeanNamedOnly::label); })

class BeanParserTest : public testing::Test {
 protected:
  // The value classes and the DateFormatter class object are set up before parsing. The time zone
  // and locale are pinned so that date texts map to fixed instants.
  void SetUp() override {
    ns::registerValueClasses();
    ns::DateFormatter::classObject();
    ns::Calendar::setTimeZoneForTesting("Asia/Shanghai");
    ns::Calendar::setLocaleForTesting("en_US_POSIX");
  }
  void TearDown() override {
    ns::Calendar::setTimeZoneForTesting(std::nullopt);
    ns::Calendar::setLocaleForTesting(std::nullopt);
  }
  // Null when the text is not a JSON object.
  static rt::Ref<ns::Dictionary> json(std::string_view text) { return ns::as<ns::Dictionary>(ns::JSON::parse(text)); }
  // Null when parsing fails or the result is not a BeanOrder.
  rt::Ref<BeanOrder> order(std::string_view text) {
    return rt::cast<BeanOrder>(parser.parseToBean(json(text), chain()));
  }
  // The classes from BeanOrder up to rt::Object, without rt::Object itself.
  static APBeanParser::ClassChain chain() {
    return APBeanParser::getClassArrayWithClass(&BeanOrder::classObject(), rt::Object::classObject());
  }
  APBeanParser parser;
};

// 2015-03-04 10:20:30 in Shanghai.
constexpr double kMoment = 1425435630;

// The chain runs from the given class upward and leaves out the stop class, so starting at the
// stop class gives an empty chain. getPropertyList collects the property names along the chain.
TEST_F(BeanParserTest, DefaultsAndClassChains) {
  EXPECT_EQ(parser.dateFormat, "yyyy-MM-dd");
  EXPECT_EQ(parser.datetimeFormat, "yyyy-MM-dd HH:mm:ss");
  EXPECT_EQ(parser.nullParseType, 0);
  EXPECT_EQ(parser.allowedJSONTypes.front(), "NSString");
  EXPECT_EQ(parser.allowedPrimitiveTypes.back(), "Block");
  EXPECT_THAT(APBeanParser::getClassArrayWithClass(&BeanSpecialOrder::classObject(), rt::Object::classObject()),
              testing::ElementsAre(&BeanSpecialOrder::classObject(), &BeanOrder::classObject()));
  EXPECT_TRUE(APBeanParser::getClassArrayWithClass(&rt::Object::classObject(), rt::Object::classObject()).empty());
  EXPECT_THAT(APBeanParser::getPropertyList(chain()), testing::Contains("parent"));
}

// The text "3" is converted for the int property. 5000000000 survives because points is 64-bit.
// The untyped property takes the array as it is.
TEST_F(BeanParserTest, FillsPlainNestedAndUntypedProperties) {
  auto o = order(R"({"title":"Fix sink","count":"3","price":12.5,"tags":["a"],"info":{"k":1},
      "customer":{"name":"Li","points":5000000000},"anything":[1,2]})");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->title->utf8(), "Fix sink");
  EXPECT_EQ(o->count, 3);
  EXPECT_EQ(o->price, 12.5);
  EXPECT_EQ(o->tags->count(), 1u);
  EXPECT_EQ(o->info->count(), 1u);
  ASSERT_TRUE(o->customer);
  EXPECT_EQ(o->customer->name->utf8(), "Li");
  EXPECT_EQ(o->customer->points, 5000000000);
  EXPECT_TRUE(ns::as<ns::Array>(o->anything));
}

// A JSON null or a value of the wrong kind leaves a typed property nil, while the untyped property
// stores the null object. Input that is not a dictionary gives nil, a null input gives a fresh
// BeanOrder, and an empty class chain gives nil.
TEST_F(BeanParserTest, NullAndMissingValuesLeaveTypedPropertiesAlone) {
  auto fresh = order(R"({"title":null,"customer":null,"anything":null})");
  EXPECT_FALSE(fresh->title);
  EXPECT_FALSE(fresh->customer);  // the null object is never stored in a model property
  EXPECT_TRUE(ns::isNull(fresh->anything));  // an untyped property takes the value as it is
  // A text where a dictionary or an array is expected leaves the property.
  auto wrong = order(R"({"customer":"Li","tags":"a,b","info":"x"})");
  EXPECT_FALSE(wrong->customer);
  EXPECT_FALSE(wrong->tags);
  EXPECT_FALSE(wrong->info);
  // Not a dictionary at all: nil; nothing given: a new, unfilled object.
  EXPECT_FALSE(parser.parseToBean(ns::str("x"), chain()));
  EXPECT_TRUE(rt::cast<BeanOrder>(parser.parseToBean(nullptr, chain())));
  EXPECT_FALSE(parser.parseToBean(json("{}"), {}));
}

// The pinned zone fixes each text's instant. 37230 seconds is 10 h 20 min 30 s, so the date-only
// text gives the midnight that starts kMoment's day. The 13-digit millisecond form and the
// 10-digit second form both yield kMoment, with the remainder of 123 ms dropped. The +0800 suffix
// does not shift the instant. A 5-digit number, another date order and the T separator are not
// read.
TEST_F(BeanParserTest, DateForms) {
  struct Case {
    const char* text;
    double unix;  // NaN: left alone
  };
  const double none = std::numeric_limits<double>::quiet_NaN();
  for (const Case& c : {Case{"/Date(1425435630123)/", kMoment}, Case{"/Date(1425435630)/", kMoment},
                        // Past 2038: the seconds are read as 64 bits.
                        Case{"/Date(4102444800000+0800)/", 4102444800}, Case{"2015-03-04", kMoment - 37230},
                        Case{"2015-03-04 10:20:30", kMoment}, Case{"/Date(12345)/", none}, Case{"04.03.2015", none},
                        Case{"2015-03-04T10:20:30", none}}) {
    auto o = order(std::string(R"({"created":")") + c.text + "\"}");
    ASSERT_TRUE(o) << c.text;
    if (std::isnan(c.unix)) {
      EXPECT_FALSE(o->created) << c.text;
    } else {
      ASSERT_TRUE(o->created) << c.text;
      EXPECT_EQ(o->created->timeIntervalSince1970(), c.unix) << c.text;
    }
  }
}

TEST_F(BeanParserTest, ServerDateTexts) {
  struct Case {
    const char* text;
    bool isServerDate;
  };
  // Only text of the form "/Date(" digits ")/" counts as a server date; empty digits or a missing
  // slash on either side do not.
  for (const Case& c : {Case{"/Date(1425435630123)/", true}, Case{"/Date(1)/", true}, Case{"/Date()/", false},
                        Case{"Date(1425435630)", false}, Case{"/Date(1425435630)", false}})
    EXPECT_EQ(APBeanParser::isPHPNSDate(ns::str(c.text)), c.isServerDate) << c.text;
  EXPECT_FALSE(APBeanParser::isPHPNSDate(ns::num(1)));
  EXPECT_FALSE(APBeanParser::changePHPToNSDate(ns::Null::null(), ""));
  // "/Date(1)/" is recognised as a server date but still gives no date.
  EXPECT_FALSE(APBeanParser::changePHPToNSDate(ns::str("/Date(1)/"), ""));  // too short to read
}

// The null rule decides how nil properties appear in the dictionary. With rule 0 they appear as
// the null object, with rule 2 as empty text, and with rule 1 they are left out. A fresh bean has
// all three sample properties nil.
TEST_F(BeanParserTest, NullRules) {
  struct Case {
    int32_t rule;
    const char* expected;  // the description of the entry; nullptr: no entry
  };
  auto bean = std::make_shared<BeanOrder>();
  for (const Case& c : {Case{0, "<null>"}, Case{2, ""}, Case{1, nullptr}}) {
    parser.nullParseType = c.rule;
    auto d = parser.beanToDictionary(bean, chain());
    for (const char* key : {"title", "customer", "anything"}) {
      rt::Id v = d->objectForKey(key);
      if (c.expected) {
        ASSERT_TRUE(v) << c.rule << " " << key;
        EXPECT_EQ(ns::describe(v), c.expected) << c.rule << " " << key;
      } else {
        EXPECT_FALSE(v) << c.rule << " " << key;
      }
    }
    // A scalar has no nil state, so count is written as 0 under every rule.
    EXPECT_EQ(ns::describe(d->objectForKey("count")), "0");  // scalars are always present
  }
}

// The dictionary form keeps dates as dates and the formatter as the same object, and turns the
// nested bean into a dictionary. The text form writes the date in datetimeFormat.
TEST_F(BeanParserTest, ToDictionaryAndText) {
  auto o = order(R"({"title":"T","created":"2015-03-04 10:20:30","customer":{"name":"Li"}})");
  auto f = ns::DateFormatter::withFormat("yyyy");
  o->formatter = f;
  auto d = parser.beanToDictionary(o, chain());
  // Dates stay dates; a formatter property is plain and copied unchanged.
  EXPECT_TRUE(ns::as<ns::Date>(d->objectForKey("created")));
  EXPECT_EQ(d->objectForKey("formatter"), f);
  EXPECT_EQ(ns::describe(ns::as<ns::Dictionary>(d->objectForKey("customer"))->objectForKey("name")), "Li");
  // An empty bean with an empty chain gives an empty dictionary, not nil.
  EXPECT_TRUE(parser.beanToDictionary(std::make_shared<BeanEmpty>(), {})->count() == 0);

  // The formatter is cleared before the bean is written as text, and rule 1 leaves the nil
  // properties out.
  o->formatter = nullptr;
  parser.nullParseType = 1;
  auto text = parser.beanToString(o, chain());
  ASSERT_TRUE(text);
  auto back = json(*text);
  EXPECT_EQ(ns::describe(back->objectForKey("created")), "2015-03-04 10:20:30");
  // Non-finite numbers are written as null.
  o->price = std::numeric_limits<double>::infinity();
  back = json(*parser.beanToString(o, chain()));
  EXPECT_TRUE(ns::isNull(back->objectForKey("price")));
  EXPECT_EQ(parser.beanArrToString(ns::Array::make(), chain()), "[]");
}

// a and b point at each other. Below a, b is written with its title, but its parent, which would
// be a again, is left out, so the walk ends.
TEST_F(BeanParserTest, CyclesAreLeftOut) {
  auto a = std::make_shared<BeanOrder>();
  auto b = std::make_shared<BeanOrder>();
  a->title = ns::str("a");
  b->title = ns::str("b");
  a->parent = b;
  b->parent = a;
  auto d = parser.beanToDictionary(a, chain());
  auto nested = ns::as<ns::Dictionary>(d->objectForKey("parent"));
  ASSERT_TRUE(nested);
  EXPECT_EQ(ns::describe(nested->objectForKey("title")), "b");
  EXPECT_FALSE(nested->objectForKey("parent"));
  a->parent = nullptr;  // let the pair go
}

// dateToDefaultString gives the date and time, the same text as datetimeToDefaultString. An empty
// format and a nil date both give "". The components are taken in the pinned zone.
TEST_F(BeanParserTest, DefaultDateTexts) {
  auto date = ns::Date::fromUnix(kMoment);
  EXPECT_EQ(parser.dateToDefaultString(date), "2015-03-04 10:20:30");
  EXPECT_EQ(parser.datetimeToDefaultString(date), parser.dateToDefaultString(date));
  EXPECT_EQ(APBeanParser::dateToString(date, ""), "");
  EXPECT_EQ(APBeanParser::dateToString(nullptr, "yyyy"), "");
  EXPECT_TRUE(parser.isDateFormat(ns::str("2015-03-04")));
  EXPECT_FALSE(parser.isDateFormat(nullptr));
  EXPECT_TRUE(parser.isDatetimeFormat(ns::str("2015-03-04 10:20:30")));
  auto parts = APBeanParser::getNSDateComponentsWithDate(*date);
  EXPECT_EQ(parts.hour, 10);
  EXPECT_EQ(parts.day, 4);
}

// A number or a boolean given for a text property is stored as its text, true as "1" and false as
// "0". An array or a dictionary is not stored. The reverse does not hold: text is not stored in a
// number property.
TEST_F(BeanParserTest, ATextPropertyGivenANumberOrABooleanStoresItsText) {
  struct Case {
    const char* json;
    const char* title;  // nullptr: left unset
  };
  const Case cases[] = {
      {R"({"title":7})", "7"},      {R"({"title":2.5})", "2.5"},  {R"({"title":true})", "1"},
      {R"({"title":false})", "0"},  {R"({"title":"7"})", "7"},    {R"({"title":["a"]})", nullptr},
      {R"({"title":{"a":1}})", nullptr},
  };
  for (const auto& c : cases) {
    auto o = order(c.json);
    ASSERT_TRUE(o) << c.json;
    std::optional<std::string> title = o->title ? std::optional<std::string>(o->title->utf8()) : std::nullopt;
    EXPECT_EQ(title, c.title ? std::optional<std::string>(c.title) : std::nullopt) << c.json;
  }
  // A text for a number property is not stored.
  auto numbered = rt::cast<BeanNumberedTitle>(parser.parseToBean(
      json(R"({"title":"9"})"),
      APBeanParser::getClassArrayWithClass(&BeanNumberedTitle::classObject(), rt::Object::classObject())));
  ASSERT_TRUE(numbered);
  EXPECT_FALSE(numbered->title);
}

// The attribute text names the class in quotes after T@, and a protocol list in angle brackets is
// ignored. A scalar attribute and an untyped object have no class. The copy sets only non-nil
// values, so the source's nil tags leave the target's tags.
TEST_F(BeanParserTest, ClassFromAttributesAndCopying) {
  // A class is found by name before anything has used it.
  EXPECT_EQ(parser.getClassWithPropertyAttribute("T@\"BeanNamedOnly\",&,N"), &BeanNamedOnly::classObject());
  EXPECT_EQ(parser.getClassWithPropertyAttribute("T@\"NSString<NSCopying>\",&,N"), &ns::String::classObject());
  EXPECT_EQ(parser.getClassWithPropertyAttribute("T@\"BeanCustomer\",&,N"), &BeanCustomer::classObject());
  EXPECT_EQ(parser.getClassWithPropertyAttribute("Ti,N"), nullptr);
  EXPECT_EQ(parser.getClassWithPropertyAttribute("T@,&,N"), nullptr);

  auto source = order(R"({"title":"T","count":4})");
  auto target = std::make_shared<BeanOrder>();
  target->tags = ns::array({ns::str("kept")});
  APBeanParser::copyBeanToBean(source, target, chain());
  EXPECT_EQ(target->title->utf8(), "T");
  EXPECT_EQ(target->count, 4);
  EXPECT_EQ(target->tags->count(), 1u);  // nil values are not copied

  // Copies follow the setter rule: a number becomes a text property's text;
  // a text is no value for a number property, which stays as it was.
  auto numbered = std::make_shared<BeanNumberedTitle>();
  numbered->title = ns::num(9);
  // Built from the object's runtime class.
  const auto numberedChain = APBeanParser::getClassArrayWithClass(&numbered->getClass(), rt::Object::classObject());
  APBeanParser::copyBeanToBean(target, numbered, chain());
  EXPECT_EQ(numbered->title->longLongValue(), 9);
  APBeanParser::copyBeanToBean(numbered, target, numberedChain);
  ASSERT_TRUE(target->title);
  EXPECT_EQ(target->title->utf8(), "9");
}

// Returns a new array with each date formatted, also inside nested dictionaries, and leaves other
// values as they are. An invalid (NaN) date becomes the null object. The string-to-date form tries
// both formats and leaves text that fits neither.
TEST_F(BeanParserTest, DateStringCategories) {
  auto input = ns::array({ns::Date::fromUnix(kMoment), ns::str("x"),
                          ns::dict({{"when", ns::Date::fromUnix(kMoment)}, {"n", ns::num(1)}})});
  auto texts = DateString::getArrayChangeDateToString(*input, "yyyy-MM-dd");
  EXPECT_EQ(ns::describe(texts->objectAtIndex(0)), "2015-03-04");
  EXPECT_EQ(ns::describe(ns::as<ns::Dictionary>(texts->objectAtIndex(2))->objectForKey("when")), "2015-03-04");
  EXPECT_TRUE(ns::as<ns::Date>(input->objectAtIndex(0)));  // the receiver is unchanged
  auto nan = DateString::getArrayChangeDateToString(
      *ns::array({ns::Date::fromReference(std::numeric_limits<double>::quiet_NaN())}), "yyyy");
  EXPECT_TRUE(ns::isNull(nan->objectAtIndex(0)));

  auto dates = DateString::getDictionaryChangeStringToDate(
      *ns::dict({{"a", ns::str("2015-03-04 10:20:30")}, {"b", ns::str("2015-03-04")}, {"c", ns::str("soon")}}),
      "yyyy-MM-dd", "yyyy-MM-dd HH:mm:ss");
  EXPECT_EQ(ns::as<ns::Date>(dates->objectForKey("a"))->timeIntervalSince1970(), kMoment);
  // A date-only text becomes its date.
  EXPECT_EQ(ns::as<ns::Date>(dates->objectForKey("b"))->timeIntervalSince1970(), kMoment - 37230);
  EXPECT_EQ(ns::describe(dates->objectForKey("c")), "soon");
}

// The same pinned zone and locale, with the APJSONParser facade on top.
class JSONParserTest : public BeanParserTest {
 protected:
  APJSONParser facade;
};

// Text that is not JSON gives nil for a dictionary, an empty bean for a bean and an empty array
// for an array. A bare value and an object where an array is expected give nil. Unlike
// parseToBean, dictionaryToBean gives nil for a null dictionary.
TEST_F(JSONParserTest, TextsThatAreNotJSON) {
  EXPECT_FALSE(facade.jsonStringToDictionary("not json"));
  EXPECT_FALSE(facade.jsonStringToDictionary("12"));  // a bare value is refused
  auto bean = rt::cast<BeanOrder>(facade.jsonStringToBean("not json", BeanOrder::classObject()));
  ASSERT_TRUE(bean);
  EXPECT_FALSE(bean->title);
  auto beans = facade.jsonStringToBeanArray("not json", BeanOrder::classObject());
  ASSERT_TRUE(beans);
  EXPECT_EQ(beans->count(), 0u);
  EXPECT_FALSE(facade.jsonStringToBeanArray(R"({"title":"x"})", BeanOrder::classObject()));
  EXPECT_FALSE(facade.dictionaryToBean(nullptr, BeanOrder::classObject()));
}

// The facade's setters write straight into its bean parser. "04.03.2015" is then read with the new
// date format. The text form writes it in the new datetime format with escaped slashes, and rule 2
// writes the nil title as "".
TEST_F(JSONParserTest, SettingsPassThroughToTheBeanParser) {
  facade.setDatetimeFormat("yyyy/MM/dd HH:mm");
  facade.setDateFormat("dd.MM.yyyy");
  facade.setNullParseType(2);
  EXPECT_EQ(facade.apBeanParser()->datetimeFormat, "yyyy/MM/dd HH:mm");
  EXPECT_EQ(facade.apBeanParser()->dateFormat, "dd.MM.yyyy");
  EXPECT_EQ(facade.apBeanParser()->nullParseType, 2);

  auto bean = rt::cast<BeanOrder>(facade.jsonStringToBean(R"({"created":"04.03.2015"})", BeanOrder::classObject()));
  ASSERT_TRUE(bean->created);
  auto text = facade.beanToJsonString(bean);
  ASSERT_TRUE(text);
  EXPECT_THAT(*text, testing::HasSubstr(R"("created":"2015\/03\/04 00:00")"));
  EXPECT_THAT(*text, testing::HasSubstr(R"("title":"")"));
  // The dictionary form leaves dates as dates.
  EXPECT_TRUE(ns::as<ns::Date>(facade.beanToDictionary(bean)->objectForKey("created")));
}

TEST_F(JSONParserTest, ArraysBothWays) {
  // The "skip" entry is not a dictionary and is dropped, which leaves two beans.
  auto beans = facade.jsonStringToBeanArray(R"([{"title":"a"},"skip",{"title":"b"}])", BeanOrder::classObject());
  ASSERT_EQ(beans->count(), 2u);
  auto text = facade.beanArrayToJsonString(beans, BeanOrder::classObject());
  ASSERT_TRUE(text);
  auto back = ns::as<ns::Array>(ns::JSON::parse(*text));
  ASSERT_EQ(back->count(), 2u);
  auto dictionaries = facade.beanArrayToDictionaryArray(beans);
  EXPECT_EQ(dictionaries->count(), 2u);
  EXPECT_EQ(facade.dictionaryArrayToBeanArray(dictionaries, BeanOrder::classObject())->count(), 2u);
  // A date in a plain array is written in the default datetime format.
  EXPECT_EQ(facade.dictionaryArrayToJsonString(ns::array({ns::Date::fromUnix(kMoment)})),
            R"(["2015-03-04 10:20:30"])");
}
