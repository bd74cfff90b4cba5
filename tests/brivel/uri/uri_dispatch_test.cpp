/*
 * Tests HYUriDispatcher and HYUriRegister. The dispatcher keeps one register per scheme;
 * dispatching a text sends the parsed URI to the register whose scheme matches exactly, and that
 * register asks each action "accept:path:" and invokes the accepting ones with "invokeAction:",
 * reaching both by selector name. TestUriAction writes each call into a shared Journal so the
 * tests can compare the exact order, and its onInvoke hook changes registers in the middle of a
 * dispatch. TestUriRegister is a register of another class, reached only through "scheme" and
 * "dispatcher:". The tests cover order, nil host and path, texts that reach no register, changes
 * made during a dispatch, duplicates, replacing the default register, and the shared instance.
 */
#include <gtest/gtest.h>

#include <functional>

#include "brivel/uri/HYURI.h"
#include "brivel/uri/HYUriDispatcher.h"
#include "brivel/uri/HYUriRegister.h"

namespace {

// Every call an action receives, in order.
struct Journal {
  std::vector<std::string> events;
};

// A nil host or path shows as "nil", so the journal tells absent apart from empty.
std::string textForm(const rt::Id& obj) { return obj ? ns::describe(obj) : "nil"; }

// Prints the entries as key:value; in the order entries() yields them. Anything that is not a
// dictionary, including nil parameters when there is no query, shows as "nil".
std::string mapForm(const rt::Id& obj) {
  auto d = ns::as<ns::Dictionary>(obj);
  if (!d) return "nil";
  std::string s = "{";
  for (const auto& e : d->entries()) s += ns::describe(e.key) + ":" + ns::describe(e.value) + ";";
  return s + "}";
}

}  // namespace

// A URI action: accepts one host, records what it is asked and given, and
// may run a side effect while it is invoked.
class TestUriAction : public rt::Object {
  RT_CLASS(TestUriAction, rt::Object)
 public:
  TestUriAction() = default;
  // The journal is not owned; it belongs to the fixture and must outlive the action.
  TestUriAction(std::string name, std::string host, Journal* journal)
      : name(std::move(name)), host(std::move(host)), journal(journal) {}

  // The call is logged first, then accepted only when the host text equals host. An action with
  // host "" still declines a nil host (see EmptyHostAndPathReachActionsAsNil).
  bool accept(const rt::Id& h, const rt::Id& path) {
    journal->events.push_back(name + " accept " + textForm(h) + " " + textForm(path));
    return ns::textOf(h) == host;
  }
  // onInvoke runs after logging, so tests can change the registers while a dispatch is running.
  void invokeAction(const rt::Id& parameters) {
    journal->events.push_back(name + " invoke " + mapForm(parameters));
    if (onInvoke) onInvoke();
  }

  std::string name, host;
  Journal* journal = nullptr;
  std::function<void()> onInvoke;
};

// The selector names here must match the ones the register sends; otherwise the action is passed
// over like the plain string in ActionsThatDoNotAnswerByNameArePassedOver.
RT_DEFINE_CLASS(TestUriAction, [](rt::ClassBuilder<TestUriAction>& b) {
  b.method("accept:path:", &TestUriAction::accept).method("invokeAction:", &TestUriAction::invokeAction);
})

// A register of another class: answers "scheme" and "dispatcher:" by name.
class TestUriRegister : public rt::Object {
  RT_CLASS(TestUriRegister, rt::Object)
 public:
  // Answers nil while schemeText is unset, which addUriRegister refuses.
  rt::Ref<ns::String> scheme() const { return schemeText; }
  // Records the absolute text of each URI dispatched to it.
  void dispatcher(const rt::Ref<HYURI>& uri) { received.push_back(uri->URL()->absoluteString()); }

  rt::Ref<ns::String> schemeText;
  std::vector<std::string> received;
};

RT_DEFINE_CLASS(TestUriRegister, [](rt::ClassBuilder<TestUriRegister>& b) {
  b.method("scheme", &TestUriRegister::scheme).method("dispatcher:", &TestUriRegister::dispatcher);
})

namespace {

class UriDispatch : public ::testing::Test {
 protected:
  // Every action logs into this fixture's journal, and the default host "h" matches the test URIs.
  rt::Ref<TestUriAction> action(std::string name, std::string host = "h") {
    return std::make_shared<TestUriAction>(std::move(name), std::move(host), &journal);
  }

  Journal journal;
  // Each test gets its own dispatcher, separate from the shared instance.
  HYUriDispatcher dispatcher;
};

// The path escape %20 and the "+" in the query are both decoded to spaces. Each accepting action
// is invoked before the next action is asked.
TEST_F(UriDispatch, EveryActionIsAskedAndAcceptingOnesInvokedInOrder) {
  auto reg = dispatcher.addUriRegisterWithScheme("app");
  ASSERT_TRUE(reg->registerAction(action("A")));
  ASSERT_TRUE(reg->registerAction(action("B", "other")));
  ASSERT_TRUE(reg->registerAction(action("C")));

  dispatcher.dispatcher("app://h/p%20q?x=1&y=a+b");
  EXPECT_EQ(journal.events, (std::vector<std::string>{
                                "A accept h /p q", "A invoke {x:1;y:a b;}",  // invoked before the next is asked
                                "B accept h /p q",                           // asked, declines
                                "C accept h /p q", "C invoke {x:1;y:a b;}"}));

  journal.events.clear();
  dispatcher.dispatcher("app://h/p");
  EXPECT_EQ(journal.events, (std::vector<std::string>{"A accept h /p", "A invoke nil", "B accept h /p",
                                                      "C accept h /p", "C invoke nil"}));
}

TEST_F(UriDispatch, EmptyHostAndPathReachActionsAsNil) {
  dispatcher.addUriRegisterWithScheme("file")->registerAction(action("A", ""));
  dispatcher.dispatcher("file://");
  EXPECT_EQ(journal.events, (std::vector<std::string>{"A accept nil nil"}));
}

// In turn: an invalid text, an unknown scheme, no scheme, a scheme differing only in case, the
// empty text, and a scheme with "+". None reaches A.
TEST_F(UriDispatch, TextsThatReachNoRegisterDoNothing) {
  dispatcher.addUriRegisterWithScheme("app")->registerAction(action("A"));
  for (const char* text : {"app://h/a b", "other://h/p", "/h/p", "//h/p", "APP://h/p", "", "app+x://h/p"})
    dispatcher.dispatcher(text);
  EXPECT_TRUE(journal.events.empty());
}

// The string answers neither selector, so it is skipped, and dispatch still reaches A.
TEST_F(UriDispatch, ActionsThatDoNotAnswerByNameArePassedOver) {
  auto reg = dispatcher.addUriRegisterWithScheme("app");
  reg->registerAction(ns::str("not an action"));
  reg->registerAction(action("A"));
  dispatcher.dispatcher("app://h/");
  EXPECT_EQ(journal.events, (std::vector<std::string>{"A accept h /", "A invoke nil"}));
}

// The dispatch works over the actions as they were when it began. B, removed by A, is still asked
// and invoked, while L is first seen on the next dispatch. weakA expiring afterwards shows the
// dispatch held A only until it finished.
TEST_F(UriDispatch, UnregisteringDuringADispatchChangesOnlyTheNextOne) {
  auto reg = dispatcher.addUriRegisterWithScheme("app");
  auto a = action("A");
  auto b = action("B");
  auto late = action("L");
  reg->registerAction(a);
  reg->registerAction(b);
  // A drops itself and B and adds L while it runs; the only strong reference
  // to A is the register's, so the dispatch must keep it alive.
  std::weak_ptr<TestUriAction> weakA = a;
  // The lambda captures weakA rather than a; holding a would make A own itself through onInvoke.
  a->onInvoke = [reg, weakA, b, late] {
    EXPECT_TRUE(reg->unregisterAction(weakA.lock()));
    EXPECT_TRUE(reg->unregisterAction(b));
    EXPECT_TRUE(reg->registerAction(late));
  };
  // From here on, the register holds the only strong reference to A.
  a.reset();

  dispatcher.dispatcher("app://h/1");
  EXPECT_EQ(journal.events,
            (std::vector<std::string>{"A accept h /1", "A invoke nil", "B accept h /1", "B invoke nil"}));
  EXPECT_TRUE(weakA.expired());

  journal.events.clear();
  dispatcher.dispatcher("app://h/2");
  EXPECT_EQ(journal.events, (std::vector<std::string>{"L accept h /2", "L invoke nil"}));
}

// markDefaultRegister replaces the "app" register while it runs, but the running dispatch still
// reaches B. The old register is freed once that dispatch ends.
TEST_F(UriDispatch, ReplacingTheRunningRegisterLetsItsDispatchFinish) {
  std::weak_ptr<HYUriRegister> running = dispatcher.addUriRegisterWithScheme("app");
  auto a = action("A");
  a->onInvoke = [this] { dispatcher.markDefaultRegister("app"); };  // drops the register that runs
  running.lock()->registerAction(a);
  running.lock()->registerAction(action("B"));
  dispatcher.dispatcher("app://h/");
  EXPECT_EQ(journal.events, (std::vector<std::string>{"A accept h /", "A invoke nil", "B accept h /", "B invoke nil"}));
  EXPECT_TRUE(running.expired());
}

// Registering the same action twice fails the second time. Null is refused, and unregistering an
// unknown action answers false.
TEST_F(UriDispatch, RegisterKeepsEachActionOnce) {
  HYUriRegister reg("app");
  auto a = action("A");
  EXPECT_TRUE(reg.registerAction(a));
  EXPECT_FALSE(reg.registerAction(a));
  EXPECT_TRUE(reg.containsAction(a));
  EXPECT_FALSE(reg.registerAction(nullptr));
  EXPECT_FALSE(reg.containsAction(nullptr));
  EXPECT_FALSE(reg.unregisterAction(action("never")));
  EXPECT_FALSE(reg.unregisterAction(nullptr));
  EXPECT_TRUE(reg.unregisterAction(a));
  EXPECT_FALSE(reg.containsAction(a));
  EXPECT_EQ(reg.scheme(), "app");
}

// Every call here goes by selector name, and the bool results come back wrapped in rt::Value.
TEST_F(UriDispatch, RegisterAnswersItsProtocolByName) {
  auto reg = std::make_shared<HYUriRegister>("app");
  EXPECT_TRUE(reg->getClass().conformsToProtocol(kHYUriRegisterDelegate));
  auto a = action("A");
  EXPECT_TRUE(rt::ValueTraits<bool>::fromValue(rt::send(reg, "registerAction:", {rt::Value(rt::Id(a))})));
  EXPECT_EQ(ns::textOf(std::get<rt::Id>(rt::send(reg, "scheme"))), "app");
  rt::send(reg, "dispatcher:", {rt::Value(rt::Id(HYURI::parse("app://h/x")))});
  EXPECT_EQ(journal.events, (std::vector<std::string>{"A accept h /x", "A invoke nil"}));
  EXPECT_TRUE(rt::ValueTraits<bool>::fromValue(rt::send(reg, "unregisterAction:", {rt::Value(rt::Id(a))})));
}

// Two separately made "x" strings count as the same action, so matching uses the actions' equality
// rather than identity.
TEST_F(UriDispatch, ActionsAreComparedByTheirOwnEquality) {
  HYUriRegister reg("app");
  EXPECT_TRUE(reg.registerAction(ns::str("x")));
  EXPECT_FALSE(reg.registerAction(ns::str("x")));  // an equal text is already held
  EXPECT_TRUE(reg.unregisterAction(ns::str("x")));
}

// Marking makes a fresh, empty register that replaces the old one, so A is no longer reached. The
// empty scheme and nullopt answer nil and leave the default unchanged.
TEST_F(UriDispatch, MarkingTheDefaultReplacesItsRegister) {
  EXPECT_FALSE(dispatcher.defaultUriRegister());
  auto old = dispatcher.addUriRegisterWithScheme("app");
  old->registerAction(action("A"));
  auto fresh = dispatcher.markDefaultRegister("app");
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh, old);
  EXPECT_EQ(dispatcher.defaultUriRegister(), fresh);
  EXPECT_EQ(dispatcher.getUriRegister("app"), fresh);
  dispatcher.dispatcher("app://h/");
  EXPECT_TRUE(journal.events.empty());

  EXPECT_FALSE(dispatcher.markDefaultRegister(""));
  EXPECT_FALSE(dispatcher.markDefaultRegister(std::nullopt));
  EXPECT_EQ(dispatcher.defaultUriRegister(), fresh);
}

// Lookups are exact and case-sensitive. The empty scheme and nullopt never match and can never be
// added.
TEST_F(UriDispatch, SchemesAreLookedUpExactly) {
  auto reg = dispatcher.addUriRegisterWithScheme("app");
  EXPECT_EQ(dispatcher.getUriRegister("app"), reg);
  EXPECT_FALSE(dispatcher.getUriRegister("APP"));
  EXPECT_FALSE(dispatcher.getUriRegister(""));
  EXPECT_FALSE(dispatcher.getUriRegister(std::nullopt));
  EXPECT_FALSE(dispatcher.addUriRegisterWithScheme(""));
  EXPECT_FALSE(dispatcher.addUriRegisterWithScheme(std::nullopt));
}

// Any object answering "scheme" with non-empty text is accepted. The foreign register then
// receives dispatches through its "dispatcher:" method.
TEST_F(UriDispatch, AddingARegisterNeedsANonEmptyScheme) {
  EXPECT_FALSE(dispatcher.addUriRegister(nullptr));
  EXPECT_FALSE(dispatcher.addUriRegister(ns::str("app")));  // answers no "scheme"
  EXPECT_FALSE(dispatcher.addUriRegister(std::make_shared<HYUriRegister>("")));
  EXPECT_FALSE(dispatcher.addUriRegister(std::make_shared<TestUriRegister>()));  // scheme nil

  auto own = std::make_shared<HYUriRegister>("app");
  EXPECT_TRUE(dispatcher.addUriRegister(own));
  EXPECT_EQ(dispatcher.getUriRegister("app"), own);

  auto foreign = std::make_shared<TestUriRegister>();
  foreign->schemeText = ns::str("ext");
  EXPECT_TRUE(dispatcher.addUriRegister(foreign));
  dispatcher.dispatcher("ext://h/p?q=1");
  EXPECT_EQ(foreign->received, std::vector<std::string>{"ext://h/p?q=1"});
}

// Every call answers the same shared instance, and the Shared forms act on it. Its registers
// persist for the rest of the program, so the schemes here are kept apart from the other tests.
TEST(UriDispatchShared, ClassFormsUseTheSharedInstance) {
  EXPECT_EQ(HYUriDispatcher::sharedInstance(), HYUriDispatcher::sharedInstance());
  Journal journal;
  auto reg = HYUriDispatcher::Shared::addUriRegisterWithScheme("sharedtest");
  EXPECT_EQ(HYUriDispatcher::Shared::getUriRegister("sharedtest"), reg);
  reg->registerAction(std::make_shared<TestUriAction>("S", "h", &journal));
  HYUriDispatcher::Shared::dispatcher("sharedtest://h/x?k=v");
  EXPECT_EQ(journal.events, (std::vector<std::string>{"S accept h /x", "S invoke {k:v;}"}));
  auto marked = HYUriDispatcher::Shared::markDefaultRegister("sharedtest");
  EXPECT_EQ(HYUriDispatcher::Shared::defaultUriRegister(), marked);
  EXPECT_TRUE(HYUriDispatcher::Shared::addUriRegister(std::make_shared<HYUriRegister>("sharedtest2")));
}

}  // namespace
