// The Duktape engine's compiled forms: each page's cache of compiled script
// texts, the process's bytecode of the prelude and the shared scripts, and
// direct calls of page functions with JSON arguments. Each is checked
// against the plain engine (keepCompiled off), which compiles every text
// where it is evaluated: the page must see the same either way.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/web/duktape_engine.h"
#include "web_test_support.h"
#include "zolvan_paths.h"

namespace {

using webtest::pump;
using Counters = web::DuktapeEngine::Counters;

std::shared_ptr<web::WebView> pageView(bool keepCompiled, const std::string& html) {
  dispatch::RunLoop::setMainThread();
  auto view = std::make_shared<web::WebView>();
  web::DuktapeEngine::Options options;
  options.keepCompiled = keepCompiled;
  view->setEngineFactory(web::DuktapeEngine::factory(options));
  auto delegate = std::make_shared<webtest::RecordingDelegate>();
  view->setDelegate(delegate);
  view->loadHTMLString(html, net::URL::URLWithString("http://compiled.test/"));
  EXPECT_TRUE(pump([&] { return delegate->count("finish") == 1; }));
  view->setDelegate(nullptr);
  return view;
}

Counters since(const Counters& before) {
  Counters now = web::DuktapeEngine::counters();
  return {now.compiles - before.compiles, now.cacheHits - before.cacheHits,
          now.bytecodeLoads - before.bytecodeLoads, now.directCalls - before.directCalls,
          now.callFallbacks - before.callFallbacks};
}

std::string containerScript() {
  std::ifstream in(std::string(ZOLVAN_SOURCE_RESOURCES) + "/brivel.js", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every own property of the global object and of the objects under it, two
// levels down, with its attributes and the type, length and name of what it
// holds.
constexpr const char* kGlobalsDump = R"JS((function (root) {
  function show(value, depth) {
    var type = value === null ? 'null' : typeof value;
    if (type !== 'object' && type !== 'function') return type;
    var out = type + (type === 'function' ? '/' + value.length + '/' + value.name : '');
    if (depth > 2) return out;
    var names = Object.getOwnPropertyNames(value).sort();
    var parts = [];
    for (var i = 0; i < names.length; i++) {
      var d = Object.getOwnPropertyDescriptor(value, names[i]);
      parts.push(names[i] + ':' + (d.writable ? 'w' : '') + (d.enumerable ? 'e' : '') + (d.configurable ? 'c' : '') +
                 ('value' in d ? '=' + show(d.value, depth + 1) : '=accessor'));
    }
    return out + '{' + parts.join(',') + '}';
  }
  return show(root, 0);
})(this))JS";

TEST(CompiledScripts, ARepeatedTextIsCompiledOnceAndRunsAsIfEvaluatedAnew) {
  auto view = pageView(true, "<p>page</p>");
  // A declaration, a counter kept in the page and a regular-expression
  // literal, which is a new object at every evaluation.
  const std::string script = "var n = (typeof n == 'number' ? n : 0) + 1; var r = /a/g; r.lastIndex += n; r.lastIndex";
  Counters before = web::DuktapeEngine::counters();
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString(script), std::to_string(i));
  Counters used = since(before);
  EXPECT_EQ(used.compiles, 1u);
  EXPECT_EQ(used.cacheHits, 2u);
  // A text that does not compile is never kept and fails every time.
  for (int i = 0; i < 2; ++i) {
    auto failed = view->evaluateScript("var = ;");
    EXPECT_EQ(failed.status, web::Evaluation::Status::Failed);
    EXPECT_NE(failed.text.find("SyntaxError"), std::string::npos) << failed.text;
  }
}

TEST(CompiledScripts, TheCacheIsBoundedAndEvictionKeepsResultsRight) {
  auto view = pageView(true, "<p>page</p>");
  auto text = [](size_t i) { return "'text " + std::to_string(i) + "'.length + " + std::to_string(i); };
  size_t count = web::DuktapeEngine::kMaxCachedScripts * 3;
  for (size_t round = 0; round < 2; ++round)
    for (size_t i = 0; i < count; ++i)
      ASSERT_EQ(view->stringByEvaluatingJavaScriptFromString(text(i)),
                std::to_string(std::string("text " + std::to_string(i)).size() + i));
  // A text longer than the cache keeps is compiled each time.
  std::string longText = "'" + std::string(web::DuktapeEngine::kMaxCachedScriptText + 1, 'x') + "'.length";
  Counters before = web::DuktapeEngine::counters();
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString(longText),
              std::to_string(web::DuktapeEngine::kMaxCachedScriptText + 1));
  EXPECT_EQ(since(before).compiles, 2u);
}

TEST(CompiledScripts, ThePreludeAndSharedScriptsLoadAsBytecodeWithTheSameGlobals) {
  std::string script = containerScript();
  ASSERT_FALSE(script.empty());
  web::SharedScripts::add(script);
  const std::string page = "<html><body><script>var own = {a: 1};</script></body></html>";
  auto plain = pageView(false, page);
  EXPECT_EQ(plain->evaluateScript(script).status, web::Evaluation::Status::Ok);

  pageView(true, page)->evaluateScript(script);  // the first compiles what the process keeps
  Counters before = web::DuktapeEngine::counters();
  auto compiled = pageView(true, page);
  EXPECT_EQ(compiled->evaluateScript(script).status, web::Evaluation::Status::Ok);
  Counters used = since(before);
  EXPECT_EQ(used.bytecodeLoads, 2u);  // the prelude and the container's script
  EXPECT_EQ(used.compiles, 0u);

  std::string expected = plain->stringByEvaluatingJavaScriptFromString(kGlobalsDump);
  ASSERT_NE(expected.find("ApiBridge:"), std::string::npos) << expected.substr(0, 400);
  ASSERT_NE(expected.find("own:"), std::string::npos);
  std::string got = compiled->stringByEvaluatingJavaScriptFromString(kGlobalsDump);
  size_t differ = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end()).first - got.begin();
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_EQ(differ, got.size()) << "first difference: " << got.substr(differ > 80 ? differ - 80 : 0, 160) << "\n"
                                << expected.substr(differ > 80 ? differ - 80 : 0, 160);
  // And the loaded functions work: a call queues a message.
  for (auto* view : {plain.get(), compiled.get()})
    EXPECT_NE(view->stringByEvaluatingJavaScriptFromString(
                      "ApiBridge.call('M', 'f', {x: 1}, function () {}); ApiBridge.fetchMessages()")
                  .find(R"({"clz":"M","method":"f","args":{"x":1,"callbackId":2}})"),
              std::string::npos);
}

// ---------------------------------------------------------------------------
// Direct calls

// The page records every call of rec.f: `this`, the number of arguments and
// each argument's full form (types, key order, own keys, prototypes, -0,
// string lengths).
constexpr const char* kRecorderPage = R"(<script>
function describe(v) {
  if (v === null) return 'null';
  if (typeof v === 'number') return v === 0 && 1 / v < 0 ? '-0' : String(v);
  if (typeof v === 'string') return 's' + v.length + JSON.stringify(v);
  if (typeof v !== 'object') return typeof v + ':' + String(v);
  var array = Array.isArray(v);
  var plain = Object.getPrototypeOf(v) === (array ? Array.prototype : Object.prototype);
  var names = Object.getOwnPropertyNames(v), parts = [];
  for (var i = 0; i < names.length; i++) parts.push(JSON.stringify(names[i]) + ':' + describe(v[names[i]]));
  return (array ? '[' : '{') + parts.join(',') + (plain ? '' : '!proto') + (array ? ']' : '}');
}
var rec = {
  seen: [],
  f: function () {
    var out = [this === rec ? 'this=rec' : 'this=other', arguments.length];
    for (var i = 0; i < arguments.length; i++) out.push(describe(arguments[i]));
    rec.seen.push(out.join(' '));
    return arguments.length === 1 && typeof arguments[0] === 'number' ? arguments[0] * 2 : undefined;
  },
  boom: function () { throw new TypeError('boom'); },
  self: function () { return this === rec; },
  size: function (id, value) {
    rec.seen.push('size ' + arguments.length + ' ' + describe(id) + ' ' + value.length + ' ' + value[value.length - 1]);
  }
};
var cb1 = 'the name cb1';
// Globals named as a call's parameters might be.
var a0 = {f: function () { rec.seen.push('a0.f ' + (this === a0) + ' ' + describe(arguments[0])); return 'a0'; }};
var a_0 = 'the name a_0';
</script>)";

struct CallCase {
  const char* name;
  const char* function;
  std::vector<std::string> arguments;
  bool direct;  // whether the engine calls without compiling
  // What the page must see, when the call's script form cannot show it (an
  // answer too large for the compiler): a script with the same effect.
  std::string reference = {};
};

void PrintTo(const CallCase& c, std::ostream* os) { *os << c.name; }

std::string nested(const char* open, const char* close, int depth) {
  std::string out;
  for (int i = 0; i < depth; ++i) out += open;
  out += "1";
  for (int i = 0; i < depth; ++i) out += close;
  return out;
}

// A JSON array of more distinct texts than the script compiler takes as
// constants, and a script that makes the same array.
constexpr int kTooManyConstants = 70000;
std::string largeAnswer() {
  std::string out = "[";
  for (int i = 0; i < kTooManyConstants; ++i) out += (i ? ",\"s" : "\"s") + std::to_string(i) + "\"";
  return out + "]";
}
std::string largeValueScript() {
  return "(function () { var a = []; for (var i = 0; i < " + std::to_string(kTooManyConstants) +
         "; i++) a.push('s' + i); return a; })()";
}

std::vector<CallCase> callCases() {
  const std::string large = largeAnswer();
  return {
      {"Answer", "rec.f", {"12", R"({"code":1,"msg":"ok","list":[1,2.5,true,null]})"}, true},
      {"NoArguments", "rec.f", {}, true},
      {"IdOnly", "rec.f", {"7"}, true},
      {"Integers", "rec.f", {"0", "-0", "-9", "123456789012345", "1234567890123456", "9007199254740993"}, true},
      {"LeadingZero", "rec.f", {"01"}, false},
      {"SignOnly", "rec.f", {"-"}, false},
      {"ProtoKey", "rec.f", {R"({"__proto__":{"x":1},"a":2})"}, true},
      {"EscapedSeparators", "rec.f", {R"("a\u2028b\u2029c")"}, true},
      {"RawSeparators", "rec.f", {"\"a\xE2\x80\xA8" "b\""}, false},
      {"BigNumbers", "rec.f", {"[12345678901234567890,9007199254740993,1e400,-0,5e-324,0.1,-1.5e-7]"}, true},
      {"TextForms", "rec.f", {R"(["\u0000","\ud800","\ud83d\ude00","x😀y","\/\"\\"])"}, true},
      {"AstralOutsideAString", "rec.f", {"[1,😀]"}, false},
      {"KeyOrderAndDuplicates", "rec.f", {R"({"b":1,"2":2,"1":3,"a":{"b":0},"b":4})"}, true},
      {"EmptyCollections", "rec.f", {"[]", "{}", "\"\""}, true},
      {"DeepButDecodable", "rec.f", {nested("[", "]", 900), nested("{\"a\":", "}", 900)}, true},
      {"DeeperThanTheJsonReader", "rec.f", {nested("[", "]", 1200)}, false},
      {"IdSplicedAsName", "rec.f", {"cb1", "{}"}, true},
      {"MissingId", "rec.f", {"(null)", "{}"}, true},
      {"QuotedId", "rec.f", {"'cb'", "{}"}, true},
      {"ReservedWordId", "rec.self", {"this"}, false},
      {"PathNamedLikeAParameter", "a0.f", {"1", "2"}, true},
      {"NamesLikeParameters", "rec.f", {"a0", "a_0", "3"}, true},
      {"LargeAnswer", "rec.size", {"7", large}, true, "rec.size(7, " + largeValueScript() + ")"},
      {"LargeAnswerToAName", "rec.size", {"cb1", large}, true, "rec.size(cb1, " + largeValueScript() + ")"},
      {"LargeAnswerWithoutId", "rec.size", {"(null)", large}, true, "rec.size((null), " + largeValueScript() + ")"},
      {"NotStrictJson", "rec.f", {"{a: 1, 'b': [1,,2]}"}, false},
      {"Expression", "rec.f", {"1 + 1"}, false},
      {"InvalidUtf8", "rec.f", {"\"\xff\""}, false},
      {"NotAPath", "(function () { return rec.f.apply(rec, arguments); })", {"1"}, false},
      {"EvalIsNotAPath", "eval", {"\"rec.seen.push('eval ran')\""}, false},
      {"ThisIsTheObjectOnThePath", "rec.self", {}, true},
      {"Throws", "rec.boom", {"1"}, true},
      {"MissingName", "nosuch.f", {"1"}, true},
      {"NotAFunction", "rec.seen", {"1"}, true},
  };
}

class DirectCalls : public ::testing::TestWithParam<CallCase> {};

TEST_P(DirectCalls, ThePageSeesWhatTheScriptFormShowsIt) {
  const CallCase& c = GetParam();
  auto plain = pageView(false, kRecorderPage);
  auto direct = pageView(true, kRecorderPage);
  auto uncompiled = pageView(false, kRecorderPage);  // compiled forms off: a call still reaches the page
  web::FunctionCall call{c.function, {}};
  for (const auto& a : c.arguments) call.arguments.emplace_back(a);

  web::Evaluation expected = plain->evaluateScript(c.reference.empty() ? call.script() : c.reference);
  Counters before = web::DuktapeEngine::counters();
  web::Evaluation got = direct->callFunction(call);
  Counters used = since(before);
  web::Evaluation gotUncompiled = uncompiled->callFunction(call);
  // The caller's texts given up: the engine may free them once the page holds
  // its copies, and a text its reader refuses goes to the script form all the
  // same.
  auto consuming = pageView(true, kRecorderPage);
  std::vector<std::string> storage = c.arguments;
  web::FunctionCall given{c.function, {}};
  given.arguments.assign(storage.begin(), storage.end());
  given.argumentStorage = &storage;
  web::Evaluation gotConsuming = consuming->callFunction(given);

  EXPECT_EQ(used.directCalls, c.direct ? 1u : 0u);
  EXPECT_EQ(used.callFallbacks, c.direct ? 0u : 1u);
  const char* seen = "rec.seen.join('\\n')";
  std::string expectedSeen = plain->stringByEvaluatingJavaScriptFromString(seen);
  if (!c.reference.empty()) {
    ASSERT_NE(expectedSeen, "");
  }
  for (auto [view, result] : {std::pair{direct.get(), &got}, std::pair{uncompiled.get(), &gotUncompiled},
                              std::pair{consuming.get(), &gotConsuming}}) {
    EXPECT_EQ(result->status, expected.status) << result->text << " / " << expected.text;
    if (expected.ok()) {
      EXPECT_EQ(result->text, expected.text);
    } else {
      // The same error (the direct form's trace has one frame more).
      EXPECT_EQ(result->text.substr(0, result->text.find('\n')), expected.text.substr(0, expected.text.find('\n')));
    }
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString(seen), expectedSeen);
  }
}

TEST(CompiledScripts, ALargeAnswersScriptFormDoesNotCompile) {
  // The reason the large-answer cases above have a reference of their own.
  auto view = pageView(true, kRecorderPage);
  auto failed = view->evaluateScript(web::FunctionCall{"rec.size", {"7", largeAnswer()}}.script());
  EXPECT_EQ(failed.status, web::Evaluation::Status::Failed);
  EXPECT_NE(failed.text.find("const limit"), std::string::npos) << failed.text.substr(0, 200);
}

INSTANTIATE_TEST_SUITE_P(Table, DirectCalls, ::testing::ValuesIn(callCases()),
                         [](const ::testing::TestParamInfo<CallCase>& info) { return std::string(info.param.name); });

TEST(CompiledScripts, DirectCallsKeepTheirFunctionAndRepeatWithoutCompiling) {
  auto view = pageView(true, kRecorderPage);
  web::FunctionCall call{"rec.f", {"21"}};
  EXPECT_EQ(view->callFunction(call).text, "42");
  Counters before = web::DuktapeEngine::counters();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(view->callFunction(call).text, "42");
  Counters used = since(before);
  EXPECT_EQ(used.compiles, 0u);
  EXPECT_EQ(used.directCalls, 3u);
  // A page that replaces the function is heard at the next call.
  view->stringByEvaluatingJavaScriptFromString("rec.f = function (x) { return x + 1; }");
  EXPECT_EQ(view->callFunction(call).text, "22");
}

}  // namespace
