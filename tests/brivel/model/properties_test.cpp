// Property reflection: the cached walk and class look-up, attribute queries,
// the accessor look-ups and their exceptions, attached values.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/log_capture.h"
#include "brivel/model/NSObject+HYProperties.h"
#include "platform/foundation/value.h"

using testing::ElementsAre;

namespace {

// `c` has no attribute text and is the property the chain look-up reaches from ReflChild.
// ReflParent declares `shadow` again.
class ReflGrandparent : public rt::Object {
  RT_CLASS(ReflGrandparent, rt::Object)
 public:
  rt::Ref<ns::Array> c;
  rt::Ref<ns::String> shadow;
};

class ReflParent : public ReflGrandparent {
  RT_CLASS(ReflParent, ReflGrandparent)
 public:
  rt::Ref<ns::String> a;
  int b = 0;
  // Storage named by ReflParent's raw `shadow` descriptor through its `V_shadowAgain` attribute.
  rt::Id shadowAgain;
};

// Declares nothing of its own.
class ReflChild : public ReflParent {
  RT_CLASS(ReflChild, ReflParent)
};

// Descriptors added by the tests themselves, without accessors.
class ReflScratch : public rt::Object {
  RT_CLASS(ReflScratch, rt::Object)
};

// One property of each attribute combination the queries read.
class ReflGadget : public rt::Object {
  RT_CLASS(ReflGadget, rt::Object)
 public:
  rt::Ref<ns::String> title;
  rt::Id owner;
  int count = 0;
  unsigned char byte = 0;
  rt::Ref<ns::String> label;
  int rate = 0;
  bool on = false;
  rt::Ref<ns::String> name;
  rt::WeakRef<rt::Object> delegate;
  rt::Ref<ns::Dictionary> info;
};

}  // namespace

RT_DEFINE_CLASS(ReflGrandparent, [](rt::ClassBuilder<ReflGrandparent>& b) {
  b.property("c", &ReflGrandparent::c);
  b.property("shadow", &ReflGrandparent::shadow, "C,N");
})
RT_DEFINE_CLASS(ReflParent, [](rt::ClassBuilder<ReflParent>& b) {
  b.property("a", &ReflParent::a, "C,N");
  b.property("b", &ReflParent::b);
  // The same name as the grandparent's property, with another type.
  b.rawProperty("shadow", "T@,&,N,V_shadowAgain");
})
RT_DEFINE_CLASS_PLAIN(ReflChild)
RT_DEFINE_CLASS(ReflScratch, [](rt::ClassBuilder<ReflScratch>& b) {
  // `Tq` carries a type but no comma, which the type query treats as having no type text.
  b.rawProperty("bare", "Tq");
  // No getter is registered for `ghost`, which is what makes the getter look-up throw.
  b.rawProperty("ghost", "T@,&,N");
})
RT_DEFINE_CLASS(ReflGadget, [](rt::ClassBuilder<ReflGadget>& b) {
  b.property("title", &ReflGadget::title, "C,N");
  b.property("owner", &ReflGadget::owner);
  b.property("count", &ReflGadget::count);
  b.property("byte", &ReflGadget::byte);
  b.property("label", &ReflGadget::label, "R,N");
  // Atomic and assign, with a backing variable whose name holds an R.
  b.property("rate", &ReflGadget::rate, "VRate");
  b.property("on", &ReflGadget::on, "N,GisOn");
  // `&` is retain, and `SrenameTo:` names a custom setter that the setter look-up returns in place
  // of the default.
  b.property("name", &ReflGadget::name, "&,N,SrenameTo:");
  b.property("delegate", &ReflGadget::delegate);
  b.property("info", &ReflGadget::info);
})

class PropertiesTest : public LogCaptureTest {
 protected:
};

TEST_F(PropertiesTest, WalkListsOwnNamesThenEachSuperclassAndIsCached) {
  const auto& parent = HYPropertiesUseCache::propertyNamesAllClass(ReflParent::classObject());
  // Own names come first, then each superclass's in turn, so `shadow` appears twice: once from
  // ReflParent and once from ReflGrandparent.
  EXPECT_THAT(parent, ElementsAre("a", "b", "shadow", "c", "shadow"));
  // Asked again: the very same list.
  EXPECT_EQ(&parent, &HYPropertiesUseCache::propertyNamesAllClass(ReflParent::classObject()));
  // A class without properties of its own answers its superclass's list.
  EXPECT_EQ(&HYPropertiesUseCache::propertyNamesAllClass(ReflChild::classObject()), &parent);
  EXPECT_TRUE(HYPropertiesUseCache::propertyNamesAllClass(rt::Object::classObject()).empty());
}

TEST_F(PropertiesTest, WalkIsSafeFromManyThreads) {
  std::vector<std::thread> threads;
  // Eight threads ask for the same class at once. Each must get the same cached list of
  // ReflGadget's ten properties.
  std::vector<const std::vector<std::string>*> seen(8);
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back(
        [&, i] { seen[i] = &HYPropertiesUseCache::propertyNamesAllClass(ReflGadget::classObject()); });
  for (auto& t : threads) t.join();
  for (auto* list : seen) EXPECT_EQ(list, seen[0]);
  EXPECT_EQ(seen[0]->size(), 10u);
}

TEST_F(PropertiesTest, ClassLookUpFollowsTheChainAndCachesUnderTheDeclaringClass) {
  // `c` is found on ReflGrandparent, and its class is cached under `ReflGrandparent:c` rather than
  // under the asking class.
  EXPECT_EQ(HYPropertiesUseCache::propertyClassAllForPropertyName("c", ReflChild::classObject()),
            &ns::Array::classObject());
  EXPECT_EQ(HYPropertiesUseCache::cachedPropertyClassName("ReflGrandparent:c"), "NSArray");
  EXPECT_FALSE(HYPropertiesUseCache::cachedPropertyClassName("ReflChild:c"));
  // Scalars and untyped objects name no class, and nothing is cached.
  EXPECT_EQ(HYPropertiesUseCache::propertyClassAllForPropertyName("b", ReflChild::classObject()), nullptr);
  EXPECT_FALSE(HYPropertiesUseCache::cachedPropertyClassName("ReflParent:b"));
  EXPECT_EQ(HYPropertiesUseCache::propertyClassAllForPropertyName("owner", ReflGadget::classObject()), nullptr);
  EXPECT_EQ(HYPropertiesUseCache::propertyClassAllForPropertyName("missing", ReflChild::classObject()), nullptr);
}

TEST_F(PropertiesTest, AttributeQueries) {
  const rt::Class& g = ReflGadget::classObject();
  // Read-only comes from an `R` attribute: label has one and title does not.
  EXPECT_TRUE(HYProperties::isPropertyReadOnly(g, "label"));
  EXPECT_FALSE(HYProperties::isPropertyReadOnly(g, "title"));
  EXPECT_FALSE(HYProperties::isPropertyReadOnly(g, "rate"));  // its ivar "Rate" is no R attribute
  EXPECT_FALSE(HYProperties::isPropertyReadOnly(g, "nothing"));

  struct Case {
    const char* name;
    const char* retention;
  };
  // Object properties without a retention attribute report retain, while the scalars and the weak
  // delegate report assign.
  for (const Case& c : {Case{"title", "copy"}, Case{"owner", "retain"}, Case{"count", "assign"},
                        Case{"byte", "assign"}, Case{"delegate", "assign"}})
    EXPECT_EQ(HYProperties::retentionMethodOfPropertyNamed(g, c.name), c.retention) << c.name;
  // An unknown name gives no value rather than a default policy.
  EXPECT_FALSE(HYProperties::retentionMethodOfPropertyNamed(g, "nothing"));

  // The type text is the attribute text up to its first comma, such as `T@"NSString"` for title.
  EXPECT_EQ(HYProperties::typeOfPropertyNamed(g, "title"), "T@\"NSString\"");
  EXPECT_EQ(HYProperties::typeOfPropertyNamed(g, "count"), "Ti");
  EXPECT_FALSE(HYProperties::typeOfPropertyNamed(g, "nothing"));
  EXPECT_TRUE(HYProperties::hasPropertyNamed(g, "title", "T@\"NSString\""));
  // The type must match exactly, and `T@` is only a prefix of title's type.
  EXPECT_FALSE(HYProperties::hasPropertyNamed(g, "title", "T@"));
  // The name check follows the chain, so ReflChild finds its grandparent's `c`.
  EXPECT_TRUE(HYProperties::hasPropertyNamed(ReflChild::classObject(), "c"));
  // A capitalised key such as `Title` finds the `title` property; an empty key finds nothing.
  EXPECT_TRUE(HYProperties::hasPropertyForKVCKey(g, "Title"));
  EXPECT_FALSE(HYProperties::hasPropertyForKVCKey(g, ""));
  // hasProperties looks only at the class's own declarations, so ReflChild has none even though it
  // inherits five names.
  EXPECT_FALSE(HYProperties::hasProperties(ReflChild::classObject()));
  EXPECT_TRUE(HYProperties::hasProperties(ReflParent::classObject()));
  EXPECT_EQ(HYProperties::propertyStyleString("Name"), "name");
  EXPECT_EQ(HYProperties::propertyStyleString(""), "");
}

TEST_F(PropertiesTest, AnAttributeTextWithoutACommaHasNoTypeText) {
  // With no type text, a check that includes a type fails, even though the check by name alone
  // finds the property.
  EXPECT_EQ(HYProperties::typeOfPropertyNamed(ReflScratch::classObject(), "bare"), std::nullopt);
  EXPECT_FALSE(HYProperties::hasPropertyNamed(ReflScratch::classObject(), "bare", "Tq"));
  EXPECT_TRUE(HYProperties::hasPropertyNamed(ReflScratch::classObject(), "bare"));
}

TEST_F(PropertiesTest, ClassOfPropertyAndItsLogLines) {
  const rt::Class& g = ReflGadget::classObject();
  EXPECT_EQ(HYProperties::classOfPropertyNamed(g, "title"), &ns::String::classObject());
  EXPECT_EQ(HYProperties::classOfPropertyNamed(g, "count"), nullptr);
  // A scalar names no class. The log line shows an empty class name and the full attribute text
  // with its generated `V_count`.
  EXPECT_TRUE(logged("nil class for className: , attrs: Ti,N,V_count"));
  EXPECT_EQ(HYProperties::classOfPropertyNamed(g, "nothing"), nullptr);
  EXPECT_TRUE(logged("Error: class ReflGadget has no property named nothing"));
  // Keeps ReflGadget's own properties whose class is NSString, in declaration order.
  EXPECT_THAT(HYProperties::namesForPropertiesOfClass(g, ns::String::classObject()), ElementsAre("title", "label", "name"));
}

TEST_F(PropertiesTest, AccessorLookUpsAndTheirExceptions) {
  const rt::Class& g = ReflGadget::classObject();
  // A custom `G` getter wins over the property name, and a custom `S` setter does the same for
  // setters.
  EXPECT_EQ(HYProperties::getterForPropertyNamed(g, "on"), "isOn");
  EXPECT_EQ(HYProperties::getterForPropertyNamed(g, "title"), "title");
  EXPECT_EQ(HYProperties::setterForPropertyNamed(g, "title"), "setTitle:");
  EXPECT_EQ(HYProperties::setterForPropertyNamed(g, "name"), "renameTo:");
  EXPECT_FALSE(HYProperties::getterForPropertyNamed(g, "nothing"));
  EXPECT_FALSE(HYProperties::setterForPropertyNamed(g, "nothing"));

  try {
    // label is read-only with no custom setter, and instances do not answer a default setter, so
    // the look-up throws instead of returning nothing.
    HYProperties::setterForPropertyNamed(g, "label");
    FAIL() << "a read-only property has no default setter";
  } catch (const rt::Exception& e) {
    EXPECT_EQ(e.name(), rt::kInternalInconsistencyException);
    EXPECT_EQ(e.reason(),
              "ReflGadget has property 'label' with no custom setter, but does not respond to the default setter");
  }
  // A descriptor whose getter was never registered.
  try {
    // The same rule holds for getters: a descriptor without a registered getter makes the look-up
    // throw.
    HYProperties::getterForPropertyNamed(ReflScratch::classObject(), "ghost");
    FAIL() << "instances do not answer ghost";
  } catch (const rt::Exception& e) {
    EXPECT_EQ(e.name(), rt::kInternalInconsistencyException);
    EXPECT_EQ(e.reason(),
              "ReflScratch has property 'ghost' with no custom getter, but does not respond to the default getter");
  }
}

TEST_F(PropertiesTest, OwnNamesAndTypeDictionary) {
  // A class with no properties of its own gives no list, not an empty one.
  EXPECT_FALSE(HYProperties::propertyNamesWithClass(ReflChild::classObject()));
  EXPECT_THAT(*HYProperties::propertyNames(ReflParent::classObject()), ElementsAre("a", "b", "shadow"));
  // Maps every name along the chain to its type text without the leading `T`, four distinct names
  // in all.
  auto types = HYProperty::propertiesForClass(ReflChild::classObject());
  EXPECT_EQ(types["a"], "@\"NSString\"");
  EXPECT_EQ(types["b"], "i");
  // Declared at two levels: the superclass's type text wins.
  EXPECT_EQ(types["shadow"], "@\"NSString\"");
  EXPECT_EQ(types.size(), 4u);
}

TEST_F(PropertiesTest, AttachedValuesAndPolicies) {
  // The key is this static's address, so it is unique to this test.
  static const char kKey = 0;
  auto holder = std::make_shared<ReflGadget>();
  auto text = ns::str("v");
  EXPECT_FALSE(HYAddProperty::hasPropertyForKey(*holder, &kKey));
  // 769 is one of the policies that isValidPolicy accepts.
  HYAddProperty::setProperty(*holder, text, &kKey, 769);
  EXPECT_EQ(HYAddProperty::getPropertyForKey(*holder, &kKey), text);
  EXPECT_TRUE(HYAddProperty::hasPropertyForKey(*holder, &kKey));
  // Storing nil under the same key removes the value.
  HYAddProperty::setProperty(*holder, nullptr, &kKey, 1);
  EXPECT_FALSE(HYAddProperty::hasPropertyForKey(*holder, &kKey));

  // Only the listed values pass; neighbours such as 2, 770 and 772 are rejected, as is -1.
  for (int64_t valid : {0, 1, 3, 769, 771}) EXPECT_TRUE(HYAddProperty::isValidPolicy(valid)) << valid;
  for (int64_t invalid : {2, 770, -1, 772}) EXPECT_FALSE(HYAddProperty::isValidPolicy(invalid)) << invalid;
}
