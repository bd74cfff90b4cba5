// The bridge registry: name -> class and name -> object maps, and the method
// tables that registration loads on the global high-priority queue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brivel/bridge/HYClass.h"
#include "brivel/bridge/HYClassParser.h"
#include "brivel/bridge/HYJSObject.h"
#include "brivel/bridge/HYRegister.h"
#include "brivel/xhr/HYXMLHttpRequestDispatcher.h"
#include "platform/foundation/value.h"

namespace {

// A bridge module: class-level handlers, plus an instance operation sharing a
// handler's name and one without arguments.
class RegTestModule : public rt::Object {
  RT_CLASS(RegTestModule, rt::Object)
 public:
  int calls = 0;
};

// Defines one operation of its own; everything of RegTestModule is inherited.
class RegTestChild : public RegTestModule {
  RT_CLASS(RegTestChild, RegTestModule)
};

class RegTestEmpty : public rt::Object {
  RT_CLASS(RegTestEmpty, rt::Object)
};

// Registered by its own JS name; a name of nullopt cannot be registered.
class RegTestNamed : public HYJSObject {
  RT_CLASS(RegTestNamed, HYJSObject)
 public:
  RegTestNamed() = default;
  explicit RegTestNamed(std::optional<std::string> name) : name_(std::move(name)) {}
  std::optional<std::string> getJSObjectName() const override { return name_; }

 private:
  std::optional<std::string> name_ = "named";
};

// Adopts the protocol by name only, without deriving from HYJSObject.
class RegTestByName : public rt::Object {
  RT_CLASS(RegTestByName, rt::Object)
};

}  // namespace

RT_DEFINE_CLASS(RegTestModule, [](rt::ClassBuilder<RegTestModule>& b) {
  b.classMethod("open:argList:", [](rt::Id, rt::Ref<HYArgList>) {});
  b.classMethod("close:argList:", [](rt::Id, rt::Ref<HYArgList>) {});
  b.method("open:argList:", [](RegTestModule&, rt::Id, rt::Ref<HYArgList>) {});
  b.method("plain", [](RegTestModule&) {});
  b.method("echo:", [](RegTestModule& self, rt::Id value) -> rt::Id {
    ++self.calls;
    return value;
  });
})
RT_DEFINE_CLASS(RegTestChild, [](rt::ClassBuilder<RegTestChild>& b) {
  b.classMethod("child:argList:", [](rt::Id, rt::Ref<HYArgList>) {});
})
RT_DEFINE_CLASS_PLAIN(RegTestEmpty)
RT_DEFINE_CLASS_PLAIN(RegTestNamed)
RT_DEFINE_CLASS(RegTestByName, [](rt::ClassBuilder<RegTestByName>& b) {
  b.method("getJSObjectName", [](RegTestByName&) -> rt::Ref<ns::String> { return ns::str("byName"); });
})

namespace {

struct Entry {
  std::string sel;
  int32_t modifier;
  bool operator==(const Entry&) const = default;
};

std::vector<Entry> entriesOf(const HYClass& cls, std::string_view jsName) {
  std::vector<Entry> out;
  auto list = cls.getMethods(jsName);
  if (!list) return out;
  for (const auto& m : *list) out.push_back({m->getNavMethod(), m->modifier()->getModifiers()});
  return out;
}


TEST(HYRegisterTest, LastRegistrationOfANameWinsAndLeavesTheObjectInPlace) {
  HYRegister reg;
  auto named = std::make_shared<RegTestNamed>("mod");
  ASSERT_TRUE(reg.registObject_(named));
  auto first = reg.getClass_("mod");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->getNavClass(), &RegTestNamed::classObject());

  auto second = reg.registClass_(&RegTestModule::classObject(), "mod");
  ASSERT_TRUE(second);
  EXPECT_EQ(reg.getClass_("mod"), second);
  EXPECT_EQ(second->getNavClass(), &RegTestModule::classObject());
  EXPECT_EQ(second->getJSClz(), "mod");
  EXPECT_EQ(reg.getJSObject_("mod"), named);

  // registClass: makes and stores a new description of the given one.
  auto copy = reg.registClass_(HYClass::newClass(&RegTestEmpty::classObject(), "other"));
  ASSERT_TRUE(copy);
  EXPECT_EQ(reg.getClass_("other"), copy);
  EXPECT_EQ(copy->getNavClass(), &RegTestEmpty::classObject());
}

TEST(HYRegisterTest, MissingArgumentsChangeNothing) {
  HYRegister reg;
  reg.registClass_(&RegTestModule::classObject(), "kept");
  auto kept = reg.getClass_("kept");

  EXPECT_FALSE(reg.registClass_(nullptr, "kept"));
  EXPECT_FALSE(reg.registClass_(&RegTestEmpty::classObject(), std::nullopt));
  EXPECT_FALSE(reg.registClass_(rt::Ref<HYClass>()));
  EXPECT_FALSE(reg.registObject_(nullptr));
  EXPECT_FALSE(reg.registObject_(std::make_shared<RegTestNamed>(std::nullopt)));
  // An object with no name of any kind.
  EXPECT_FALSE(reg.registObject_(std::make_shared<RegTestEmpty>()));
  EXPECT_FALSE(reg.removeObject_(nullptr));
  EXPECT_FALSE(reg.removeObject_(std::make_shared<RegTestNamed>(std::nullopt)));
  EXPECT_FALSE(reg.removeClass_(std::nullopt));
  EXPECT_FALSE(reg.getClass_(std::nullopt));
  EXPECT_FALSE(reg.getJSObject_(std::nullopt));

  EXPECT_EQ(reg.getClass_("kept"), kept);
  EXPECT_FALSE(reg.getJSObject_("kept"));
}

TEST(HYRegisterTest, ObjectsRegisterUnderTheirOwnName) {
  HYRegister reg;
  struct Case {
    rt::Id object;
    std::string name;
    rt::Class* cls;
  };
  const std::vector<Case> cases = {
      {std::make_shared<HYJSObject>(), "not implementation", &HYJSObject::classObject()},
      {std::make_shared<HYXMLHttpRequestDispatcher>(), "XMLHttpRequest", &HYXMLHttpRequestDispatcher::classObject()},
      {std::make_shared<RegTestNamed>("x"), "x", &RegTestNamed::classObject()},
      {std::make_shared<RegTestByName>(), "byName", &RegTestByName::classObject()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto entry = reg.registObject_(c.object);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->getJSClz(), c.name);
    EXPECT_EQ(entry->getNavClass(), c.cls);
    EXPECT_EQ(reg.getClass_(c.name), entry);
    EXPECT_EQ(reg.getJSObject_(c.name), c.object);
  }
}

TEST(HYRegisterTest, RemovingAnObjectRemovesTheClassEntryOfItsName) {
  HYRegister reg;
  auto object = std::make_shared<RegTestNamed>("xhr");
  reg.registObject_(object);
  // A class registered separately under the same name goes as well.
  auto separate = reg.registClass_(&RegTestModule::classObject(), "xhr");
  EXPECT_EQ(reg.removeObject_(object), separate);
  EXPECT_FALSE(reg.getClass_("xhr"));
  EXPECT_FALSE(reg.getJSObject_("xhr"));
  // Nothing left to remove.
  EXPECT_FALSE(reg.removeObject_(object));
}

TEST(HYRegisterTest, RemovingAClassLeavesTheObject) {
  HYRegister reg;
  auto object = std::make_shared<RegTestNamed>("xhr");
  auto entry = reg.registObject_(object);
  EXPECT_EQ(reg.removeClass_("xhr"), entry);
  EXPECT_FALSE(reg.getClass_("xhr"));
  EXPECT_EQ(reg.getJSObject_("xhr"), object);
  EXPECT_FALSE(reg.removeClass_("xhr"));
  EXPECT_FALSE(reg.removeClass_("never registered"));
}

TEST(HYRegisterTest, ClassLevelFormsUseTheSharedRegistry) {
  auto shared = HYRegister::sharedInstance();
  EXPECT_EQ(shared, HYRegister::sharedInstance());
  auto entry = HYRegister::registClass(&RegTestModule::classObject(), "RegTestShared");
  EXPECT_EQ(shared->getClass_("RegTestShared"), entry);
  EXPECT_EQ(HYRegister::getClass("RegTestShared"), entry);
  EXPECT_EQ(HYRegister::removeClass("RegTestShared"), entry);
  EXPECT_FALSE(HYRegister::getClass("RegTestShared"));

  auto object = std::make_shared<RegTestNamed>("RegTestSharedObject");
  EXPECT_TRUE(HYRegister::registObject(object));
  EXPECT_EQ(HYRegister::getJSObject("RegTestSharedObject"), object);
  EXPECT_TRUE(HYRegister::removeObject(object));
  EXPECT_FALSE(HYRegister::getJSObject("RegTestSharedObject"));
}

TEST(HYRegisterTest, InitializeRegistersTheContainersObjectsFoundByName) {
  // Nothing here has used the bridge classes: they are found by name.
  HYRegister reg;
  reg.initializeJSObject();
  ASSERT_TRUE(reg.getClass_("jsBridgeClient"));
  EXPECT_EQ(reg.getClass_("jsBridgeClient")->getNavClass()->name(), "HYApiBridgeManager");
  ASSERT_TRUE(reg.getClass_("ApiBridge"));
  EXPECT_EQ(reg.getClass_("ApiBridge")->getNavClass()->name(), "HYApiBridge");

  auto xhr = reg.getClass_("XMLHttpRequest");
  ASSERT_TRUE(xhr);
  EXPECT_EQ(xhr->getNavClass(), &HYXMLHttpRequestDispatcher::classObject());
  auto object = reg.getJSObject_("XMLHttpRequest");
  ASSERT_TRUE(object);
  EXPECT_TRUE(object->isMemberOfClass(HYXMLHttpRequestDispatcher::classObject()));
  // The page's calls reach the dispatcher object, not its class.
  EXPECT_TRUE(rt::respondsTo(object, "open:argList:"));
  EXPECT_FALSE(rt::respondsTo(xhr->getNavClass()->self(), "open:argList:"));
}

// ---------------------------------------------------------------------------
// Method tables

// What handlerFor answers, as "<target kind> <operation>" ("-" for none).
std::string handlerText(HYRegister& reg, std::string_view name, std::string_view method) {
  HYRegister::Handler h = reg.handlerFor_(name, method);
  if (!h.entry) return "no entry";
  if (!h.operation) return "-";
  return std::string(h.target && h.target->isClassObject() ? "class " : "object ") + h.operation->name();
}

TEST(HYRegisterTest, HandlersAreTheExactArgListOperationsClassLevelFirst) {
  HYRegister reg;
  reg.registClass_(&RegTestChild::classObject(), "child");
  auto named = std::make_shared<RegTestNamed>("mod");
  reg.registObject_(named);
  struct Case {
    const char* name;
    const char* method;
    const char* handler;
  };
  const Case cases[] = {
      {"child", "child", "class child:argList:"},
      {"child", "open", "class open:argList:"},  // inherited
      {"child", "close", "class close:argList:"},
      {"child", "echo", "-"},   // no "echo:argList:", whatever its JS name groups
      {"child", "plain", "-"},
      {"child", "open:argList", "-"},
      {"child", "", "-"},
      {"nobody", "open", "no entry"},
      // The object answers only what its class does not.
      {"mod", "getJSObjectName", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "." + c.method);
    EXPECT_EQ(handlerText(reg, c.name, c.method), c.handler);
    EXPECT_EQ(handlerText(reg, c.name, c.method), c.handler);  // the same from the table
  }
  // A class-level and an instance-level handler of one name: the class's.
  reg.registClass_(&RegTestModule::classObject(), "mod");
  EXPECT_EQ(handlerText(reg, "mod", "open"), "class open:argList:");
  // Without a class-level one, the registered object's (here: none for "echo").
  EXPECT_EQ(handlerText(reg, "mod", "echo"), "-");
}

TEST(HYRegisterTest, EveryChangeOfTheRegistryOrTheMethodTablesIsSeenAtTheNextLookUp) {
  HYRegister reg;
  reg.registClass_(&RegTestEmpty::classObject(), "m");
  EXPECT_EQ(handlerText(reg, "m", "open"), "-");
  reg.registClass_(&RegTestModule::classObject(), "m");
  EXPECT_EQ(handlerText(reg, "m", "open"), "class open:argList:");
  reg.removeClass_("m");
  EXPECT_EQ(handlerText(reg, "m", "open"), "no entry");

  // An object's instance-level handler, then the object removed.
  auto object = std::make_shared<RegTestNamed>("obj");
  reg.registObject_(object);
  EXPECT_EQ(handlerText(reg, "obj", "late"), "-");
  // A class gaining an operation is heard at once.
  RegTestNamed::classObject().addInstanceMethod("late:argList:", "v@:@@",
                                                [](const rt::Id&, std::span<const rt::Value>) { return rt::Value{}; });
  EXPECT_EQ(handlerText(reg, "obj", "late"), "object late:argList:");
  EXPECT_EQ(reg.handlerFor_("obj", "late").target, object);
  reg.removeObject_(object);
  EXPECT_EQ(handlerText(reg, "obj", "late"), "no entry");
}

TEST(HYClassTest, TableListsOwnClassAndInstanceOperationsAfterTheLoad) {
  HYRegister reg;
  // Read straight after registration: the table is whole, whoever built it.
  auto module = reg.registClass_(&RegTestModule::classObject(), "m");
  EXPECT_EQ(entriesOf(*module, "open"),
            (std::vector<Entry>{{"open:argList:", HYModifier::kStatic}, {"open:argList:", 0}}));
  EXPECT_TRUE(module->isLoaded());
  EXPECT_EQ(entriesOf(*module, "close"), (std::vector<Entry>{{"close:argList:", HYModifier::kStatic}}));
  EXPECT_EQ(entriesOf(*module, "plain"), (std::vector<Entry>{{"plain", 0}}));
  EXPECT_FALSE(module->getMethods("absent"));
  EXPECT_EQ(module->getMutableMethods("open")->size(), 2u);

  // Inherited operations are not listed.
  auto child = reg.registClass_(&RegTestChild::classObject(), "c");
  EXPECT_EQ(child->methodNames(), std::vector<std::string>{"child"});

  auto empty = reg.registClass_(&RegTestEmpty::classObject(), "e");
  EXPECT_TRUE(empty->methodNames().empty());
}

// A queued load that has not run (the queue is busy, or stopped at exit)
// holds no reader up: the read builds the table, and the late task leaves it
// as it is.
TEST(HYClassTest, AReadBeforeTheQueuedLoadBuildsTheTableItself) {
  auto module = HYClass::newClass(&RegTestModule::classObject(), "m");
  EXPECT_FALSE(module->getMethods("open"));  // never queued: the new table is empty
  module->markLoadPending();                 // as the registry does before it queues the load
  EXPECT_FALSE(module->isLoaded());
  const std::vector<Entry> open = {{"open:argList:", HYModifier::kStatic}, {"open:argList:", 0}};
  EXPECT_EQ(entriesOf(*module, "open"), open);
  EXPECT_TRUE(module->isLoaded());
  auto before = module->methodNames();
  module->loadMethods();  // the queued task, late
  EXPECT_EQ(module->methodNames(), before);
  EXPECT_EQ(entriesOf(*module, "open"), open);
}

TEST(HYClassTest, ManyRegistrationsEachGetTheirWholeTable) {
  // Loads run on the background queue while the main thread keeps
  // registering and reading; every read sees a complete table.
  HYRegister reg;
  std::vector<rt::Ref<HYClass>> entries;
  for (int i = 0; i < 200; ++i) {
    entries.push_back(reg.registClass_(&RegTestModule::classObject(), "m" + std::to_string(i % 7)));
    ASSERT_EQ(entries.back()->getMethods("open")->size(), 2u);
  }
  for (const auto& e : entries) EXPECT_EQ(e->methodNames().size(), 4u);
}

TEST(HYClassTest, LoadMethodAddsEachOperationAndModifierOnce) {
  auto cls = HYClass::newClass(&RegTestModule::classObject(), "m");
  // Not registered: nothing is pending and the table starts empty.
  EXPECT_TRUE(cls->isLoaded());
  EXPECT_FALSE(cls->getMethods("open"));

  auto method = RegTestModule::classObject().ownClassMethod("open:argList:");
  auto staticMod = HYModifier::make();
  staticMod->markStatic();
  auto first = cls->loadMethod(method, staticMod);
  auto sameBits = HYModifier::make();
  sameBits->markStatic();
  EXPECT_EQ(cls->loadMethod(method, sameBits), first);
  auto plain = cls->loadMethod(method, nullptr);
  EXPECT_NE(plain, first);
  EXPECT_EQ(cls->loadMethod(method, HYModifier::make()), plain);
  EXPECT_FALSE(cls->loadMethod(nullptr, staticMod));
  EXPECT_EQ(entriesOf(*cls, "open"),
            (std::vector<Entry>{{"open:argList:", HYModifier::kStatic}, {"open:argList:", 0}}));

  // Loading the whole class on top adds nothing twice.
  cls->loadMethods();
  EXPECT_EQ(entriesOf(*cls, "open").size(), 2u);
}

TEST(HYMethodTest, JSNameIsTheTextBeforeTheFirstColon) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"open:argList:", "open"}, {"plain", "plain"}, {"a:b", "a"}, {":x", ""}, {"", ""}};
  for (const auto& [sel, js] : cases) {
    auto m = HYMethod::createMethod(sel, nullptr);
    EXPECT_EQ(m->getJSMethodName(), js) << sel;
    EXPECT_EQ(m->getNavMethod(), sel);
    EXPECT_EQ(m->modifier()->getModifiers(), 0);
    EXPECT_FALSE(m->isStatic());
    EXPECT_FALSE(m->getIdentity());
  }
}

TEST(HYMethodTest, SameMethodNeedsTheSameNameAndEqualBits) {
  auto mod = HYModifier::make();
  mod->markStatic();
  auto m = HYMethod::createMethod("open:argList:", mod);
  EXPECT_TRUE(m->isStatic());
  auto equal = HYModifier::make();
  equal->markStatic();
  EXPECT_TRUE(m->isSameMethod("open:argList:", equal));
  EXPECT_FALSE(m->isSameMethod("open:", equal));
  EXPECT_FALSE(m->isSameMethod("open:argList:", HYModifier::make()));
  EXPECT_FALSE(m->isSameMethod("open:argList:", nullptr));
  EXPECT_EQ(m->createIdentity("a", "b", "keys"), "a_b_");
  EXPECT_EQ(m->createIdentity(std::nullopt, "b", std::nullopt), "(null)_b_");
}

TEST(HYMethodTest, InvokePerformsOnlyWhatTheTargetAnswers) {
  auto target = std::make_shared<RegTestModule>();
  auto value = ns::str("v");
  EXPECT_EQ(HYMethod::createMethod("echo:", nullptr)->invoke(target, {rt::Value(rt::Id(value))}), value);
  EXPECT_EQ(target->calls, 1);
  EXPECT_FALSE(HYMethod::createMethod("missing:", nullptr)->invoke(target, {rt::Value(rt::Id(value))}));
  EXPECT_FALSE(HYMethod::createMethod("echo:", nullptr)->invoke(nullptr, {rt::Value(rt::Id(value))}));
  EXPECT_EQ(target->calls, 1);
}

TEST(HYModifierTest, BitsEqualityAndText) {
  auto m = HYModifier::make();
  EXPECT_EQ(m->getModifiers(), 0);
  EXPECT_EQ(m->description(), "0");
  m->markPublic();
  m->markStatic();
  m->markStatic();
  EXPECT_EQ(m->getModifiers(), 5);
  EXPECT_TRUE(m->isStatic());
  EXPECT_EQ(m->description(), "5");
  m->markPrivate();
  EXPECT_EQ(m->getModifiers(), HYModifier::methodModifiers());
  EXPECT_EQ(HYModifier::methodModifiers(), 7);

  auto other = HYModifier::make();
  EXPECT_FALSE(m->isEqual(other.get()));
  other->markPrivate();
  other->markPublic();
  other->markStatic();
  EXPECT_TRUE(m->isEqual(other.get()));
  EXPECT_FALSE(m->isEqual(ns::num(7).get()));
}

}  // namespace
