// Dynamic invocation: arguments read by declared type, refusals of short or
// ill-typed lists, boxed results and the object-list form.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brivel/bridge/NSObject+Selector.h"
#include "brivel/log/HYLogger.h"
#include "platform/foundation/kvc.h"
#include "platform/foundation/value.h"
#include "tests/support/log_capture.h"

namespace {

// Records every call it receives.
class Receiver : public rt::Object {
  RT_CLASS(Receiver, rt::Object)
 public:
  // Names of the handlers this instance ran, in call order; the tests clear it before a call and
  // compare it with what they expect.
  std::vector<std::string> calls;
  // Arguments as the last handler received them; each call overwrites the whole list.
  rt::ValueList seen;
  // A function-local static, so the class-level handler, which has no instance, has somewhere to
  // record. It outlives a single test, which is why SetUp clears it.
  static std::vector<std::string>& classCalls() {
    static std::vector<std::string> calls;
    return calls;
  }
};

}  // namespace

// Each lambda's parameter list is what the tests treat as the operation's declared argument types,
// and its return type as the declared result.
RT_DEFINE_CLASS(Receiver, [](rt::ClassBuilder<Receiver>& b) {
  b.method("webView:identifierForInitialRequest:", [](Receiver& r, const rt::Id& a, const rt::Id& c) {
    r.calls.push_back("identifier");
    r.seen = {a, c};
  });
  // The int arguments are stored widened to int64_t, so `seen` compares equal to the int64_t
  // values the cases pass in.
  b.method("webView:didReceiveResourceNumber:totalResources:", [](Receiver& r, const rt::Id& w, int n, int total) {
    r.calls.push_back("progress");
    r.seen = {w, int64_t{n}, int64_t{total}};
  });
  // Stored as a double, so a float argument of 1.5 compares equal to the double 1.5 in the case
  // table.
  b.method("takeFloat:", [](Receiver& r, float f) {
    r.calls.push_back("float");
    r.seen = {static_cast<double>(f)};
  });
  b.method("takeRect:", [](Receiver& r, rt::Rect rect) {
    r.calls.push_back("rect");
    r.seen = {rect};
  });
  // Only the low 32 bits of the count reach the handler. For example, 0x100000009 arrives as 9.
  // The bool parameter is the type whose absence from the "Punting..." output one test checks.
  b.method("takeFlag:count:", [](Receiver& r, bool flag, rt::Long32 n) {
    r.calls.push_back("flag");
    r.seen = {flag, int64_t{n.value}};
  });
  b.method("reset", [](Receiver& r) { r.calls.push_back("reset"); });
  b.method("count", [](Receiver& r) { return static_cast<int>(r.calls.size()); });
  // Returns a structure, which the object form hands back boxed in an ns::ValueBox.
  b.method("bounds", [](Receiver&) { return rt::Rect{{0, 0}, {320, 480}}; });
  b.method("name", [](Receiver&) -> rt::Id { return ns::str("receiver"); });
  b.method("join:with:", [](Receiver& r, const rt::Id& a, const rt::Id& c) -> rt::Id {
    r.calls.push_back("join");
    return ns::str(ns::describe(a) + "+" + ns::describe(c));
  });
  // Returns -1.0 when the argument is no ns::Number. Otherwise it halves it: 3 gives 1.5 and 5
  // gives 2.5.
  b.method("ratio:", [](Receiver& r, const rt::Id& a) {
    r.calls.push_back("ratio");
    return ns::as<ns::Number>(a) ? ns::as<ns::Number>(a)->doubleValue() / 2 : -1.0;
  });
  // Integer division: 9 gives 4, and the result is boxed with the type 'i'.
  b.method("half:", [](Receiver& r, int n) {
    r.calls.push_back("half");
    return n / 2;
  });
  // Declared with an explicit encoding: void return, self, selector and one untyped pointer
  // argument. The bridge does not read `^v` by type, so it passes the given value through
  // unchanged. The handler copies whatever arrived into `seen`.
  b.rawMethod("opaque:", "v@:^v", [](const rt::Id& self, std::span<const rt::Value> args) -> rt::Value {
    auto& r = static_cast<Receiver&>(*self);
    r.calls.push_back("opaque");
    r.seen.assign(args.begin(), args.end());
    return {};
  });
  // Registered on the class rather than on instances, so it records into the static list, not into
  // any receiver.
  b.classMethod("open:argList:", [](const rt::Id& webView, const rt::Id& argList) {
    Receiver::classCalls().push_back("open " + ns::describe(webView) + " " + ns::describe(argList));
  });
})

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

struct SelectorTest : ::testing::Test {
  // Value classes are registered before each test, and the static class-level record is emptied
  // because it persists across tests.
  void SetUp() override {
    ns::registerValueClasses();
    Receiver::classCalls().clear();
  }

  // A fresh instance per test. `receiver` below must stay declared after `target`, because members
  // are initialised in declaration order.
  rt::Id target = Receiver::classObject().createInstance();
  Receiver& receiver = *rt::cast<Receiver>(target);
  rt::Id webView = ns::str("webView");
  // Captures the logger's lines, so each test can check what was refused.
  LogCapture log;
};

TEST_F(SelectorTest, ArgumentsArriveByTheirDeclaredTypes) {
  rt::Id request = ns::str("request");
  struct Case {
    const char* sel;
    rt::ValueList args;
    const char* call;
    rt::ValueList seen;
  };
  // Arguments beyond those the operation declares are ignored, including a trailing nil. `seen`
  // holds only the declared ones.
  const Case cases[] = {
      {"webView:identifierForInitialRequest:",
       {webView, request, rt::Id{}},  // the trailing nil is not read
       "identifier",
       {webView, request}},
      {"webView:didReceiveResourceNumber:totalResources:",
       {webView, int64_t{3}, int64_t{10}, rt::Id{}},
       "progress",
       {webView, int64_t{3}, int64_t{10}}},
      {"takeFloat:", {1.5}, "float", {1.5}},
      {"takeRect:", {rt::Rect{{1, 2}, {3, 4}}}, "rect", {rt::Rect{{1, 2}, {3, 4}}}},
      {"takeFlag:count:", {true, int64_t{0x100000009}}, "flag", {true, int64_t{9}}},
  };
  // Clearing before each case makes ElementsAre check that exactly one handler ran for this
  // operation.
  for (const auto& c : cases) {
    receiver.calls.clear();
    // Every handler here returns void, so the object form yields nil.
    EXPECT_EQ(Selector::performSelectorSafetyWithArgs(target, c.sel, c.args), nullptr) << c.sel;
    EXPECT_THAT(receiver.calls, ElementsAre(c.call)) << c.sel;
    EXPECT_EQ(receiver.seen, c.seen) << c.sel;
  }
  // Well-typed calls log nothing.
  EXPECT_THAT(log.text(), IsEmpty());
}

// An unknown operation, or a nil target, makes every entry point answer nil, false or nullopt
// without calling anything.
TEST_F(SelectorTest, AnOperationTheReceiverLacksGivesNilWithoutACall) {
  EXPECT_EQ(Selector::performSelectorSafetyWithArgs(target, "missing:", {webView}), nullptr);
  EXPECT_EQ(Selector::performSelectorWithArgs(target, "missing:", {webView}), nullptr);
  EXPECT_EQ(Selector::performSelectorSafetyWithArgs(nullptr, "reset"), nullptr);
  rt::Value out = int64_t{7};
  // A failed perform leaves the result location untouched, so 7 is still there afterwards.
  EXPECT_FALSE(Selector::performSelector(target, "missing:", &out, {webView}));
  EXPECT_EQ(out, rt::Value(int64_t{7}));
  EXPECT_EQ(Selector::invocationWithSelector(target, "missing:", {webView}), nullptr);
  EXPECT_EQ(Selector::returnTypeForSelector(target, "missing:"), std::nullopt);
  EXPECT_EQ(Selector::performSelectorWithArgs(target, "missing:", webView, {}), nullptr);
  EXPECT_THAT(receiver.calls, IsEmpty());
}

// A list shorter than the declaration, or a value of the wrong kind, is logged and not performed.
// Argument positions in the message count from 1, and types are shown in their encoded form.
TEST_F(SelectorTest, AShortOrIllTypedListIsRefusedWithALogLine) {
  struct Case {
    const char* sel;
    rt::ValueList args;
    const char* log;
  };
  const Case cases[] = {
      {"webView:didReceiveResourceNumber:totalResources:", {webView, int64_t{3}},
       "webView:didReceiveResourceNumber:totalResources: declares 3 arguments but 2 were given; not performed"},
      {"takeRect:", {}, "takeRect: declares 1 arguments but 0 were given"},
      {"takeRect:", {rt::Point{1, 2}}, "argument 1 of takeRect: does not fit its type {CGRect={CGPoint=dd}{CGSize=dd}}"},
      {"takeFloat:", {webView}, "argument 1 of takeFloat: does not fit its type f"},
      {"webView:identifierForInitialRequest:", {webView, int64_t{1}},
       "argument 2 of webView:identifierForInitialRequest: does not fit its type @"},
  };
  // The log is cleared per case so the substring match belongs to this case. Both entry points are
  // tried on each case.
  for (const auto& c : cases) {
    log.clear();
    EXPECT_EQ(Selector::performSelectorSafetyWithArgs(target, c.sel, c.args), nullptr) << c.sel;
    EXPECT_FALSE(Selector::performSelector(target, c.sel, nullptr, c.args)) << c.sel;
    EXPECT_THAT(log.text(), HasSubstr(c.log)) << c.sel;
  }
  // No refused case reached a handler.
  EXPECT_THAT(receiver.calls, IsEmpty());
}

TEST_F(SelectorTest, ObjectFormsBoxScalarAndStructureResults) {
  // 9 halved by integer division is 4, boxed as an ns::Number whose type is 'i'.
  auto n = ns::as<ns::Number>(Selector::performSelectorWithArgs(target, "half:", {int64_t{9}}));
  ASSERT_TRUE(n);
  EXPECT_EQ(n->objCType(), 'i');
  EXPECT_EQ(n->longLongValue(), 4);
  auto r = ns::as<ns::Number>(Selector::performSelectorSafetyWithArgs(target, "ratio:", {ns::num(3)}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->doubleValue(), 1.5);
  auto box = ns::as<ns::ValueBox>(Selector::performSelectorWithArgs(target, "bounds"));
  ASSERT_TRUE(box);
  EXPECT_EQ(box->value(), rt::Value(rt::Rect{{0, 0}, {320, 480}}));
  // An object result comes back as it is, not boxed.
  EXPECT_EQ(ns::textOf(Selector::performSelectorWithArgs(target, "name")), "receiver");
  EXPECT_EQ(Selector::performSelectorWithArgs(target, "reset"), nullptr);
}

TEST_F(SelectorTest, ResultsGoIntoAValueOrNowhere) {
  rt::Value out;
  // With a location given, a structure result is stored there as an rt::Value.
  EXPECT_TRUE(Selector::performSelector(target, "bounds", &out));
  EXPECT_EQ(out, rt::Value(rt::Rect{{0, 0}, {320, 480}}));
  // A null location: performed all the same.
  EXPECT_TRUE(Selector::performSelector(target, "reset", nullptr));
  EXPECT_TRUE(Selector::performSelector(target, "half:", nullptr, {int64_t{4}}));
  EXPECT_THAT(receiver.calls, ElementsAre("reset", "half"));
  // An operation that returns nothing leaves the location as it was.
  out = int64_t{5};
  // A void operation still reports success but does not overwrite the 5 already in `out`.
  EXPECT_TRUE(Selector::performSelector(target, "reset", &out));
  EXPECT_EQ(out, rt::Value(int64_t{5}));
  // The return type is given as an encoding string: "i" for int and "v" for void.
  EXPECT_EQ(Selector::returnTypeForSelector(target, "half:"), "i");
  EXPECT_EQ(Selector::returnTypeForSelector(target, "reset"), "v");
}

TEST_F(SelectorTest, InvocationHoldsTargetOperationAndDeclaredArguments) {
  // Four values are given for three declared arguments. Indices 0 and 1 are taken by target and
  // operation, so the arguments sit at 2 to 4: index 2 holds webView and index 4 holds 2. The
  // extra 99 is not kept, so index 5 throws.
  auto inv = Selector::invocationWithSelector(target, "webView:didReceiveResourceNumber:totalResources:",
                                              {webView, int64_t{1}, int64_t{2}, int64_t{99}});
  ASSERT_TRUE(inv);
  EXPECT_EQ(inv->target(), target);
  EXPECT_EQ(inv->selector(), "webView:didReceiveResourceNumber:totalResources:");
  EXPECT_EQ(inv->getArgument(2), rt::Value(webView));
  EXPECT_EQ(inv->getArgument(4), rt::Value(int64_t{2}));
  EXPECT_THROW(inv->getArgument(5), rt::Exception);
  EXPECT_THAT(receiver.calls, IsEmpty());  // built, not performed
}

TEST_F(SelectorTest, UnknownTypesArePuntedAndTakenAsGiven) {
  // Punting is written to stderr, not to the captured log, so stderr is captured here.
  testing::internal::CaptureStderr();
  Selector::performSelectorSafetyWithArgs(target, "opaque:", {int64_t{0x1234}});
  Selector::performSelectorSafetyWithArgs(target, "takeFlag:count:", {false, int64_t{1}});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("Punting... ^v"));
  EXPECT_THAT(err, ::testing::Not(HasSubstr("Punting... B")));
  EXPECT_THAT(receiver.calls, ElementsAre("opaque", "flag"));
  // `seen` reflects only the last call: the bool and the 32-bit count, both as given.
  EXPECT_EQ(receiver.seen, (rt::ValueList{false, int64_t{1}}));
}

TEST_F(SelectorTest, ClassLevelHandlersByName) {
  // The class object, which dispatches class-level handlers.
  rt::Id cls = Receiver::classObject().self();
  rt::Id args = ns::str("args");
  Selector::performSelectorSafetyWithArgs(cls, "open:argList:", {webView, args});
  EXPECT_THAT(Receiver::classCalls(), ElementsAre("open webView args"));
  // An instance operation is not found on the class object, so it gives nil and no instance
  // records a call.
  EXPECT_EQ(Selector::performSelectorSafetyWithArgs(cls, "reset"), nullptr);
  EXPECT_THAT(receiver.calls, IsEmpty());
}

TEST_F(SelectorTest, ObjectListFormStopsAtNilAndChecksTheCount) {
  // The first object comes separately and the list is read up to its first nil. Here "c" is never
  // read, so the result is "a+b".
  auto joined = Selector::performSelectorWithArgs(target, "join:with:", ns::str("a"), {ns::str("b"), nullptr, ns::str("c")});
  EXPECT_EQ(ns::textOf(joined), "a+b");
  // A nil first object sets no argument at all.
  joined = Selector::performSelectorWithArgs_withObjectFormat_arguments(target, "join:with:", nullptr, {ns::str("b")});
  EXPECT_EQ(ns::textOf(joined), "(null)+(null)");
  EXPECT_EQ(Selector::performSelectorWithArgs(target, "reset", nullptr, {}), nullptr);
  EXPECT_THAT(receiver.calls, ElementsAre("join", "join", "reset"));
  // A scalar result is boxed.
  EXPECT_EQ(ns::describe(Selector::performSelectorWithArgs(target, "ratio:", ns::num(5), {})), "2.5");

  receiver.calls.clear();
  try {
    // Three objects for two declared arguments raise a range exception instead of performing.
    Selector::performSelectorWithArgs(target, "join:with:", ns::str("a"), {ns::str("b"), ns::str("c")});
    ADD_FAILURE() << "no exception";
  } catch (const rt::Exception& e) {
    EXPECT_EQ(e.name(), rt::kRangeException);
  }
  // One object given to an operation that declares no arguments also throws.
  EXPECT_THROW(Selector::performSelectorWithArgs(target, "reset", ns::str("a"), {}), rt::Exception);
  EXPECT_THAT(receiver.calls, IsEmpty());

  // An object for a scalar argument is refused, not performed.
  EXPECT_EQ(Selector::performSelectorWithArgs(target, "half:", ns::num(4), {}), nullptr);
  EXPECT_THAT(log.text(), HasSubstr("an object given to half: does not fit its declared type"));
  EXPECT_THAT(receiver.calls, IsEmpty());
}

}  // namespace
