// Key-value access: search order, boxing on the way out, unboxing of numbers
// and texts on the way in, nil for scalars and undefined keys.
#include "platform/foundation/kvc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

// Test model covering the storage routes the key search takes: declared properties (one with its
// own getter name, one with copy attributes), ivars named _key, key or _isKey, and registered
// operations used as getters.
class Account : public rt::Object {
  RT_CLASS(Account, rt::Object)
 public:
  int age = 0;
  float score = 0;
  bool active = false;
  double balance = 0;
  unsigned short level = 0;
  char grade = 0;
  long long big = 0;
  rt::Ref<ns::String> name;
  rt::Ref<ns::String> nickname;  // an ivar only
  rt::Id anything;
  rt::Rect frame;
  int hidden = 0;
  int plain = 0;
  bool ready = false;
  // Counts runs of getTotal, so the reading test can assert that one read of the key total calls
  // the getter exactly once.
  int getterCalls = 0;
};

// Gains a getter while the tests run.
class Growing : public rt::Object {
  RT_CLASS(Growing, rt::Object)
 public:
  // Starts at 7, so a read through the ivar can be told apart from the getters added later, which
  // answer 70 and 700.
  int size = 7;
};

// Answers undefined keys and nil for scalars itself.
class Lenient : public rt::Object {
  RT_CLASS(Lenient, rt::Object)
 public:
  int count = 0;
  // Records each fallback call as text in call order, e.g. "get missing" or "set other=3", for the
  // tests to compare.
  std::vector<std::string> log;
};

}  // namespace

// The names registered here decide which key reaches which field: key hidden reaches the ivar
// _hidden, key ready reaches _isReady, key total reaches getTotal and key done reaches isDone.
RT_DEFINE_CLASS(Account, [](rt::ClassBuilder<Account>& b) {
  b.property("age", &Account::age);
  b.property("score", &Account::score);
  // The attribute text names the getter isActive, yet the tests read and write this member under
  // the key active.
  b.property("active", &Account::active, "N,GisActive");
  b.property("balance", &Account::balance);
  b.property("level", &Account::level);
  b.property("grade", &Account::grade);
  b.property("big", &Account::big);
  b.property("name", &Account::name, "C,N");
  b.property("anything", &Account::anything);
  b.property("frame", &Account::frame);
  b.ivar("_hidden", &Account::hidden);
  b.ivar("_nickname", &Account::nickname);
  b.ivar("plain", &Account::plain);
  // The key ready reaches this member only through the _isKey naming form, since nothing else here
  // is named ready.
  b.ivar("_isReady", &Account::ready);
  // "getTotal" is found before an ivar or an operation named "total".
  b.method("getTotal", [](Account& a) {
    ++a.getterCalls;
    // With age 42 the key total reads 42 + 100 = 142, as the reading test expects.
    return a.age + 100;
  });
  // Reached by the key done; the result comes back as a BOOL number with description "1".
  b.method("isDone", [](Account&) { return true; });
  // An operation that takes arguments is no getter.
  b.method("weird", [](Account&, int n) { return n; });
})

RT_DEFINE_CLASS(Growing, [](rt::ClassBuilder<Growing>& b) { b.ivar("size", &Growing::size); })

RT_DEFINE_CLASS(Lenient, [](rt::ClassBuilder<Lenient>& b) {
  // The only defined key, and a scalar one, so writing nil to it reaches setNilValueForKey: below
  // instead of raising.
  b.property("count", &Lenient::count);
  // Defining this turns an unknown-key read into a logged call that answers the text "fallback".
  b.method("valueForUndefinedKey:", [](Lenient& l, const rt::Id& key) -> rt::Id {
    l.log.push_back("get " + ns::describe(key));
    return ns::str("fallback");
  });
  b.method("setValue:forUndefinedKey:", [](Lenient& l, const rt::Id& value, const rt::Id& key) {
    l.log.push_back("set " + ns::describe(key) + "=" + ns::describe(value));
  });
  b.method("setNilValueForKey:", [](Lenient& l, const rt::Id& key) { l.log.push_back("nil " + ns::describe(key)); });
})

namespace {

using ns::boolean;
using ns::num;
using ns::str;

// Each test gets a fresh Account; obj owns it and account gives typed access to the same instance.
struct KvcTest : ::testing::Test {
  // Registers the value classes before the boxing and unboxing each test performs.
  void SetUp() override { ns::registerValueClasses(); }
  rt::Id obj = Account::classObject().createInstance();
  // Declared after obj because members are initialised in declaration order; account dereferences
  // the instance obj already holds.
  Account& account = *rt::cast<Account>(obj);
};

// Passes only if f throws an rt::Exception whose name equals name and whose whole reason matches
// the regex; a normal return adds a failure.
void expectRaises(const char* name, const std::function<void()>& f, const char* reasonPattern) {
  try {
    f();
    ADD_FAILURE() << "no exception";
  } catch (const rt::Exception& e) {
    EXPECT_EQ(e.name(), name);
    EXPECT_THAT(e.reason(), ::testing::MatchesRegex(reasonPattern));
  }
}

TEST_F(KvcTest, ReadingBoxesScalarsAndStructures) {
  account.age = 42;
  account.score = 1.5f;
  account.active = true;
  account.balance = 2.25;
  account.level = 7;
  account.grade = 'A';
  account.frame = {{1, 2}, {3, 4}};
  account.hidden = 5;
  account.plain = 6;
  account.ready = true;
  account.name = str("Li");
  // kind is the Number's storage kind and code the type character it reports, so a float reads as
  // Double kind but still reports 'f', and a char reads as Int kind with code 'c'.
  struct Case {
    const char* key;
    ns::Number::Kind kind;
    char code;
    const char* text;
  };
  const Case cases[] = {
      {"age", ns::Number::Kind::Int, 'i', "42"},      {"score", ns::Number::Kind::Double, 'f', "1.5"},
      {"active", ns::Number::Kind::Bool, 'c', "1"},   {"balance", ns::Number::Kind::Double, 'd', "2.25"},
      {"level", ns::Number::Kind::UInt, 'S', "7"},    {"grade", ns::Number::Kind::Int, 'c', "65"},
      {"hidden", ns::Number::Kind::Int, 'i', "5"},    {"plain", ns::Number::Kind::Int, 'i', "6"},
      {"ready", ns::Number::Kind::Bool, 'c', "1"},    {"total", ns::Number::Kind::Int, 'i', "142"},
      {"done", ns::Number::Kind::Bool, 'c', "1"},
  };
  for (const auto& c : cases) {
    auto n = ns::as<ns::Number>(ns::valueForKey(obj, c.key));
    ASSERT_TRUE(n) << c.key;
    EXPECT_EQ(n->kind(), c.kind) << c.key;
    EXPECT_EQ(n->objCType(), c.code) << c.key;
    EXPECT_EQ(n->description(), c.text) << c.key;
  }
  // Only the total case runs getTotal, so a count of 1 shows its result was fetched once per read.
  EXPECT_EQ(account.getterCalls, 1);
  // A structure has no number form, so it comes back in a ValueBox carrying the rect encoding.
  auto frame = ns::as<ns::ValueBox>(ns::valueForKey(obj, "frame"));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->objCType(), rt::kRectEncoding);
  EXPECT_EQ(frame->value(), rt::Value(rt::Rect{{1, 2}, {3, 4}}));
  // An object member comes back as the very same reference.
  EXPECT_EQ(ns::valueForKey(obj, "name"), account.name);
  // An unset untyped member reads as nil, and reading from a nil receiver yields nil instead of
  // raising.
  EXPECT_EQ(ns::valueForKey(obj, "anything"), nullptr);
  EXPECT_EQ(ns::valueForKey(nullptr, "age"), nullptr);
}

TEST_F(KvcTest, WritingUnboxesNumbersAndTexts) {
  struct Case {
    const char* key;
    rt::Id value;
    std::function<bool(const Account&)> stored;
    const char* what;
  };
  // Texts give their leading number after blanks, and text without one stores 0. An int saturates
  // at INT32_MAX, but the unsigned short wraps: 70000 − 65536 = 4464. For BOOL, YES and digits
  // such as 007 give true, while no and zero give false.
  const Case cases[] = {
      {"age", str("42abc"), [](const Account& a) { return a.age == 42; }, "leading number of a text"},
      {"age", str("  -7"), [](const Account& a) { return a.age == -7; }, "blanks and sign"},
      {"age", str("x"), [](const Account& a) { return a.age == 0; }, "text without a number"},
      {"age", str("99999999999"), [](const Account& a) { return a.age == INT32_MAX; }, "int reading saturates"},
      {"age", num(3.9), [](const Account& a) { return a.age == 3; }, "double into int"},
      {"age", boolean(true), [](const Account& a) { return a.age == 1; }, "bool into int"},
      {"score", str("1.5"), [](const Account& a) { return a.score == 1.5f; }, "text into float"},
      {"score", num(2), [](const Account& a) { return a.score == 2.0f; }, "int into float"},
      {"active", str("YES"), [](const Account& a) { return a.active; }, "YES into BOOL"},
      {"active", str("no"), [](const Account& a) { return !a.active; }, "no into BOOL"},
      {"active", str("007"), [](const Account& a) { return a.active; }, "digits into BOOL"},
      {"active", num(0.0), [](const Account& a) { return !a.active; }, "zero into BOOL"},
      {"active", num(2), [](const Account& a) { return a.active; }, "number into BOOL"},
      {"balance", str("2.5e3"), [](const Account& a) { return a.balance == 2500; }, "text into double"},
      {"level", str("70000"), [](const Account& a) { return a.level == 4464; }, "text into unsigned short"},
      {"grade", str("65"), [](const Account& a) { return a.grade == 'A'; }, "text into char"},
      {"big", str("9223372036854775807"), [](const Account& a) { return a.big == INT64_MAX; }, "long long"},
      {"hidden", str("12"), [](const Account& a) { return a.hidden == 12; }, "ivar _key"},
      {"plain", num(13), [](const Account& a) { return a.plain == 13; }, "ivar key"},
      {"ready", boolean(true), [](const Account& a) { return a.ready; }, "ivar _isKey"},
      {"frame", ns::ValueBox::make(rt::Rect{{5, 6}, {7, 8}}, rt::kRectEncoding),
       [](const Account& a) { return a.frame == rt::Rect{{5, 6}, {7, 8}}; }, "boxed structure"},
      {"anything", num(5), [](const Account& a) { return ns::describe(a.anything) == "5"; }, "object as it is"},
  };
  for (const auto& c : cases) {
    // A new instance per case, so a value left by an earlier case cannot make a later check pass.
    auto fresh = Account::classObject().createInstance();
    ns::setValueForKey(fresh, c.value, c.key);
    EXPECT_TRUE(c.stored(*rt::cast<Account>(fresh))) << c.what;
  }
  // A copy property receives its copy through the setter.
  auto text = str("Wang");
  ns::setValueForKey(obj, text, "name");
  EXPECT_EQ(ns::textOf(account.name), "Wang");
  // Unlike a scalar, an object property accepts nil and is cleared.
  ns::setValueForKey(obj, nullptr, "name");
  EXPECT_EQ(account.name, nullptr);
}

TEST_F(KvcTest, NilIntoAScalarRaisesAndKeepsTheValue) {
  account.age = 9;
  account.hidden = 4;
  // The reason names the receiver and setNilValueForKey, so the default nil handler is what raises
  // here.
  expectRaises(rt::kInvalidArgumentException, [&] { ns::setValueForKey(obj, nullptr, "age"); },
               "\\[<Account 0x[0-9a-f]+> setNilValueForKey\\]: could not set nil as the value for the key age\\.");
  expectRaises(rt::kInvalidArgumentException, [&] { ns::setValueForKey(obj, nullptr, "hidden"); },
               ".*could not set nil as the value for the key hidden\\.");
  // Both the property route and the _key ivar route leave the old value in place after raising.
  EXPECT_EQ(account.age, 9);
  EXPECT_EQ(account.hidden, 4);

  auto lenient = Lenient::classObject().createInstance();
  // Lenient defines setNilValueForKey:, so the same write is logged instead of raising.
  ns::setValueForKey(lenient, nullptr, "count");
  EXPECT_THAT(rt::cast<Lenient>(lenient)->log, ::testing::ElementsAre("nil count"));
}

TEST_F(KvcTest, AValueWithoutAReadingRaisesAndKeepsTheValue) {
  account.age = 9;
  struct Case {
    const char* key;
    rt::Id value;
    const char* reason;
  };
  // Each value lacks the accessor the member's type reads: an array or NSNull has no intValue, a
  // dictionary no boolValue, and neither a number nor a point box can fill the rect.
  const Case cases[] = {
      {"age", ns::array({num(1)}), "-\\[NSArray intValue\\]: unrecognized selector sent to instance 0x[0-9a-f]+"},
      {"age", ns::Null::null(), "-\\[NSNull intValue\\]: .*"},
      {"active", ns::Dictionary::make(), "-\\[NSDictionary boolValue\\]: .*"},
      {"frame", num(1), "-\\[NSNumber getValue:\\]: .*"},
      {"frame", ns::ValueBox::make(rt::Point{1, 2}, rt::kPointEncoding), "-\\[NSValue getValue:\\]: .*"},
  };
  for (const auto& c : cases) expectRaises(rt::kInvalidArgumentException, [&] { ns::setValueForKey(obj, c.value, c.key); }, c.reason);
  EXPECT_EQ(account.age, 9);
  // frame still holds its default, so the failed box writes changed nothing.
  EXPECT_EQ(account.frame, rt::Rect{});
}

TEST_F(KvcTest, AnObjectOfAnotherClassRaisesAndKeepsTheValue) {
  // A member that holds texts cannot hold a number: storing nil in its place
  // would drop the old value without a word.
  account.name = str("Wang");
  account.nickname = str("W");
  expectRaises(rt::kInvalidArgumentException, [&] { ns::setValueForKey(obj, num(7), "name"); },
               "-\\[Account setName:\\]: an object of class NSNumber is no NSString");
  // The same class check applies when setName: is sent directly, outside key-value access.
  expectRaises(rt::kInvalidArgumentException, [&] { rt::send(obj, "setName:", {rt::Value(rt::Id(num(7)))}); },
               ".* NSNumber is no NSString");
  // nickname has no property, so the failure names the ivar _nickname instead of a setter.
  expectRaises(rt::kInvalidArgumentException, [&] { ns::setValueForKey(obj, ns::array({}), "nickname"); },
               "-\\[Account _nickname\\]: an object of class NSArray is no NSString");
  EXPECT_EQ(ns::textOf(account.name), "Wang");
  EXPECT_EQ(ns::textOf(account.nickname), "W");
  // An untyped member takes any object; nil clears a typed one.
  ns::setValueForKey(obj, num(7), "anything");
  EXPECT_EQ(ns::describe(account.anything), "7");
  ns::setValueForKey(obj, nullptr, "nickname");
  EXPECT_FALSE(account.nickname);
}

TEST_F(KvcTest, UndefinedKeysRaiseUnlessTheClassAnswersThem) {
  expectRaises(rt::kUnknownKeyException, [&] { ns::valueForKey(obj, "missing"); },
               "\\[<Account 0x[0-9a-f]+> valueForUndefinedKey:\\]: this class is not key value coding-compliant "
               "for the key missing\\.");
  expectRaises(rt::kUnknownKeyException, [&] { ns::setValueForKey(obj, num(1), "missing"); },
               "\\[<Account 0x[0-9a-f]+> setValue:forUndefinedKey:\\]: this class is not key value coding-compliant "
               "for the key missing\\.");
  // An operation with arguments is not a getter; the empty key is undefined.
  expectRaises(rt::kUnknownKeyException, [&] { ns::valueForKey(obj, "weird"); }, ".*for the key weird\\.");
  expectRaises(rt::kUnknownKeyException, [&] { ns::valueForKey(obj, ""); }, ".*for the key \\.");
  try {
    ns::valueForKey(obj, "missing");
  } catch (const rt::Exception& e) {
    // The exception's userInfo carries the target object and the unknown key as a text.
    auto info = ns::as<ns::Dictionary>(e.userInfo());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->objectForKey("NSTargetObjectUserInfoKey"), obj);
    EXPECT_EQ(ns::textOf(info->objectForKey("NSUnknownUserInfoKey")), "missing");
  }

  auto lenient = Lenient::classObject().createInstance();
  // Lenient answers both unknown keys itself, and the log shows the get first, then the set.
  EXPECT_EQ(ns::textOf(ns::valueForKey(lenient, "missing")), "fallback");
  ns::setValueForKey(lenient, num(3), "other");
  EXPECT_THAT(rt::cast<Lenient>(lenient)->log, ::testing::ElementsAre("get missing", "set other=3"));
}

// Reading finds its getter once per class and key; a class that gains an
// operation later is searched again, and an implementation replaced inside
// an entry runs from then on.
TEST_F(KvcTest, AGetterAddedOrReplacedAfterAReadIsUsedByTheNextRead) {
  auto growing = Growing::classObject().createInstance();
  auto sizeOf = [&] { return ns::as<ns::Number>(ns::valueForKey(growing, "size"))->longLongValue(); };
  // Read twice, so the lookup for Growing and size has already been found and kept before the
  // getter is added.
  EXPECT_EQ(sizeOf(), 7);  // the ivar, no getter yet
  EXPECT_EQ(sizeOf(), 7);
  rt::Class& cls = growing->getClass();
  // Adding getSize must replace the ivar route already found; the next read answers 70.
  ASSERT_TRUE(cls.addInstanceMethod("getSize", "i@:", [](const rt::Id&, std::span<const rt::Value>) {
    return rt::Value(int64_t{70});
  }));
  EXPECT_EQ(sizeOf(), 70);
  // The method entry stays the same and only its implementation changes; the next read still runs
  // the new code and answers 700.
  cls.replaceInstanceMethod("getSize", [](const rt::Id&, std::span<const rt::Value>) { return rt::Value(int64_t{700}); },
                            "i@:");
  EXPECT_EQ(sizeOf(), 700);
}

TEST_F(KvcTest, CollectionsAndKeyPaths) {
  account.name = str("Li");
  account.age = 30;
  auto tree = ns::dict({{"user", ns::dict({{"account", obj}, {"city", str("Xi'an")}})}});
  EXPECT_EQ(ns::textOf(ns::valueForKeyPath(tree, "user.city")), "Xi'an");
  EXPECT_EQ(ns::textOf(ns::valueForKeyPath(tree, "user.account.name")), "Li");
  EXPECT_EQ(ns::describe(ns::valueForKeyPath(tree, "user.account.age")), "30");
  // A missing middle key makes the whole path yield nil instead of raising.
  EXPECT_EQ(ns::valueForKeyPath(tree, "user.nothing.name"), nullptr);
  EXPECT_EQ(ns::valueForKeyPath(tree, "nothing"), nullptr);

  // A dictionary's keys are its entries; nil removes one.
  auto d = ns::Dictionary::make();
  ns::setValueForKey(d, str("v"), "k");
  EXPECT_EQ(ns::textOf(d->objectForKey("k")), "v");
  ns::setValueForKey(d, nullptr, "k");
  // Writing nil removes the entry, so the dictionary is empty again.
  EXPECT_EQ(d->count(), 0u);

  // An array answers the values of its elements, the null object for nil.
  auto other = Account::classObject().createInstance();
  auto list = ns::array({obj, other});
  auto names = ns::as<ns::Array>(ns::valueForKey(list, "name"));
  ASSERT_TRUE(names);
  ASSERT_EQ(names->count(), 2u);
  EXPECT_EQ(ns::textOf(names->objectAtIndex(0)), "Li");
  // other has no name; its place holds the null object, so the result keeps one element per input.
  EXPECT_TRUE(ns::isNull(names->objectAtIndex(1)));
  // Writing through an array sets the key on each element.
  ns::setValueForKey(list, num(8), "age");
  EXPECT_EQ(account.age, 8);
  EXPECT_EQ(rt::cast<Account>(other)->age, 8);
}

TEST_F(KvcTest, RootDescriptionAnswersAText) {
  // description sent through the runtime answers an ns::String whose text equals the C++
  // description().
  auto text = ns::as<ns::String>(std::get<rt::Id>(rt::send(obj, "description")));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->utf8(), obj->description());
  auto clsText = ns::as<ns::String>(std::get<rt::Id>(rt::send(Account::classObject().self(), "description")));
  ASSERT_TRUE(clsText);
  EXPECT_EQ(clsText->utf8(), "Account");
  // description is also reachable as a key, here on a number.
  EXPECT_EQ(ns::textOf(ns::valueForKey(num(12), "description")), "12");
}

}  // namespace
