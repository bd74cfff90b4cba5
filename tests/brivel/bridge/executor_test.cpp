// The script executor: the script texts of each form, evaluation at once or
// queued to the main run loop, and what a callback id or a text becomes
// inside a script.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "brivel/bridge/HYClassParser.h"
#include "brivel/bridge/HYJSExecutor.h"
#include "brivel/bridge/HYJSType.h"
#include "brivel/log/HYLogger.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/json.h"
#include "platform/foundation/value.h"
#include "platform/web/duktape_engine.h"
#include "tests/support/fake_engine.h"
#include "platform/web/web_view.h"

namespace {

using Scripts = std::vector<std::string>;

// A web view on the fake engine, which records every script it evaluates.
class FakeView : public ::testing::Test {
 protected:
  // Marks this thread as the main thread before the view exists, so dispatch::RunLoop::main(),
  // which the tests pump, is this thread's loop.
  void SetUp() override {
    dispatch::RunLoop::setMainThread();
    view = web::WebView::make();
    // The factory must be set before engine() is used: engine() casts the view's engine to
    // FakeEngine without a check, so with any other engine the cast would be wrong on every call.
    view->setEngineFactory(web::FakeEngine::factory());
  }
  web::FakeEngine& engine() { return static_cast<web::FakeEngine&>(view->engine()); }
  const Scripts& scripts() { return engine().evaluatedScripts(); }
  // Pumps the main run loop until at least count scripts have been recorded, giving up at the
  // 30000 limit. It returns false on timeout, so callers ASSERT on it and a queued script that
  // never runs fails the test instead of hanging it.
  bool pumpUntilScripts(size_t count) {
    return dispatch::RunLoop::main().runUntil([&] { return scripts().size() >= count; }, 30000);
  }
  rt::Ref<web::WebView> view;
};

// Each case must produce exactly one script with exactly this text. For example,
// callJSFunction("f", "1, 'x'") splices the argument text unchanged to give "f(1, 'x')". A missing
// JSON argument still takes its place as the parenthesised "(null)" instead of being dropped.
TEST_F(FakeView, EachFormEvaluatesItsScriptAtOnce) {
  struct Case {
    const char* name;
    std::function<void(const rt::Ref<web::WebView>&)> call;
    std::string script;
  };
  // Captured by reference by several lambdas below; it lives as long as the cases vector, which is
  // all they need.
  auto id12 = ns::num(12);
  const std::vector<Case> cases = {
      {"callJS", [](auto& v) { HYJSExecutor::callJS("a.b = 1", v); }, "a.b = 1"},
      {"callJSFunction", [](auto& v) { HYJSExecutor::callJSFunction("jsBridgeClient.openJSLog", v); },
       "jsBridgeClient.openJSLog()"},
      {"withArg", [](auto& v) { HYJSExecutor::callJSFunction("f", "1, 'x'", v); }, "f(1, 'x')"},
      {"withJJSONString", [](auto& v) { HYJSExecutor::callJSFunction_withJJSONString("f", R"({"a":1})", v); },
       R"(f({"a":1}))"},
      {"withJSONObject",
       [](auto& v) { HYJSExecutor::callJSFunction("XMLHttpRequest.setProperties", ns::dict({{"id", ns::str("3")}}), v); },
       R"(XMLHttpRequest.setProperties({"id":"3"}))"},
      {"withJSONObject empty", [](auto& v) { HYJSExecutor::callJSFunction("f", rt::Id(ns::Dictionary::make()), v); },
       "f({})"},
      {"callback id", [&](auto& v) { HYJSExecutor::callbackJS(v, id12); }, "ApiBridge.onCallback(12)"},
      {"callback json", [&](auto& v) { HYJSExecutor::callbackJS(v, id12, R"({"code":1,"msg":"ok"})"); },
       R"(ApiBridge.onCallback(12, {"code":1,"msg":"ok"}))"},
      {"callback null json", [&](auto& v) { HYJSExecutor::callbackJS(v, id12, std::nullopt); },
       "ApiBridge.onCallback(12, (null))"},
      {"callback without id", [](auto& v) { HYJSExecutor::callbackJS(v, nullptr, R"({"info":"OK!"})"); },
       R"(ApiBridge.onCallback((null), {"info":"OK!"}))"},
      {"callback string", [&](auto& v) { HYJSExecutor::callbackJS_string(v, id12, "plain"); },
       R"(ApiBridge.onCallback(12, "plain"))"},
      {"callback unquoted", [&](auto& v) { HYJSExecutor::callbackJS_unquotedString(v, id12, "[1,2]"); },
       "ApiBridge.onCallback(12, [1,2])"},
      {"callback object", [&](auto& v) { HYJSCallback::create(id12)->callbackJS(v, "true"); },
       "ApiBridge.onCallback(12, true)"},
      {"callback object id only", [&](auto& v) { HYJSCallback::create(ns::str("cb1"))->callbackJS(v); },
       "ApiBridge.onCallback(cb1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing before each call lets the exact vector comparison prove that this call alone
    // produced one script.
    engine().clearEvaluatedScripts();
    c.call(view);
    EXPECT_EQ(scripts(), Scripts{c.script});
  }
}

// answer ties an exact script text to the value the page returns. The at-once forms hand that
// value back, and a script without an answer returns an empty string.
TEST_F(FakeView, AtOnceFormsAnswerThePagesResult) {
  engine().answer("ApiBridge.fetchMessages()", "[]");
  engine().answer("f()", "1");
  engine().answer("f(2)", "x");
  engine().answer("g({\"a\":1})", "ok");
  EXPECT_EQ(HYJSExecutor::callJS("ApiBridge.fetchMessages()", view), "[]");
  EXPECT_EQ(HYJSExecutor::callJSFunction("f", view), "1");
  EXPECT_EQ(HYJSExecutor::callJSFunction("f", "2", view), "x");
  EXPECT_EQ(HYJSExecutor::callJSFunction_withJJSONString("g", "{\"a\":1}", view), "ok");
  // The dictionary is written as compact JSON, {"a":1} with no spaces, so it builds the same
  // script as the JSON-string call above and gets the same answer.
  EXPECT_EQ(HYJSExecutor::callJSFunction("g", ns::dict({{"a", ns::num(1)}}), view), "ok");
  EXPECT_EQ(HYJSExecutor::callJS("unanswered", view), "");
  // No web view: nothing to evaluate in.
  EXPECT_EQ(HYJSExecutor::callJS("x", nullptr), "");
}

// None of these values has JSON text: an empty id, a bare string, a date, and an array holding
// NaN. Each call returns an empty string, and the final check shows that no script was evaluated
// at all.
TEST_F(FakeView, ObjectWithoutJSONTextEvaluatesNothing) {
  EXPECT_EQ(HYJSExecutor::callJSFunction("f", rt::Id(), view), "");
  EXPECT_EQ(HYJSExecutor::callJSFunction("f", rt::Id(ns::str("bare")), view), "");
  EXPECT_EQ(HYJSExecutor::callJSFunction("f", rt::Id(ns::Date::fromReference(0)), view), "");
  EXPECT_EQ(HYJSExecutor::callJSFunction("f", rt::Id(ns::array({ns::num(std::nan(""))})), view), "");
  EXPECT_TRUE(scripts().empty());
}

TEST_F(FakeView, LineSeparatorsInJSONAreEscaped) {
  const std::string ls = "\xE2\x80\xA8", ps = "\xE2\x80\xA9";
  HYJSExecutor::callJSFunction("f", ns::dict({{"t", ns::str("a" + ls + "b" + ps)}}), view);
  HYJSExecutor::callbackJS(view, ns::num(1), "{\"t\":\"" + ls + "\"}");
  HYJSExecutor::callJSFunction_withJJSONString("g", "[\"" + ps + "\"]", view);
  EXPECT_EQ(scripts(), (Scripts{R"(f({"t":"a\u2028b\u2029"}))", R"(ApiBridge.onCallback(1, {"t":"\u2028"}))",
                                R"(g(["\u2029"]))"}));
}

// callbackJS_string turns the text into a JSON string literal. Quotes, backslashes and newlines
// are escaped, and each "/" becomes "\/", so "//" cannot open a comment after a broken-out quote.
// U+2028 is escaped, other non-ASCII bytes stay raw, and nullopt becomes the quoted text "(null)".
TEST_F(FakeView, QuotedTextIsEscaped) {
  struct Case {
    std::optional<std::string> text;
    std::string literal;
  };
  const std::vector<Case> cases = {
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"two\nlines", R"("two\nlines")"},
      {"\");alert(1)//", R"("\");alert(1)\/\/")"},
      {"\xE2\x80\xA8", R"("\u2028")"},
      {"\xC3\xA9", "\"\xC3\xA9\""},
      {std::nullopt, "\"(null)\""},
  };
  for (const auto& c : cases) {
    engine().clearEvaluatedScripts();
    HYJSExecutor::callbackJS_string(view, ns::num(3), c.text);
    EXPECT_EQ(scripts(), Scripts{"ApiBridge.onCallback(3, " + c.literal + ")"}) << c.literal;
  }
}

// The OnMainThread forms only queue their script, even on the main thread, while callJS evaluates
// at once. So "now" comes first, and after pumping the queued scripts follow in the order they
// were queued.
TEST_F(FakeView, QueuedFormsRunLaterInOrder) {
  HYJSExecutor::callJSOnMainThread("q1", view);
  HYJSExecutor::callbackJSOnMainThread(view, ns::num(5));
  HYJSExecutor::callJS("now", view);
  HYJSExecutor::callJSFunctionOnMainThread("f", "{}", view);
  HYJSExecutor::callbackJSOnMainThread(view, ns::str("cb"), "[]");
  // Nothing queued has run yet, though this is the main thread.
  EXPECT_EQ(scripts(), Scripts{"now"});
  ASSERT_TRUE(pumpUntilScripts(5));
  EXPECT_EQ(scripts(), (Scripts{"now", "q1", "ApiBridge.onCallback(5)", "f({})", "ApiBridge.onCallback(cb, [])"}));
}

TEST_F(FakeView, QueuedScriptDoesNotKeepTheWebViewAlive) {
  // A weak reference that expires right after reset shows the queued task holds no strong
  // reference to the view.
  std::weak_ptr<web::WebView> weak = view;
  HYJSExecutor::callJSOnMainThread("late", view);
  // From here on, engine() and scripts() must not be called, since both go through view.
  view.reset();
  EXPECT_TRUE(weak.expired());
  // The queued task finds no view and does nothing.
  dispatch::RunLoop::main().runFor(20);
  // A nullptr view can be queued as well; nothing is asserted, and the loop only has to run both
  // tasks without failing.
  HYJSExecutor::callJSOnMainThread("none", nullptr);
  dispatch::RunLoop::main().runFor(20);
}

TEST_F(FakeView, QueuedFormsCanBeCalledFromAnotherThread) {
  // sync blocks until the worker block returns, so both scripts are queued before the main loop is
  // pumped, and they run in that order.
  dispatch::Queue::global()->sync([&] {
    HYJSExecutor::callJSOnMainThread("from a worker", view);
    HYJSExecutor::callbackJSOnMainThread(view, ns::num(9), "{}");
  });
  ASSERT_TRUE(pumpUntilScripts(2));
  EXPECT_EQ(scripts(), (Scripts{"from a worker", "ApiBridge.onCallback(9, {})"}));
}

// compileJS wraps the expression in JSON.stringify(...), evaluates it and parses the result as
// JSON. "2" gives a Number, an object text gives a Dictionary, and "\"x\"" gives a string. Text
// that is not JSON, an unanswered script with its empty result, and nullopt all give an empty
// value.
TEST_F(FakeView, CompileReadsTheStringifiedResult) {
  engine().answer("JSON.stringify(1+1)", "2");
  engine().answer("JSON.stringify(page.info)", R"({"a":[1,"x"]})");
  engine().answer("JSON.stringify(name)", "\"x\"");
  engine().answer("JSON.stringify(broken)", "{not json");
  auto two = ns::as<ns::Number>(HYJSCompileExecutor::compileJS("1+1", view));
  ASSERT_TRUE(two);
  EXPECT_EQ(two->longLongValue(), 2);
  auto info = ns::as<ns::Dictionary>(HYJSCompileExecutor::compileJS("page.info", view));
  ASSERT_TRUE(info);
  EXPECT_EQ(ns::describe(info->objectForKey("a")), "(\n    1,\n    x\n)");
  EXPECT_EQ(ns::textOf(HYJSCompileExecutor::compileJS("name", view)), "x");
  EXPECT_FALSE(HYJSCompileExecutor::compileJS("broken", view));
  EXPECT_FALSE(HYJSCompileExecutor::compileJS("undefinedThing", view));
  // Counting the recorded scripts shows that a nullopt expression is rejected before anything is
  // evaluated.
  size_t before = scripts().size();
  EXPECT_FALSE(HYJSCompileExecutor::compileJS(std::nullopt, view));
  EXPECT_EQ(scripts().size(), before);
}

// ---------------------------------------------------------------------------
// Callback ids

struct IdCase {
  const char* name;
  // The raw callback id; nullptr stands for an id that is missing entirely.
  rt::Id id;
  // The text callbackIdText must splice into the script for that id.
  std::string text;
};

// Numbers are printed as numbers. A string that is a plain identifier, exactly one number, null,
// true, false, or one complete quoted literal with valid escapes stands as it is. Every other
// string becomes a JSON string, so "function", "01", "1e" and "'a'+b" are quoted. ns::Null gives
// null, a dictionary gives its JSON, and a missing id gives "(null)".
std::vector<IdCase> idCases() {
  return {
      {"integer", ns::num(7), "7"},
      {"fraction", ns::num(12.5), "12.5"},
      {"negative", ns::num(-3), "-3"},
      {"identifier", ns::str("cb1"), "cb1"},
      {"identifier with $ and _", ns::str("$cb_2"), "$cb_2"},
      {"blank inside", ns::str("a b"), R"("a b")"},
      {"script", ns::str("alert(1)//"), R"("alert(1)\/\/")"},
      {"closing call", ns::str("1);alert(1"), R"("1);alert(1")"},
      {"empty", ns::str(""), R"("")"},
      {"digits first", ns::str("1abc"), R"("1abc")"},
      // Texts the page can only read as one value stand as they are.
      {"number text", ns::str("42"), "42"},
      {"number text with fraction and exponent", ns::str("-1.5e3"), "-1.5e3"},
      {"null text", ns::str("null"), "null"},
      {"true text", ns::str("true"), "true"},
      {"false text", ns::str("false"), "false"},
      {"single-quoted literal", ns::str("'cb'"), "'cb'"},
      {"double-quoted literal", ns::str("\"cb\""), "\"cb\""},
      {"literal with escapes", ns::str(R"('it\'s \x41\u00e9\n')"), R"('it\'s \x41\u00e9\n')"},
      // Anything else is a JSON string.
      {"keyword", ns::str("function"), R"("function")"},
      {"keyword this", ns::str("this"), R"("this")"},
      {"leading zero", ns::str("01"), R"("01")"},
      {"half a number", ns::str("1e"), R"("1e")"},
      {"literal and more", ns::str("'a'+b"), R"("'a'+b")"},
      {"literal closed early", ns::str("'a');alert(1);('"), R"("'a');alert(1);('")"},
      {"unterminated literal", ns::str("'cb"), R"("'cb")"},
      {"mixed quotes", ns::str("'cb\""), R"("'cb\"")"},
      {"octal escape", ns::str(R"('\08')"), R"("'\\08'")"},
      {"line break in literal", ns::str("'a\nb'"), R"("'a\nb'")"},
      {"escaped closing quote", ns::str(R"('a\')"), R"("'a\\'")"},
      {"unicode", ns::str("\xC3\xA9t\xC3\xA9"), "\"\xC3\xA9t\xC3\xA9\""},
      {"line separator", ns::str("a\xE2\x80\xA8"), R"("a\u2028")"},
      {"quote", ns::str("\""), R"("\"")"},
      {"null object", ns::Null::null(), "null"},
      {"object", ns::dict({{"k", ns::str("x);y(")}}), R"({"k":"x);y("})"},
      {"missing", nullptr, "(null)"},
  };
}

TEST(HYJSExecutorIdTest, IdIsSplicedOnlyWhenThePageCanReadItAsOneValue) {
  for (const auto& c : idCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HYJSExecutor::callbackIdText(c.id), c.text);
    // The callback of an argument list gives the same text as its raw id.
    EXPECT_EQ(HYJSExecutor::callbackIdText(HYJSCallback::create(c.id)), c.text);
    // The full script puts the id text, then ", ", then the value text, so the same table also
    // fixes the text of callbackScript.
    EXPECT_EQ(HYJSExecutor::callbackScript(c.id, "{}"), "ApiBridge.onCallback(" + c.text + ", {})");
  }
  // A boolean id from the page is the number it reads as.
  EXPECT_EQ(HYJSExecutor::callbackIdText(ns::boolean(true)), "1");
}

// The same ids through a real script engine: the page's callback receives
// each id as a value, and no id runs as script.
TEST(HYJSExecutorIdTest, PageReceivesEachIdAsAValue) {
  // With no fixture here, the test sets the main thread and builds its own view on the Duktape
  // engine, which really runs each script.
  dispatch::RunLoop::setMainThread();
  auto view = web::WebView::make();
  view->setEngineFactory(web::DuktapeEngine::factory());
  // alert only sets ran, so any id that ran as script shows up at the end. cb1 and $cb_2 are
  // globals, so an id spliced bare as a name reaches the callback as their values. onCallback
  // stores both of its arguments.
  HYJSExecutor::callJS(
      "var ran = false; function alert() { ran = true; } var cb1 = 'named'; var $cb_2 = 'named2';"
      "var ApiBridge = { onCallback: function (id, value) { ApiBridge.got = [id, value]; } };",
      view);
  // Reads back what onCallback stored, as JSON text produced by the page itself.
  auto pageSaw = [&] { return HYJSExecutor::callJS("JSON.stringify(ApiBridge.got)", view); };

  struct Case {
    const char* name;
    rt::Id id;
    std::string received;
  };
  const std::vector<Case> cases = {
      {"integer", ns::num(7), R"([7,{"a":1}])"},
      {"fraction", ns::num(12.5), R"([12.5,{"a":1}])"},
      {"name", ns::str("cb1"), R"(["named",{"a":1}])"},
      {"name with $", ns::str("$cb_2"), R"(["named2",{"a":1}])"},
      {"blank inside", ns::str("a b"), R"(["a b",{"a":1}])"},
      {"script", ns::str("alert(1)//"), R"(["alert(1)//",{"a":1}])"},
      {"closing call", ns::str("1);alert(1"), R"(["1);alert(1",{"a":1}])"},
      {"empty", ns::str(""), R"(["",{"a":1}])"},
      {"keyword", ns::str("function"), R"(["function",{"a":1}])"},
      {"number text", ns::str("42"), R"([42,{"a":1}])"},
      {"null text", ns::str("null"), R"([null,{"a":1}])"},
      {"true text", ns::str("true"), R"([true,{"a":1}])"},
      {"single-quoted literal", ns::str("'cb'"), R"(["cb",{"a":1}])"},
      {"double-quoted literal", ns::str("\"cb\""), R"(["cb",{"a":1}])"},
      {"literal with escapes", ns::str(R"('it\'s \x41')"), R"(["it's A",{"a":1}])"},
      {"literal closed early", ns::str("'a');alert(1);('"), R"(["'a');alert(1);('",{"a":1}])"},
      {"unterminated literal", ns::str("'cb"), R"(["'cb",{"a":1}])"},
      {"unicode", ns::str("\xC3\xA9"), "[\"\xC3\xA9\",{\"a\":1}]"},
      // The engine's JSON.stringify writes U+2028 as an escape.
      {"line separator", ns::str("\xE2\x80\xA8"), R"(["\u2028",{"a":1}])"},
      {"null object", ns::Null::null(), R"([null,{"a":1}])"},
      {"missing", nullptr, R"([null,{"a":1}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Resetting got first keeps a value left over from an earlier case from passing this one.
    HYJSExecutor::callJS("ApiBridge.got = undefined", view);
    HYJSExecutor::callbackJS(view, c.id, R"({"a":1})");
    // "(null)" for a missing id is a parenthesised null in script.
    EXPECT_EQ(pageSaw(), c.received);
  }
  // Still false after every case, so no id, including "alert(1)//" and "1);alert(1", ran alert.
  EXPECT_EQ(HYJSExecutor::callJS("String(ran)", view), "false");

  // Quoted texts arrive whole.
  for (const std::string text : {"say \"hi\"", "back\\slash", "two\nlines", "\");alert(1)//", "a\xE2\x80\xA8z"}) {
    // Each text goes through the string-literal form and must come back unchanged from the
    // callback's second argument.
    HYJSExecutor::callbackJS_string(view, ns::num(1), text);
    EXPECT_EQ(HYJSExecutor::callJS("ApiBridge.got[1]", view), text);
  }
  EXPECT_EQ(HYJSExecutor::callJS("String(ran)", view), "false");

  // A JSON text carrying U+2028 stays a script that runs.
  HYJSExecutor::callbackJS(view, ns::num(2), "{\"t\":\"\xE2\x80\xA8\"}");
  // The stored value holds the raw separator, so the escape written into the script was read back
  // as the character itself.
  EXPECT_EQ(HYJSExecutor::callJS("ApiBridge.got[1].t", view), "\xE2\x80\xA8");

  // With the real engine, JSON.stringify(1+1) evaluates to "2", which is parsed as a Number.
  auto two = ns::as<ns::Number>(HYJSCompileExecutor::compileJS("1+1", view));
  ASSERT_TRUE(two);
  EXPECT_EQ(two->longLongValue(), 2);
  // An expression the page cannot evaluate.
  EXPECT_FALSE(HYJSCompileExecutor::compileJS("noSuchThing.field", view));
}

}  // namespace
