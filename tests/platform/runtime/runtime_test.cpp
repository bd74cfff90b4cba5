// Class records: encodings derived from C++ signatures, property attribute
// texts, table order, responds-to through the chain and sending by name.
#include "platform/runtime/runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

// Registers two properties, one instance operation, one class operation and the Walking protocol;
// Dog then adds only entries of its own.
class Animal : public rt::Object {
  RT_CLASS(Animal, rt::Object)
 public:
  rt::Id owner;
  int legs = 4;
  // Answers times multiplied by legs, for example 2 * 4 = 8 with the default leg count.
  int speak(int times) const { return times * legs; }
  static int kingdom() { return 7; }
};

class Dog : public Animal {
  RT_CLASS(Dog, Animal)
 public:
  rt::Rect lastRect;
  void fetch(rt::Rect r) { lastRect = r; }
  static rt::Id breed() { return nullptr; }
};

// One property of every kind the builder supports.
class Gadget : public rt::Object {
  // x, hidden and raw exercise a custom setter, a renamed instance variable and a variable with no
  // property.
  RT_CLASS(Gadget, rt::Object)
 public:
  rt::Ref<Animal> pet;
  rt::Id owner;
  rt::WeakRef<Animal> delegate;
  rt::WeakRef<rt::Object> listener;
  int count = 0;
  bool enabled = false;
  unsigned long size = 0;
  float ratio = 0;
  double weight = 0;
  char flag = 0;
  unsigned char byte = 0;
  short small = 0;
  unsigned short usmall = 0;
  unsigned int ucount = 0;
  long long big = 0;
  rt::Long32 legacy;
  rt::ULong32 ulegacy;
  rt::CString label;
  rt::Selector action;
  rt::ClassRef kind;
  rt::Ref<rt::Class> kindRef;
  rt::Point origin;
  rt::Size extent;
  rt::Rect frame;
  rt::Range range;
  rt::Offset offset;
  rt::EdgeInsets insets;
  rt::AffineTransform transform;
  int x = 0;
  int hidden = 0;
  int raw = 0;
};

// Two classes that no code uses before their names are looked up.
class Unused : public rt::Object {
  RT_CLASS(Unused, rt::Object)
 public:
  int size = 2;
};
class UnusedLeaf : public Unused {
  RT_CLASS(UnusedLeaf, Unused)
};

// Operations of every argument and result type, registered from lambdas.
class Probe : public rt::Object {
  // Each operation appends its argument, as the operation received it, to seen. Tests read this
  // after send to see what narrowing did.
  RT_CLASS(Probe, rt::Object)
 public:
  std::vector<rt::Value> seen;
};

}  // namespace

RT_DEFINE_CLASS(Unused, [](rt::ClassBuilder<Unused>& b) { b.property("size", &Unused::size); })
RT_DEFINE_CLASS_PLAIN(UnusedLeaf)
RT_DEFINE_CLASS(Animal, [](rt::ClassBuilder<Animal>& b) {
  // Each property registered here also yields a getter, a setter and an ivar named with a leading
  // underscore, in registration order.
  b.property("owner", &Animal::owner);
  b.property("legs", &Animal::legs);
  b.method("speak:", &Animal::speak);
  b.classMethod("kingdom", &Animal::kingdom);
  b.protocol("Walking");
})

RT_DEFINE_CLASS(Dog, [](rt::ClassBuilder<Dog>& b) {
  b.method("fetch:", &Dog::fetch);
  b.classMethod("breed", &Dog::breed);
  b.protocol("Barking");
})

RT_DEFINE_CLASS(Gadget, [](rt::ClassBuilder<Gadget>& b) {
  // "N,C" comes in out of order; the record must still list C before N, as the attribute table
  // expects.
  b.property("pet", &Gadget::pet, "N,C");  // given out of order on purpose
  b.property("owner", &Gadget::owner);
  b.property("delegate", &Gadget::delegate);
  // The type given here, with its protocol name, replaces the one derived from WeakRef<rt::Object>
  // and leads the attribute text.
  b.property("listener", &Gadget::listener, "W,N,T@\"<GadgetListener>\"");
  b.property("count", &Gadget::count);
  // A custom getter isEnabled replaces the default getter name, while the setter keeps its default
  // name setEnabled:.
  b.property("enabled", &Gadget::enabled, "GisEnabled,N");
  // R makes the property read-only, so no setSize: is registered.
  b.property("size", &Gadget::size, "N,R");
  // An empty attribute text adds nothing, so ratio lacks N and reads "Tf,V_ratio".
  b.property("ratio", &Gadget::ratio, "");
  b.property("weight", &Gadget::weight);
  b.property("flag", &Gadget::flag);
  b.property("byte", &Gadget::byte);
  b.property("small", &Gadget::small);
  b.property("usmall", &Gadget::usmall);
  b.property("ucount", &Gadget::ucount);
  b.property("big", &Gadget::big);
  b.property("legacy", &Gadget::legacy);
  b.property("ulegacy", &Gadget::ulegacy);
  b.property("label", &Gadget::label);
  b.property("action", &Gadget::action);
  b.property("kind", &Gadget::kind);
  b.property("kindRef", &Gadget::kindRef);
  b.property("origin", &Gadget::origin);
  b.property("extent", &Gadget::extent);
  b.property("frame", &Gadget::frame);
  b.property("range", &Gadget::range);
  b.property("offset", &Gadget::offset);
  b.property("insets", &Gadget::insets);
  b.property("transform", &Gadget::transform);
  // The custom setter putX: replaces setX:, and the getter stays x.
  b.property("x", &Gadget::x, "SputX:,N");
  // V_secret renames the backing variable. Accessor names still come from the property name, so
  // setHidden: exists.
  b.property("hidden", &Gadget::hidden, "N,V_secret");
  // A bare instance variable gets a table entry but no accessors.
  b.ivar("_raw", &Gadget::raw);
})

RT_DEFINE_CLASS(Probe, [](rt::ClassBuilder<Probe>& b) {
  // Converting through ValueTraits of the declared parameter type records each argument after
  // narrowing, not as it was sent.
  auto keep = [](Probe& p, auto v) { p.seen.push_back(rt::ValueTraits<decltype(v)>::toValue(v)); };
  b.method("c:", [keep](Probe& p, char v) { keep(p, v); });
  b.method("C:", [keep](Probe& p, unsigned char v) { keep(p, v); });
  b.method("s:", [keep](Probe& p, short v) { keep(p, v); });
  b.method("S:", [keep](Probe& p, unsigned short v) { keep(p, v); });
  b.method("i:", [keep](Probe& p, int v) { keep(p, v); });
  b.method("I:", [keep](Probe& p, unsigned v) { keep(p, v); });
  b.method("l:", [keep](Probe& p, rt::Long32 v) { keep(p, v); });
  b.method("L:", [keep](Probe& p, rt::ULong32 v) { keep(p, v); });
  b.method("q:", [keep](Probe& p, long v) { keep(p, v); });
  b.method("Q:", [keep](Probe& p, unsigned long long v) { keep(p, v); });
  b.method("f:", [keep](Probe& p, float v) { keep(p, v); });
  b.method("d:", [keep](Probe& p, double v) { keep(p, v); });
  b.method("B:", [keep](Probe& p, bool v) { keep(p, v); });
  b.method("star:", [](Probe& p, const rt::CString& v) { p.seen.push_back(v); });
  b.method("object:", [](Probe& p, const rt::Id& v) { p.seen.push_back(v); });
  // A typed object parameter: an object that is not an Animal arrives as nil.
  b.method("animal:", [](Probe& p, const rt::Ref<Animal>& v) { p.seen.push_back(rt::Id(v)); });
  b.method("klass:", [](Probe& p, rt::ClassRef v) { p.seen.push_back(rt::ValueTraits<rt::ClassRef>::toValue(v)); });
  b.method("sel:", [](Probe& p, const rt::Selector& v) { p.seen.push_back(v); });
  b.method("point:size:", [](Probe& p, rt::Point a, rt::Size s) {
    p.seen.push_back(a);
    p.seen.push_back(s);
  });
  b.method("rect:range:", [](Probe& p, rt::Rect r, rt::Range g) {
    p.seen.push_back(r);
    p.seen.push_back(g);
  });
  b.method("offset:insets:transform:", [](Probe& p, rt::Offset o, rt::EdgeInsets e, rt::AffineTransform t) {
    p.seen.push_back(o);
    p.seen.push_back(e);
    p.seen.push_back(t);
  });
  // Returning a shared_ptr to Animal is encoded as an object result, "@@:".
  b.method("makeAnimal", [](Probe&) { return std::make_shared<Animal>(); });
  // A double in and a float out give "f@:d". For example, 3.0 becomes 1.5f, which widens back to
  // exactly 1.5.
  b.method("half:", [](Probe&, double v) { return static_cast<float>(v / 2); });
  // The lambda takes no receiver, yet the derived encoding "i@:ii" still lists self and the
  // selector ahead of the two ints.
  b.classMethod("sum:with:", [](int a, int b2) { return a + b2; });
})

namespace {

using ::testing::ElementsAre;

// Method tables hold MethodRef handles, whose names come from name(). Every other list item is
// read through its name field, so one helper serves methods, properties, ivars and protocols.
template <class List>
std::vector<std::string> namesOf(const List& list) {
  std::vector<std::string> out;
  for (const auto& item : list) {
    if constexpr (std::is_same_v<std::decay_t<decltype(item)>, rt::MethodRef>) out.push_back(item->name());
    else out.push_back(item.name);
  }
  return out;
}

TEST(ClassRecord, PropertyAttributeTextsInPlatformOrder) {
  struct Case {
    const char* name;
    const char* attributes;
  };
  // Attribute texts start with T and the type, then C, & or W, then R, then N, then G and S, with
  // V and the variable name last.
  const Case cases[] = {
      {"pet", "T@\"Animal\",C,N,V_pet"},
      {"owner", "T@,&,N,V_owner"},
      {"delegate", "T@\"Animal\",W,N,V_delegate"},
      {"listener", "T@\"<GadgetListener>\",W,N,V_listener"},
      {"count", "Ti,N,V_count"},
      {"enabled", "TB,N,GisEnabled,V_enabled"},
      {"size", "TQ,R,N,V_size"},
      {"ratio", "Tf,V_ratio"},
      {"weight", "Td,N,V_weight"},
      {"flag", "Tc,N,V_flag"},
      {"byte", "TC,N,V_byte"},
      {"small", "Ts,N,V_small"},
      {"usmall", "TS,N,V_usmall"},
      {"ucount", "TI,N,V_ucount"},
      {"big", "Tq,N,V_big"},
      {"legacy", "Tl,N,V_legacy"},
      {"ulegacy", "TL,N,V_ulegacy"},
      {"label", "T*,N,V_label"},
      {"action", "T:,N,V_action"},
      {"kind", "T#,N,V_kind"},
      {"kindRef", "T#,&,N,V_kindRef"},
      {"origin", "T{CGPoint=dd},N,V_origin"},
      {"extent", "T{CGSize=dd},N,V_extent"},
      {"frame", "T{CGRect={CGPoint=dd}{CGSize=dd}},N,V_frame"},
      {"range", "T{_NSRange=QQ},N,V_range"},
      {"offset", "T{UIOffset=dd},N,V_offset"},
      {"insets", "T{UIEdgeInsets=dddd},N,V_insets"},
      {"transform", "T{CGAffineTransform=dddddd},N,V_transform"},
      {"x", "Ti,N,SputX:,V_x"},
      {"hidden", "Ti,N,V_secret"},
  };
  // Only Gadget's own properties are returned, in declaration order, so indexes line up with the
  // table above.
  auto props = Gadget::classObject().properties();
  ASSERT_EQ(props.size(), std::size(cases));
  for (size_t i = 0; i < props.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(props[i].name, cases[i].name);  // declaration order
    EXPECT_EQ(props[i].attributes, cases[i].attributes);
  }
  auto pet = Gadget::classObject().findProperty("pet");
  ASSERT_TRUE(pet);
  EXPECT_EQ(pet->typeEncoding(), "@\"Animal\"");
  // hasAttribute reports a letter only where it starts an attribute, not where it appears inside a
  // value.
  EXPECT_TRUE(pet->hasAttribute('C'));
  EXPECT_FALSE(pet->hasAttribute('R'));
  // A letter inside a value is not an attribute of its own.
  auto hidden = Gadget::classObject().findProperty("hidden");
  EXPECT_EQ(hidden->attributeValue('V'), "_secret");
  EXPECT_FALSE(Gadget::classObject().findProperty("nothing"));
}

TEST(ClassRecord, AccessorsFollowTheAttributes) {
  struct Case {
    const char* sel;
    bool answered;
  };
  // The custom getter isEnabled takes the place of enabled. Read-only size has no setter, and
  // putX: replaces setX:. setHidden: exists even though its variable is renamed.
  const Case cases[] = {
      {"isEnabled", true}, {"enabled", false},  {"setEnabled:", true}, {"size", true},     {"setSize:", false},
      {"putX:", true},     {"setX:", false},    {"x", true},           {"setPet:", true}, {"setHidden:", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Gadget::classObject().instancesRespondToSelector(c.sel), c.answered) << c.sel;

  auto g = Gadget::classObject().createInstance();
  auto gadget = rt::cast<Gadget>(g);
  // The setter writes through the property to the field behind _secret, and the getter reads the
  // same 5 back.
  rt::send(g, "setHidden:", {rt::Value(int64_t{5})});
  EXPECT_EQ(gadget->hidden, 5);
  EXPECT_EQ(rt::valueAsInt(rt::send(g, "hidden")), 5);
  // The copy setter stores a copy; Animal has no copy of its own, so the
  // copy is the object itself and the weak delegate never keeps one alive.
  auto pet = std::make_shared<Animal>();
  rt::send(g, "setPet:", {rt::Value(rt::Id(pet))});
  EXPECT_EQ(gadget->pet, pet);
  {
    auto friendly = std::make_shared<Animal>();
    rt::send(g, "setDelegate:", {rt::Value(rt::Id(friendly))});
    EXPECT_EQ(std::get<rt::Id>(rt::send(g, "delegate")), friendly);
  }
  // friendly left the scope above, and the weak delegate held the only remaining reference, so it
  // now reads nil.
  EXPECT_EQ(std::get<rt::Id>(rt::send(g, "delegate")), nullptr);
}

TEST(ClassRecord, TablesKeepRegistrationOrderAndOwnEntriesOnly) {
  auto& animal = Animal::classObject();
  auto& dog = Dog::classObject();
  // Each property contributes a getter then a setter, in registration order, ahead of speak:.
  // Dog's tables list only what Dog registered.
  EXPECT_THAT(namesOf(animal.instanceMethods()), ElementsAre("owner", "setOwner:", "legs", "setLegs:", "speak:"));
  EXPECT_THAT(namesOf(animal.classMethods()), ElementsAre("kingdom"));
  EXPECT_THAT(namesOf(dog.instanceMethods()), ElementsAre("fetch:"));
  EXPECT_THAT(namesOf(dog.classMethods()), ElementsAre("breed"));
  EXPECT_THAT(namesOf(dog.properties()), ElementsAre());
  EXPECT_THAT(namesOf(animal.ivars()), ElementsAre("_owner", "_legs"));
  // _raw comes last because it was registered after all the properties' variables.
  EXPECT_EQ(namesOf(Gadget::classObject().ivars()).back(), "_raw");
  EXPECT_EQ(Gadget::classObject().findIvar("_raw")->typeEncoding, "i");
  // A property's variable takes the property's type encoding, including the quoted class name.
  EXPECT_EQ(Gadget::classObject().findIvar("_pet")->typeEncoding, "@\"Animal\"");
  EXPECT_THAT(namesOf(dog.protocols()), ElementsAre("Barking"));
  // protocols() lists own protocols only, while conformsToProtocol also walks the superclass
  // chain.
  EXPECT_TRUE(dog.conformsToProtocol("Walking"));
  EXPECT_FALSE(animal.conformsToProtocol("Barking"));
  EXPECT_TRUE(dog.findProperty("legs"));  // inherited
  EXPECT_EQ(dog.superclass(), &animal);
  EXPECT_EQ(animal.superclass(), &rt::Object::classObject());
  // Only the root class has no superclass, which ends any chain walk.
  EXPECT_EQ(rt::Object::classObject().superclass(), nullptr);
}

TEST(ClassRecord, EncodingsDerivedFromSignatures) {
  struct Case {
    const char* sel;
    const char* types;
  };
  // Each encoding lists the result type, then "@" for self and ":" for the selector, then the
  // parameters. A void result is "v", and Ref<Animal> and Id both encode as "@".
  const Case cases[] = {
      {"c:", "v@:c"},
      {"C:", "v@:C"},
      {"s:", "v@:s"},
      {"S:", "v@:S"},
      {"i:", "v@:i"},
      {"I:", "v@:I"},
      {"l:", "v@:l"},
      {"L:", "v@:L"},
      {"q:", "v@:q"},
      {"Q:", "v@:Q"},
      {"f:", "v@:f"},
      {"d:", "v@:d"},
      {"B:", "v@:B"},
      {"star:", "v@:*"},
      {"object:", "v@:@"},
      {"animal:", "v@:@"},
      {"klass:", "v@:#"},
      {"sel:", "v@::"},
      {"point:size:", "v@:{CGPoint=dd}{CGSize=dd}"},
      {"rect:range:", "v@:{CGRect={CGPoint=dd}{CGSize=dd}}{_NSRange=QQ}"},
      {"offset:insets:transform:", "v@:{UIOffset=dd}{UIEdgeInsets=dddd}{CGAffineTransform=dddddd}"},
      {"makeAnimal", "@@:"},
      {"half:", "f@:d"},
  };
  for (const auto& c : cases) {
    auto m = Probe::classObject().ownInstanceMethod(c.sel);
    ASSERT_TRUE(m) << c.sel;
    EXPECT_EQ(m->typeEncoding(), c.types) << c.sel;
  }
  EXPECT_EQ(Probe::classObject().ownClassMethod("sum:with:")->typeEncoding(), "i@:ii");
  EXPECT_EQ(Animal::classObject().ownClassMethod("kingdom")->typeEncoding(), "i@:");
}

TEST(RespondsTo, ClassAndInstanceLevelsThroughTheChain) {
  auto animal = Animal::classObject().createInstance();
  auto dog = Dog::classObject().createInstance();
  // self() gives the class object as an Id, so class-level operations can be asked about or sent
  // to it.
  rt::Id animalClass = Animal::classObject().self();
  rt::Id dogClass = Dog::classObject().self();
  struct Case {
    const char* what;
    rt::Id receiver;
    const char* sel;
    bool answers;
  };
  // A class object is checked against class operations and an instance against instance
  // operations, each through the superclass chain. Root operations such as class and
  // respondsToSelector: answer at both levels, and nil answers nothing.
  const Case cases[] = {
      {"own instance op", animal, "speak:", true},
      {"inherited instance op", dog, "speak:", true},
      {"subclass op on superclass instance", animal, "fetch:", false},
      {"class op on an instance", dog, "kingdom", false},
      {"own class op", animalClass, "kingdom", true},
      {"inherited class op", dogClass, "kingdom", true},
      {"subclass class op on superclass", animalClass, "breed", false},
      {"instance op on a class", dogClass, "speak:", false},
      {"root op on an instance", dog, "respondsToSelector:", true},
      {"root op on a class", dogClass, "class", true},
      {"unknown", dog, "fly", false},
      {"nil", nullptr, "class", false},
  };
  for (const auto& c : cases) EXPECT_EQ(rt::respondsTo(c.receiver, c.sel), c.answers) << c.what;
  EXPECT_TRUE(dog->respondsToSelector("fetch:"));
  EXPECT_TRUE(Dog::classObject().respondsToSelector("breed"));
  EXPECT_TRUE(Dog::classObject().instancesRespondToSelector("speak:"));
}

TEST(Send, ArgumentsNarrowedToTheirDeclaredTypes) {
  auto p = Probe::classObject().createInstance();
  auto probe = rt::cast<Probe>(p);
  struct Case {
    const char* sel;
    rt::Value in;
    rt::Value out;
  };
  // Narrowing follows C++ conversions: 300 as char is 300 - 256 = 44, and 70000 as short is 70000
  // - 65536 = 4464. -1 as unsigned char is 255, 2.9 as long truncates to 2, 0.5 as bool is true,
  // and an empty Value reaches an object parameter as nil.
  const Case cases[] = {
      {"c:", int64_t{300}, int64_t{44}},
      {"C:", int64_t{-1}, uint64_t{255}},
      {"s:", int64_t{70000}, int64_t{4464}},
      {"S:", int64_t{-1}, uint64_t{65535}},
      {"i:", int64_t{0x100000005}, int64_t{5}},
      {"I:", int64_t{-1}, uint64_t{0xffffffff}},
      {"l:", int64_t{0x100000007}, int64_t{7}},
      {"L:", int64_t{-1}, uint64_t{0xffffffff}},
      {"q:", 2.9, int64_t{2}},
      {"Q:", uint64_t{0xffffffffffffffff}, uint64_t{0xffffffffffffffff}},
      {"f:", 0.1, static_cast<double>(0.1f)},
      {"d:", int64_t{3}, 3.0},
      {"B:", 0.5, true},
      {"B:", int64_t{0}, false},
      {"star:", rt::CString{"hi"}, rt::CString{"hi"}},
      {"sel:", rt::Selector{"open:argList:"}, rt::Selector{"open:argList:"}},
      {"object:", rt::Value{}, rt::Id{}},
  };
  for (const auto& c : cases) {
    // seen is cleared for each case so exactly one recorded value belongs to it.
    probe->seen.clear();
    rt::send(p, c.sel, {c.in});
    ASSERT_EQ(probe->seen.size(), 1u) << c.sel;
    EXPECT_EQ(probe->seen[0], c.out) << c.sel;
  }
  // Structures arrive whole; arguments past the declared ones are not read.
  probe->seen.clear();
  rt::Rect r{{1, 2}, {3, 4}};
  // The trailing 99 is beyond the two declared parameters. It is ignored, whereas too few
  // arguments raise, as the refusal cases show.
  rt::send(p, "rect:range:", {r, rt::Range{5, 6}, int64_t{99}});
  EXPECT_THAT(probe->seen, ElementsAre(rt::Value(r), rt::Value(rt::Range{5, 6})));
  // An object argument of another class reaches a typed parameter as nil.
  probe->seen.clear();
  // p is a Probe, not an Animal, so the Ref<Animal> parameter receives nil.
  rt::send(p, "animal:", {rt::Value(p)});
  EXPECT_THAT(probe->seen, ElementsAre(rt::Value(rt::Id{})));
  // Results are narrowed to the declared return type.
  EXPECT_EQ(rt::send(p, "half:", {3.0}), rt::Value(1.5));
  EXPECT_TRUE(rt::cast<Animal>(std::get<rt::Id>(rt::send(p, "makeAnimal"))));
  // A class operation is sent to the class object itself, and its int result comes back as
  // int64_t.
  EXPECT_EQ(rt::send(Probe::classObject().self(), "sum:with:", {int64_t{2}, int64_t{3}}), rt::Value(int64_t{5}));
}

TEST(Send, RefusalsRaiseInvalidArgument) {
  auto p = Probe::classObject().createInstance();
  struct Case {
    const char* what;
    rt::Id receiver;
    const char* sel;
    rt::ValueList args;
    const char* reason;
  };
  // Unknown selectors report -[...] for an instance receiver and +[...] for a class receiver.
  // Count and type mismatches name the expected encoding.
  const Case cases[] = {
      {"unknown op", p, "fly", {}, "-\\[Probe fly\\]: unrecognized selector sent to instance 0x[0-9a-f]+"},
      {"unknown class op",
       Probe::classObject().self(),
       "fly:",
       {},
       "\\+\\[Probe fly:\\]: unrecognized selector sent to class 0x[0-9a-f]+"},
      {"too few arguments", p, "point:size:", {rt::Point{}}, "expects 2 arguments, 1 given"},
      {"object for a scalar", p, "i:", {rt::Value(p)}, "does not fit its type i"},
      {"scalar for an object", p, "object:", {int64_t{1}}, "does not fit its type @"},
      {"wrong structure", p, "point:size:", {rt::Size{}, rt::Size{}}, "does not fit its type \\{CGPoint=dd\\}"},
  };
  for (const auto& c : cases) {
    try {
      rt::send(c.receiver, c.sel, c.args);
      ADD_FAILURE() << c.what << ": no exception";
    } catch (const rt::Exception& e) {
      EXPECT_EQ(e.name(), rt::kInvalidArgumentException) << c.what;
      EXPECT_THAT(e.reason(), ::testing::ContainsRegex(c.reason)) << c.what;
    }
  }
  // A message to nil does nothing and answers nothing.
  EXPECT_EQ(rt::send(nullptr, "fly"), rt::Value{});
}

TEST(Send, RootOperationsByName) {
  auto dog = Dog::classObject().createInstance();
  auto other = Dog::classObject().createInstance();
  rt::Id dogClass = Dog::classObject().self();
  EXPECT_EQ(std::get<rt::Id>(rt::send(dog, "class")), dogClass);
  EXPECT_EQ(std::get<rt::Id>(rt::send(dogClass, "class")), dogClass);
  // Only dog itself is equal; another Dog and nil both answer false.
  EXPECT_EQ(rt::send(dog, "isEqual:", {rt::Value(dog)}), rt::Value(true));
  EXPECT_EQ(rt::send(dog, "isEqual:", {rt::Value(other)}), rt::Value(false));
  EXPECT_EQ(rt::send(dog, "isEqual:", {rt::Value(rt::Id{})}), rt::Value(false));
  // The hash answer arrives widened to uint64_t.
  EXPECT_EQ(rt::send(dog, "hash"), rt::Value(static_cast<uint64_t>(dog->hash())));
  EXPECT_EQ(rt::send(dog, "respondsToSelector:", {rt::Selector{"fetch:"}}), rt::Value(true));
  EXPECT_EQ(rt::send(dog, "respondsToSelector:", {rt::Selector{"breed"}}), rt::Value(false));
  EXPECT_EQ(rt::send(dogClass, "respondsToSelector:", {rt::Selector{"breed"}}), rt::Value(true));
  // An instance and its class report the same name, and nil reports "nil".
  EXPECT_EQ(rt::classNameOf(dog), "Dog");
  EXPECT_EQ(rt::classNameOf(dogClass), "Dog");
  EXPECT_EQ(rt::classNameOf(nullptr), "nil");
}

TEST(Registry, FindsClassesByNameAndMakesInstances) {
  // Builds Dog's record before the lookup by name.
  Dog::classObject();
  EXPECT_EQ(rt::classNamed("Dog"), &Dog::classObject());
  // The root class is registered under the platform's root name, NSObject.
  EXPECT_EQ(rt::classNamed("NSObject"), &rt::Object::classObject());
  EXPECT_EQ(rt::classNamed("NoSuchClass"), nullptr);
  auto d = rt::classNamed("Dog")->createInstance();
  ASSERT_TRUE(rt::cast<Dog>(d));
  // isKindOfClass accepts any class up the chain, while isMemberOfClass accepts only the exact
  // class.
  EXPECT_TRUE(d->isKindOfClass(Animal::classObject()));
  EXPECT_FALSE(d->isMemberOfClass(Animal::classObject()));
  EXPECT_THAT(d->description(), ::testing::MatchesRegex("<Dog: 0x[0-9a-f]+>"));
  auto all = rt::allClasses();
  EXPECT_NE(std::find(all.begin(), all.end(), &Dog::classObject()), all.end());
}

TEST(Registry, FindsALinkedClassThatNothingHasUsedYet) {
  // Looking the leaf up builds its record, its superclass's first.
  rt::Class* leaf = rt::classNamed("UnusedLeaf");
  ASSERT_TRUE(leaf);
  EXPECT_EQ(leaf, &UnusedLeaf::classObject());
  EXPECT_EQ(leaf->superclass(), rt::classNamed("Unused"));
  EXPECT_EQ(leaf->superclass(), &Unused::classObject());
  // An instance made from a record found only by name is still the concrete C++ type.
  auto instance = leaf->createInstance();
  ASSERT_TRUE(rt::cast<UnusedLeaf>(instance));
  // The size getter answers the default 2 as int64_t.
  EXPECT_EQ(rt::send(instance, "size"), rt::Value(int64_t{2}));
  auto all = rt::allClasses();
  EXPECT_NE(std::find(all.begin(), all.end(), leaf), all.end());
}

TEST(MethodSignature, SplitsTypeEncodings) {
  struct Case {
    const char* types;
    const char* returnType;
    std::vector<std::string> args;
  };
  // The splitter drops frame offsets such as 24, 0 and 8. It keeps nested structures and pointer
  // types whole and leaves the qualifiers r and n attached to their type. Blocks "@?", arrays
  // "[4i]" and bit fields "b3" each count as one type.
  const Case cases[] = {
      {"v@:@@", "v", {"@", ":", "@", "@"}},
      {"@24@0:8{CGRect={CGPoint=dd}{CGSize=dd}}16^{_NSZone=}48",
       "@",
       {"@", ":", "{CGRect={CGPoint=dd}{CGSize=dd}}", "^{_NSZone=}"}},
      {"r*@:r^vn@\"NSString\"", "r*", {"@", ":", "r^v", "n@\"NSString\""}},
      {"v@:@?[4i]b3", "v", {"@", ":", "@?", "[4i]", "b3"}},
  };
  for (const auto& c : cases) {
    auto sig = rt::MethodSignature::fromTypes(c.types);
    ASSERT_TRUE(sig) << c.types;
    EXPECT_EQ(sig->methodReturnType(), c.returnType) << c.types;
    EXPECT_EQ(sig->argumentTypes(), c.args) << c.types;
  }
  // An empty encoding yields no signature.
  EXPECT_EQ(rt::MethodSignature::fromTypes(""), nullptr);
  auto sig = rt::MethodSignature::fromTypes("v@:i");
  // Indexes count self and the selector, so index 2 is the first declared parameter. Index 3 is
  // past the end and raises an invalid-argument exception.
  EXPECT_EQ(sig->argumentTypeAtIndex(2), "i");
  try {
    sig->argumentTypeAtIndex(3);
    ADD_FAILURE() << "no exception";
  } catch (const rt::Exception& e) {
    EXPECT_EQ(e.name(), rt::kInvalidArgumentException);
  }
}

}  // namespace
