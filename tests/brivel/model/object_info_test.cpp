// Class introspection: chains, listings, the declaration dump, type display
// names and the four ways of changing implementations.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "brivel/model/NSObject+HYObjectInfo.h"
#include "platform/foundation/value.h"

using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// It is registered below with one property, two methods and the `Waving` protocol. The chain
// dictionaries show these under `InfoBase`.
class InfoBase : public rt::Object {
  RT_CLASS(InfoBase, rt::Object)
 public:
  rt::Ref<ns::String> baseName;
  int greet() const { return 1; }
  int wave() const { return 2; }
};

// Adds one of each kind the listings report: a plain ivar, two properties, an instance method, two
// class methods and a protocol.
class InfoLeaf : public InfoBase {
  RT_CLASS(InfoLeaf, InfoBase)
 public:
  int depth = 0;
  rt::Ref<ns::String> title;
  bool on = false;
  int own() const { return 3; }
  // Static functions registered below as class methods. `open:argList:` has two colons to match
  // the two parameters.
  static void open(rt::Id, rt::Id) {}
  static int count() { return 0; }
};

// Subclasses whose operations the swapping tests change; each test has its
// own so the changes do not meet.
class SwapBase : public rt::Object {
  RT_CLASS(SwapBase, rt::Object)
 public:
  int a() const { return 1; }
  int b() const { return 2; }
};
class SwapLeaf : public SwapBase {
  RT_CLASS(SwapLeaf, SwapBase)
};
class ExchangeBase : public rt::Object {
  RT_CLASS(ExchangeBase, rt::Object)
 public:
  int a() const { return 1; }
  int b() const { return 2; }
};
class ExchangeLeaf : public ExchangeBase {
  RT_CLASS(ExchangeLeaf, ExchangeBase)
};
class ReplaceBase : public rt::Object {
  RT_CLASS(ReplaceBase, rt::Object)
 public:
  int twice(int x) const { return 2 * x; }
};
class ReplaceLeaf : public ReplaceBase {
  RT_CLASS(ReplaceLeaf, ReplaceBase)
};
// Linked, and used by nothing before its name is asked for.
class NamedOnly : public InfoBase {
  RT_CLASS(NamedOnly, InfoBase)
};

}  // namespace

RT_DEFINE_CLASS(InfoBase, [](rt::ClassBuilder<InfoBase>& b) {
  // The dump renders the `C,N` attribute text as nonatomic and copy.
  b.property("baseName", &InfoBase::baseName, "C,N");
  b.method("greet", &InfoBase::greet);
  b.method("wave", &InfoBase::wave);
  b.protocol("Waving");
})
RT_DEFINE_CLASS(InfoLeaf, [](rt::ClassBuilder<InfoLeaf>& b) {
  b.ivar("depth", &InfoLeaf::depth);
  b.property("title", &InfoLeaf::title, "C,N");
  // `GisOn` names a custom getter, so the selector listing shows `isOn` instead of `on`. The
  // backing ivar is `_on`.
  b.property("on", &InfoLeaf::on, "N,GisOn");
  b.method("own", &InfoLeaf::own);
  b.classMethod("open:argList:", &InfoLeaf::open);
  b.classMethod("count", &InfoLeaf::count);
  b.protocol("Leafy");
})
RT_DEFINE_CLASS(SwapBase, [](rt::ClassBuilder<SwapBase>& b) {
  b.method("a", &SwapBase::a);
  b.method("b", &SwapBase::b);
})
RT_DEFINE_CLASS_PLAIN(SwapLeaf)
RT_DEFINE_CLASS(ExchangeBase, [](rt::ClassBuilder<ExchangeBase>& b) {
  b.method("a", &ExchangeBase::a);
  b.method("b", &ExchangeBase::b);
})
RT_DEFINE_CLASS_PLAIN(ExchangeLeaf)
RT_DEFINE_CLASS(ReplaceBase, [](rt::ClassBuilder<ReplaceBase>& b) { b.method("twice:", &ReplaceBase::twice); })
RT_DEFINE_CLASS_PLAIN(ReplaceLeaf)
RT_DEFINE_CLASS_PLAIN(NamedOnly)

namespace {

// Sends a selector and reads the answer as an integer. Every operation these tests call through it
// returns int.
int64_t call(const rt::Id& obj, const char* sel, rt::ValueList args = {}) {
  return rt::valueAsInt(rt::send(obj, sel, args));
}

}  // namespace

class ObjectInfoTest : public LogCaptureTest {
 protected:
};

TEST_F(ObjectInfoTest, SuperclassChains) {
  // A chain starts with the class itself and ends at the root. So the root's chain holds only
  // itself, and an InfoBase instance gives two entries.
  EXPECT_THAT(HYObjectInfo::superclasses(InfoBase::classObject()),
              ElementsAre(&InfoBase::classObject(), &rt::Object::classObject()));
  EXPECT_THAT(HYObjectInfo::superclasses(rt::Object::classObject()), ElementsAre(&rt::Object::classObject()));
  EXPECT_EQ(HYObjectInfo::superclasses(*std::make_shared<InfoBase>()).size(), 2u);
}

TEST_F(ObjectInfoTest, TypeDisplayNames) {
  struct Case {
    const char* code;
    const char* name;
  };
  // Object codes show the class with a pointer star and named structs show their name. A pointer
  // to a named struct shows as a pointer, while `^i` is kept as written inside parentheses.
  for (const Case& c : {Case{"@\"NSString\"", "(NSString *)"}, Case{"^i", "(^i)"}, Case{"v", "(void)"},
                        Case{"c", "(BOOL)"}, Case{"B", "(bool)"}, Case{"Q", "(unsigned long long)"},
                        Case{"{CGRect={CGPoint=dd}{CGSize=dd}}", "(CGRect)"}, Case{"{_NSRange=QQ}", "(NSRange)"},
                        Case{"^{_NSZone=}", "(NSZone *)"}, Case{"@", "(id)"}, Case{":", "(SEL)"}})
    EXPECT_EQ(HYObjectInfo::typeForString(c.code), c.name) << c.code;
}

TEST_F(ObjectInfoTest, ListingsAndChainDictionaries) {
  const rt::Class& leaf = InfoLeaf::classObject();
  // Class-level listings cover only the class's own declarations, in registration order. Property
  // ivars get a leading underscore.
  EXPECT_THAT(HYObjectInfo::getPropertyListForClass(leaf), ElementsAre("title", "on"));
  EXPECT_THAT(HYObjectInfo::getIvarListForClass(leaf), ElementsAre("depth", "_title", "_on"));
  EXPECT_THAT(HYObjectInfo::getMetaSelectorListForClass(leaf), ElementsAre("open:argList:", "count"));
  // Property accessors come before plain methods, and the custom getter name is used where one is
  // set.
  EXPECT_THAT(HYObjectInfo::getSelectorListForClass(leaf), ElementsAre("title", "setTitle:", "isOn", "setOn:", "own"));
  EXPECT_THAT(HYObjectInfo::getProtocolListForClass(leaf), ElementsAre("Leafy"));

  auto obj = std::make_shared<InfoLeaf>();
  // Chain dictionaries are keyed by class name, one key for each class from InfoLeaf up to the
  // root `NSObject`, three in all.
  auto props = HYObjectInfo::properties(*obj);
  EXPECT_THAT(props["InfoBase"], ElementsAre("baseName"));
  EXPECT_TRUE(props.count("NSObject"));
  EXPECT_EQ(props.size(), 3u);
  EXPECT_TRUE(HYObjectInfo::hasProperty(*obj, "baseName"));  // a superclass's property
  // `depth` is an ivar with no property, so only hasIvar finds it.
  EXPECT_FALSE(HYObjectInfo::hasProperty(*obj, "depth"));
  EXPECT_TRUE(HYObjectInfo::hasIvar(*obj, "depth"));
  EXPECT_THAT(HYObjectInfo::selectors(*obj)["InfoBase"], ElementsAre("baseName", "setBaseName:", "greet", "wave"));
  EXPECT_THAT(HYObjectInfo::protocols(*obj)["InfoBase"], ElementsAre("Waving"));
}

TEST_F(ObjectInfoTest, ClassLookUpByName) {
  // A linked class is found by name before anything has used it.
  EXPECT_TRUE(HYObjectInfo::classExists("InfoLeaf"));
  EXPECT_FALSE(HYObjectInfo::classExists("NoSuchClassHere"));
  auto made = HYObjectInfo::instanceOfClassNamed("NamedOnly");
  ASSERT_TRUE(rt::cast<NamedOnly>(made));
  // The made instance answers the inherited greet exactly as a plain InfoBase does.
  EXPECT_EQ(rt::send(made, "greet"), rt::send(std::make_shared<InfoBase>(), "greet"));
  EXPECT_EQ(HYObjectInfo::instanceOfClassNamed("NoSuchClassHere"), nullptr);
}

TEST_F(ObjectInfoTest, DumpOfADeclaration) {
  // The first line gives the chain and the protocols of the whole chain. Then come the own ivars,
  // properties, class methods and instance methods, each block in declaration order.
  std::string text = HYObjectInfo::dump(InfoLeaf::classObject());
  std::string expected =
      "InfoLeaf : InfoBase : NSObject <Leafy, Waving>\n"
      "{\n"
      "    (int) depth\n"
      "    (NSString *) _title\n"
      "    (bool) _on\n"
      "}\n\n"
      "    @property (nonatomic, assign, readwrite, copy) (NSString *)  title\n"
      "    @property (nonatomic, assign, readwrite) (bool) (setter=(null), getter=isOn) on\n"
      "\n"
      "+ (void) open:(id)argument argList:(id)argument \n"
      "+ (int) count\n"
      "\n"
      // Operation encodings name no classes, as on the platform.
      "- (id) title\n"
      "- (void) setTitle:(id)argument \n"
      "- (bool) isOn\n"
      "- (void) setOn:(bool)argument \n"
      "- (int) own\n";
  EXPECT_EQ(text, expected);
}

TEST_F(ObjectInfoTest, SwizzleInASubclassLeavesTheSuperclassAlone) {
  auto base = std::make_shared<SwapBase>();
  auto leaf = std::make_shared<SwapLeaf>();
  // Swizzling in SwapLeaf swaps a and b for SwapLeaf instances only; SwapBase's entries stay as
  // they were.
  HYObjectInfo::swizzleMethod(SwapLeaf::classObject(), "a", "b");
  EXPECT_EQ(call(leaf, "a"), 2);
  EXPECT_EQ(call(leaf, "b"), 1);
  EXPECT_EQ(call(base, "a"), 1);
  EXPECT_EQ(call(base, "b"), 2);

  // An unknown selector logs an error and keeps the earlier swap, so leaf's a still answers 2.
  HYObjectInfo::swizzleMethod(SwapLeaf::classObject(), "a", "missing");
  EXPECT_THAT(log.lines().back(), HasSubstr("method not exists."));
  EXPECT_EQ(call(leaf, "a"), 2);
}

TEST_F(ObjectInfoTest, ExchangeChangesTheDefiningClassForAllItsSubclasses) {
  auto base = std::make_shared<ExchangeBase>();
  auto leaf = std::make_shared<ExchangeLeaf>();
  // The swap happens where a and b are defined, in ExchangeBase, so base instances are affected
  // too.
  HYObjectInfo::exchangeMethond(ExchangeLeaf::classObject(), "a", "b");
  EXPECT_EQ(call(leaf, "a"), 2);
  EXPECT_EQ(call(base, "a"), 2);
  EXPECT_EQ(call(base, "b"), 1);
  HYObjectInfo::exchangeMethond(ExchangeLeaf::classObject(), "a", "b");  // and back
  EXPECT_EQ(call(base, "a"), 1);
}

TEST_F(ObjectInfoTest, ReplacingAnInheritedOperation) {
  auto base = std::make_shared<ReplaceBase>();
  auto leaf = std::make_shared<ReplaceLeaf>();
  // The replacement implementation multiplies its first argument by three.
  rt::Imp thrice = [](const rt::Id&, std::span<const rt::Value> args) -> rt::Value {
    return rt::Value(3 * rt::valueAsInt(args[0]));
  };
  // Replacing in ReplaceLeaf adds an entry there and returns the inherited implementation. So 5
  // gives 15 on leaf and still 10 on base.
  rt::Imp old = HYObjectInfo::replaceMethod(ReplaceLeaf::classObject(), "twice:", thrice);
  ASSERT_TRUE(old);
  EXPECT_EQ(call(leaf, "twice:", {rt::Value(int64_t{5})}), 15);
  EXPECT_EQ(call(base, "twice:", {rt::Value(int64_t{5})}), 10);
  // The new entry carries the inherited encoding, so arguments are still
  // narrowed to int.
  rt::MethodRef entry = ReplaceLeaf::classObject().ownInstanceMethod("twice:");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->typeEncoding(), ReplaceBase::classObject().ownInstanceMethod("twice:")->typeEncoding());
  // Narrowing 0x100000001 to int keeps only the low 32 bits, which is 1, so thrice yields 3.
  EXPECT_EQ(call(leaf, "twice:", {rt::Value(int64_t{0x100000001})}), 3);

  rt::Imp stored;
  // Puts `old` back as leaf's implementation and hands the replaced one, thrice, out through
  // `stored`; called with 2, it gives 6.
  EXPECT_TRUE(HYObjectInfo::swizzle(ReplaceLeaf::classObject(), "twice:", old, &stored));
  EXPECT_EQ(call(leaf, "twice:", {rt::Value(int64_t{5})}), 10);
  ASSERT_TRUE(stored);
  EXPECT_EQ(rt::valueAsInt(stored(leaf, std::vector<rt::Value>{rt::Value(int64_t{2})})), 6);
  // A selector the class does not have is refused with false.
  EXPECT_FALSE(HYObjectInfo::swizzle(ReplaceLeaf::classObject(), "missing", old, nullptr));
}
