// The call model: one message record parsed into a JS object name, a method
// name and an argument list whose "callbackId" is wrapped as a callback.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "brivel/bridge/HYClassParser.h"
#include "brivel/bridge/HYJSType.h"
#include "brivel/log/HYLogger.h"
#include "platform/foundation/json.h"
#include "platform/foundation/value.h"
#include "tests/support/log_capture.h"
#include "tests/support/value_form.h"

namespace {

// Fragments are allowed so that top-level texts, numbers and null parse too; the rejection test
// hands such values to createParser.
rt::Id parseJSON(std::string_view text) {
  ns::JSON::ReadOptions options;
  options.allowFragments = true;
  rt::Id value = ns::JSON::parse(text, options);
  EXPECT_TRUE(value) << text;
  return value;
}

// The argument list of {"args": {"v": <valueJSON>}}.
rt::Ref<HYArgList> argsWithValue(const std::string& valueJSON) {
  // Builds a record whose args hold a single argument named v, so one value's reading can be
  // tested alone; valueJSON is spliced in unescaped and must be valid JSON itself.
  auto parser = HYClassParser::createParser(parseJSON(R"({"clz":"m","method":"f","args":{"v":)" + valueJSON + "}}"));
  EXPECT_TRUE(parser);
  return parser ? parser->getArgList() : nullptr;
}

// Arguments keep the record's key order, and the callbackId value becomes an HYJSCallback that
// getObject returns in place of the raw number.
TEST(HYClassParserTest, ReadsNameMethodAndArgumentsInOrder) {
  auto parser = HYClassParser::createParser(
      parseJSON(R"({"clz":"ZShell","method":"syncAccount","args":{"info":{"token":"t"},"callbackId":7,"n":2}})"));
  ASSERT_TRUE(parser);
  EXPECT_EQ(parser->getJSClzName(), "ZShell");
  EXPECT_EQ(parser->getJSMethodName(), "syncAccount");
  auto args = parser->getArgList();
  ASSERT_TRUE(args);
  // Three keys, three arguments: the callback counts as an ordinary argument.
  EXPECT_EQ(args->count(), 3);
  std::vector<std::string> names;
  for (const auto& arg : args->args()) names.push_back(arg->getArgName());
  EXPECT_EQ(names, (std::vector<std::string>{"info", "callbackId", "n"}));

  auto info = ns::as<ns::Dictionary>(args->getObject("info"));
  ASSERT_TRUE(info);
  EXPECT_EQ(ns::textOf(info->objectForKey("token")), "t");

  // The id is wrapped whatever its type, and kept raw inside.
  auto callback = args->getCallback();
  ASSERT_TRUE(callback);
  EXPECT_EQ(args->getObject("callbackId"), callback);
  EXPECT_EQ(callback->description(), "7");
  auto raw = ns::as<ns::Number>(callback->getCallbackId());
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->longLongValue(), 7);
  // getString on the callback gives its description, the text of the raw id.
  EXPECT_EQ(args->getString("callbackId"), "7");

  // Only the exact key is wrapped.
  auto other = argsWithValue("1");
  // Case matters: an argument named CallbackId stays a plain string and no callback is found.
  other->addArg(HYArg::newArgWithObject(ns::str("x"), "CallbackId"));
  EXPECT_FALSE(other->getCallback());
  EXPECT_TRUE(ns::as<ns::String>(other->getObject("CallbackId")));
}

// A part that is missing or of the wrong type reads as nullopt or a null list instead of rejecting
// the record: a numeric clz and an array method both come back absent, and a null args means no
// list.
TEST(HYClassParserTest, MissingPartsReadAsAbsent) {
  struct Case {
    const char* record;
    std::optional<std::string> clz, method;
    bool hasList;
  };
  const std::vector<Case> cases = {
      {R"({"clz":"a","method":"b"})", "a", "b", false},
      {R"({"clz":"a","method":"b","args":null})", "a", "b", false},
      {R"({"method":"b","args":{}})", std::nullopt, "b", true},
      {R"({"clz":5,"method":["b"]})", std::nullopt, std::nullopt, false},
      {R"({})", std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    auto parser = HYClassParser::createParser(parseJSON(c.record));
    ASSERT_TRUE(parser);
    EXPECT_EQ(parser->getJSClzName(), c.clz);
    EXPECT_EQ(parser->getJSMethodName(), c.method);
    EXPECT_EQ(parser->getArgList() != nullptr, c.hasList);
  }
  // An empty "args" gives an empty list.
  auto empty = HYClassParser::createParser(parseJSON(R"({"args":{}})"))->getArgList();
  EXPECT_EQ(empty->count(), 0);
  EXPECT_FALSE(empty->toString());
  EXPECT_FALSE(empty->getObject("x"));
  EXPECT_FALSE(empty->getString("x"));
  EXPECT_FALSE(empty->getCallback());
  EXPECT_FALSE(empty->getBoolean("x"));
  EXPECT_FALSE(empty->has("x"));
}

// Top-level values that are not objects, and args that are an array or a text, make createParser
// return null; a null record, or a non-dictionary given to convertToArgList, does too, and a
// skipped-record line is logged.
TEST(HYClassParserTest, RecordsOfTheWrongShapeAreRejected) {
  LogCapture log;  // keeps the skipped-record lines out of the output
  for (const char* record : {"[1,2]", "\"text\"", "3", "null", R"({"clz":"a","method":"b","args":[1]})",
                             R"({"clz":"a","method":"b","args":"x"})"}) {
    EXPECT_FALSE(HYClassParser::createParser(parseJSON(record))) << record;
  }
  EXPECT_FALSE(HYClassParser::createParser(nullptr));
  EXPECT_FALSE(HYClassParser::convertToArgList(ns::str("x")));
  EXPECT_FALSE(HYClassParser::convertToArgList(nullptr));
  EXPECT_TRUE(log.logged("skipped"));
}

// getString turns each value into text, and an argument's description is name:text. Booleans read
// 1 and 0, numbers their shortest form (1e21 as 1e+21), null as <null>; dictionaries print in
// braces with key = value; lines, arrays in parentheses, each level indented four spaces.
TEST(HYArgListTest, TextFormOfEachKindOfValue) {
  struct Case {
    const char* json;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"\"plain text\"", "plain text"},
      {"\"false\"", "false"},
      {"true", "1"},
      {"false", "0"},
      {"2.5", "2.5"},
      {"12", "12"},
      {"-0.5", "-0.5"},
      {"1e21", "1e+21"},
      {"null", "<null>"},
      {R"({"a":1,"b":"x y"})", "{\n    a = 1;\n    b = \"x y\";\n}"},
      {R"([1,"x"])", "(\n    1,\n    x\n)"},
      {"\"\xC3\xA9\"", "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto args = argsWithValue(c.json);
    EXPECT_EQ(args->getString("v"), c.text);
    EXPECT_EQ(args->args().front()->description(), std::string("v:") + c.text);
  }
  // Callback ids as their own text.
  for (const auto& [json, text] : std::vector<std::pair<std::string, std::string>>{{"7", "7"}, {"\"cb1\"", "cb1"}}) {
    auto parser = HYClassParser::createParser(parseJSON(R"({"args":{"callbackId":)" + json + "}}"));
    EXPECT_EQ(parser->getArgList()->getString("callbackId"), text);
    EXPECT_EQ(parser->getArgList()->getCallback()->description(), text);
  }
}

// The cases pin the rule for texts: after blanks, an optional sign and leading zeros, a digit 1-9
// or a leading t, T, y or Y reads true, so " +01" and "9x" are true while "-0", "+" and "" are
// false. Numbers are true when non-zero, including 0.5 and -1; dictionaries, arrays, null and a
// missing name are false.
TEST(HYArgListTest, BooleanReading) {
  struct Case {
    const char* json;
    bool value;
  };
  const std::vector<Case> cases = {
      {"\"true\"", true},  {"\"YES\"", true},  {"\"1\"", true},   {"\" +01\"", true}, {"\"t\"", true},
      {"\"y\"", true},     {"\"9x\"", true},   {"\"false\"", false}, {"\"no\"", false}, {"\"0\"", false},
      {"\"\"", false},     {"\"-0\"", false},  {"\"+\"", false},   {"3", true},       {"-1", true},
      {"0.5", true},       {"0", false},       {"true", true},     {"false", false},  {"{}", false},
      {"[1]", false},      {"null", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(argsWithValue(c.json)->getBoolean("v"), c.value) << c.json;
  }
  EXPECT_FALSE(argsWithValue("1")->getBoolean("missing"));
}

// addArg rejects null, and a repeated name replaces the earlier value in the earlier position, so
// count stays 2 and toString keeps a before b.
TEST(HYArgListTest, OneArgumentPerNameInArrivalOrder) {
  HYArgList list;
  EXPECT_FALSE(list.addArg(nullptr));
  EXPECT_TRUE(list.addArg(HYArg::newArgWithObject(ns::num(1), "a")));
  EXPECT_TRUE(list.addArg(HYArg::newArgWithObject(ns::str("x"), "b")));
  EXPECT_EQ(list.toString(), "a:1;b:x;");
  // A second argument of a name replaces the first in its place.
  EXPECT_TRUE(list.addArg(HYArg::newArgWithObject(ns::str("z"), "a")));
  EXPECT_EQ(list.count(), 2);
  EXPECT_EQ(list.toString(), "a:z;b:x;");
  // getArgValule and getObject return the same value.
  EXPECT_EQ(list.getArgValule("a"), list.getObject("a"));
  EXPECT_TRUE(list.has("b"));

  // A nil value is kept but reads as absent.
  list.addArg(HYArg::newArgWithObject(nullptr, "n"));
  EXPECT_FALSE(list.has("n"));
  EXPECT_FALSE(list.getString("n"));
  EXPECT_EQ(list.toString(), "a:z;b:x;n:(null);");

  // Duplicate keys in a record: the last value wins.
  auto parsed = HYClassParser::createParser(parseJSON(R"({"args":{"k":1,"k":2}})"))->getArgList();
  // The record's second "k" replaces the first, leaving one argument.
  EXPECT_EQ(parsed->count(), 1);
  EXPECT_EQ(parsed->getString("k"), "2");
}

// A call with many arguments: each is found by its name, also once replaced,
// before and after the list has grown large.
TEST(HYArgListTest, ManyArgumentsAreFoundByName) {
  HYArgList list;
  std::string expected;
  for (int i = 0; i < 20; ++i) {
    std::string name = "argument" + std::to_string(i);
    list.addArg(HYArg::newArgWithObject(ns::num(i), name));
    // Every fourth name (i = 0, 4, 8, 12, 16) is added a second time with 100 + i, so argument4
    // reads 104 while argument5 reads 5; after each step every name added so far is looked up
    // again.
    if (i % 4 == 0) list.addArg(HYArg::newArgWithObject(ns::num(100 + i), std::string(name)));
    for (int j = 0; j <= i; ++j)
      EXPECT_EQ(list.getString("argument" + std::to_string(j)), std::to_string(j % 4 == 0 ? 100 + j : j)) << i;
    EXPECT_FALSE(list.has("argument" + std::to_string(i + 1)));
    expected += name + ":" + std::to_string(i % 4 == 0 ? 100 + i : i) + ";";
  }
  // Replacements add no entries: 20 names, five of them replaced, still count 20 and print once
  // each in insertion order.
  EXPECT_EQ(list.count(), 20);
  EXPECT_EQ(list.toString(), expected);
}

// getType is the value's class, or null for a nil value; the Null value still has Null's class.
TEST(HYArgTest, KeepsNameValueAndTheValuesClass) {
  auto arg = HYArg::newArgWithObject(ns::str("v"), "name");
  EXPECT_EQ(arg->getArgName(), "name");
  EXPECT_EQ(ns::textOf(arg->getValue()), "v");
  EXPECT_EQ(arg->getType(), &ns::String::classObject());
  EXPECT_EQ(arg->toString(), "name:v");
  EXPECT_EQ(HYArg::newArgWithObject(nullptr, "n")->getType(), nullptr);
  EXPECT_EQ(HYArg::newArgWithObject(ns::Null::null(), "n")->getType(), &ns::Null::classObject());
}

TEST(HYJSTypeTest, TextForms) {
  // A bare HYJSType has only a placeholder description, while HYJSCallback describes its id, and
  // (null) when there is none.
  EXPECT_EQ(HYJSType().description(), "please implement description");
  EXPECT_EQ(HYJSCallback::create(ns::num(12.5))->description(), "12.5");
  EXPECT_EQ(HYJSCallback::create(ns::str("a b"))->description(), "a b");
  EXPECT_EQ(HYJSCallback::create(nullptr)->description(), "(null)");
}

}  // namespace

// ---------------------------------------------------------------------------
// One-record batches read straight into their parts

namespace {

// A value's full form (tests/support/value_form.h), callbacks by the form
// of their id.
std::string form(const rt::Id& value) {
  // Gives valueForm a hook for callbacks that recurses into form for the id, so a callback prints
  // as callback(<form of its id>) at any depth.
  return zolvan_test::valueForm(value, [](const ns::Id& v) -> std::optional<std::string> {
    if (auto callback = rt::cast<HYJSCallback>(v)) return "callback(" + form(callback->getCallbackId()) + ")";
    return std::nullopt;
  });
}

// One line per record, with placeholders for missing parts, so a straight reading and the general
// one can be compared as plain text.
std::string form(const HYClassParser::Record& record) {
  std::string out = record.jsName.value_or("(no name)") + " " + record.method.value_or("(no method)");
  if (!record.args) return out + " (no args)";
  for (const auto& arg : record.args->args()) out += " " + arg->getArgName() + "=" + form(arg->getValue());
  return out;
}

// The batch as the pump reads it the general way: the reader, then one
// parser per record; nullopt for a batch that is not one readable record.
std::optional<std::string> generalReading(const std::string& text) {
  ns::JSON::ReadOptions options;
  options.allowFragments = true;
  auto list = ns::as<ns::Array>(ns::JSON::parse(text, options));
  // Anything but an array of exactly one element reads as nullopt, as does a record the parser
  // rejects.
  if (!list || list->count() != 1) return std::nullopt;
  auto parser = HYClassParser::createParser(list->items()[0]);
  if (!parser) return std::nullopt;
  // Builds the Record from the parser's getters, so both readings pass through the same form.
  return form(HYClassParser::Record{parser->getJSClzName(), parser->getJSMethodName(), parser->getArgList()});
}

// deep(2) gives [[]]: depth levels of nested empty arrays.
std::string deep(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

struct BatchCase {
  const char* name;
  std::string text;
  bool straight;  // read straight (else left to the general reader)
};

// Prints only the case's name in gtest messages instead of the struct's bytes.
void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }

// Wraps args in a one-record batch with a fixed clz, method and key order, the shape the straight
// reader accepts.
std::string one(const std::string& args) { return R"([{"clz":"ZShell","method":"getProfile","args":)" + args + "}]"; }

// straight is true only for the exact shape: one record, keys clz, method and args in that order,
// no blanks, an args object, ASCII names and unescaped keys. Malformed JSON, out-of-range numbers,
// lone surrogates, raw control characters and invalid UTF-8 are left to the general reader. Depth
// counts the outer array, the record and args, so deep(509) makes 512 levels and is read straight,
// while deep(510) makes 513 and is not.
std::vector<BatchCase> batchCases() {
  return {
      {"Call", one(R"({"callbackId":1,"info":{}})"), true},
      {"NoArguments", one("{}"), true},
      {"IdForms", one(R"({"callbackId":"cb","a":{"callbackId":2}})"), true},
      {"Integers", one(R"({"a":0,"b":-0,"c":-1,"d":9007199254740993,"e":999999999999999999,"f":9223372036854775807})"),
       true},
      {"Unsigned", one(R"({"a":9223372036854775808,"b":18446744073709551615})"), true},
      {"BeyondSixtyFourBits", one(R"({"a":18446744073709551616,"b":-9223372036854775809})"), true},
      {"LeadingZero", one(R"({"a":01})"), false},
      {"Doubles", one(R"({"a":0.1,"b":-0.0,"c":1.0,"d":1e2,"e":1E-7,"f":2.5e-324,"g":-1e-400})"), true},
      {"OutOfRange", one(R"({"a":1e400})"), false},
      {"NotANumber", one(R"({"a":-,"b":1})"), false},
      {"Texts", one(R"({"a":"","b":"\u0000","c":"\/\"\\\b\f\n\r\t","d":"\ud83d\ude00","e":"é😀","f":"\u2028"})"),
       true},
      {"LoneSurrogate", one(R"({"a":"\ud800"})"), false},
      {"RawControlCharacter", one("{\"a\":\"x\x01y\"}"), false},
      {"InvalidUtf8", one("{\"a\":\"\xff\"}"), false},
      {"Literals", one(R"({"a":true,"b":false,"c":null})"), true},
      {"MisspeltLiteral", one(R"({"a":nul})"), false},
      {"Collections", one(R"({"a":[1,{"b":[]}],"c":{"d":"e","d":"f"},"g":[]})"), true},
      {"UnclosedCollection", one(R"({"a":[1,{"b":2]})"), false},
      {"DuplicateArguments", one(R"({"a":1,"callbackId":2,"a":3,"callbackId":4})"), true},
      {"AtTheDepthLimit", one(R"({"a":)" + deep(509) + "}"), true},
      {"BeyondTheDepthLimit", one(R"({"a":)" + deep(510) + "}"), false},
      {"EscapedKey", one(R"({"\u0061":1})"), false},
      {"NonAsciiName", R"([{"clz":"Zé","method":"m","args":{}}])", false},
      {"Blanks", R"([ {"clz":"a","method":"b","args":{}}])", false},
      {"NoArgs", R"([{"clz":"a","method":"b"}])", false},
      {"NullArgs", R"([{"clz":"a","method":"b","args":null}])", false},
      {"ArgsNotAnObject", R"([{"clz":"a","method":"b","args":[1]}])", false},
      {"OtherKeyOrder", R"([{"method":"b","clz":"a","args":{}}])", false},
      {"ExtraKey", R"([{"clz":"a","method":"b","args":{},"x":1}])", false},
      {"NameNotAText", R"([{"clz":5,"method":"b","args":{}}])", false},
      {"TwoRecords", R"([{"clz":"a","method":"b","args":{}},{"clz":"a","method":"c","args":{}}])", false},
      {"TrailingText", one("{}") + " ", false},
      {"TrailingComma", one(R"({"a":1,})"), false},
      {"Empty", "", false},
  };
}

class OneRecordBatches : public ::testing::TestWithParam<BatchCase> {};

// The straight flag must match whether readSingleRecordBatch returns a record, and any record it
// returns must render exactly like the reader-and-parser path; cases left to the general reader
// are not compared.
TEST_P(OneRecordBatches, ReadStraightAsTheReaderAndParserReadThem) {
  const BatchCase& c = GetParam();
  LogCapture log;  // keeps the skipped-record lines out of the output
  std::optional<HYClassParser::Record> straight = HYClassParser::readSingleRecordBatch(c.text);
  EXPECT_EQ(straight.has_value(), c.straight);
  // Whatever is read straight is what the general way reads.
  if (straight) {
    EXPECT_EQ(std::optional<std::string>(form(*straight)), generalReading(c.text));
  }
}

// Each test is named after its case, so case names must be unique and consist of letters, digits
// and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Table, OneRecordBatches, ::testing::ValuesIn(batchCases()),
                         [](const ::testing::TestParamInfo<BatchCase>& info) { return std::string(info.param.name); });

}  // namespace
