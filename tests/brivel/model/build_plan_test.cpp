// Building a model from the property plan kept per class: the plan holds
// only what the class decides, so whatever an object, its map or the
// runtime's method tables say at a build is heard at that build.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brivel/model/HYObject.h"
#include "platform/foundation/json.h"
#include "platform/foundation/kvc.h"
#include "tests/support/log_capture.h"

namespace {

// A map that changes between builds.
class PlanRenamed : public HYObject {
  RT_CLASS(PlanRenamed, HYObject)
 public:
  static inline std::string nameKey = "name";
  rt::Ref<ns::String> name;
  rt::Ref<ns::Dictionary> map() const override {
    // The inherited map, changed: a subclass may take the default and edit it.
    auto keys = HYObject::map();
    keys->setObject(ns::str(nameKey), "name");
    return keys;
  }
};

// Setters of its own: "setTitle:" changes what it stores, "_setCode:" is the
// only setter of "code", and "count" is set through its setter too.
class PlanSetters : public HYObject {
  RT_CLASS(PlanSetters, HYObject)
 public:
  rt::Ref<ns::String> title;
  rt::Ref<ns::String> code;
  int count = 0;
  std::vector<std::string> seen;
};

// A class that gains a setter after it was built from.
class PlanGains : public HYObject {
  RT_CLASS(PlanGains, HYObject)
 public:
  rt::Ref<ns::String> code;
  std::vector<std::string> seen;
};

class PlanItem : public HYObject {
  RT_CLASS(PlanItem, HYObject)
 public:
  rt::Ref<ns::String> label;
};

// An array property whose element class comes later.
class PlanList : public HYObject {
  RT_CLASS(PlanList, HYObject)
 public:
  rt::Ref<ns::Array> items;
};

}  // namespace

RT_DEFINE_CLASS(PlanRenamed, [](rt::ClassBuilder<PlanRenamed>& b) { b.property("name", &PlanRenamed::name, "C,N"); })
RT_DEFINE_CLASS(PlanSetters, [](rt::ClassBuilder<PlanSetters>& b) {
  b.rawProperty("title", "T@\"NSString\",C,N");
  b.rawProperty("code", "T@\"NSString\",N");
  b.property("count", &PlanSetters::count);
  b.method("setTitle:", [](PlanSetters& self, rt::Ref<ns::String> value) {
    self.seen.push_back("setTitle:");
    self.title = ns::str("<" + (value ? value->utf8() : std::string("nil")) + ">");
  });
  b.method("_setCode:", [](PlanSetters& self, rt::Ref<ns::String> value) {
    self.seen.push_back("_setCode:");
    self.code = value;
  });
})
RT_DEFINE_CLASS(PlanGains, [](rt::ClassBuilder<PlanGains>& b) {
  b.rawProperty("code", "T@\"NSString\",N");
  b.method("_setCode:", [](PlanGains& self, rt::Ref<ns::String> value) {
    self.seen.push_back("_setCode:");
    self.code = value;
  });
})
RT_DEFINE_CLASS(PlanItem, [](rt::ClassBuilder<PlanItem>& b) { b.property("label", &PlanItem::label, "C,N"); })
RT_DEFINE_CLASS(PlanList, [](rt::ClassBuilder<PlanList>& b) { b.property("items", &PlanList::items); })

namespace {

class BuildPlanTest : public LogCaptureTest {
 protected:
  static rt::Ref<ns::Dictionary> json(std::string_view text) { return ns::as<ns::Dictionary>(ns::JSON::parse(text)); }
};

TEST_F(BuildPlanTest, TheMapIsAskedAtEveryBuild) {
  auto d = json(R"({"name":"plain","user":"renamed"})");
  PlanRenamed::nameKey = "name";
  EXPECT_EQ(HYObject::objectFromDictionary<PlanRenamed>(d)->name->utf8(), "plain");
  PlanRenamed::nameKey = "user";
  EXPECT_EQ(HYObject::objectFromDictionary<PlanRenamed>(d)->name->utf8(), "renamed");
  // The default map a caller edits is its own copy.
  auto keys = std::make_shared<PlanRenamed>()->map();
  EXPECT_EQ(ns::describe(keys->objectForKey("name")), "user");
  EXPECT_EQ(ns::describe(std::make_shared<PlanItem>()->map()->objectForKey("label")), "label");
}

TEST_F(BuildPlanTest, ValuesGoThroughTheSetterKeyValueAssignmentSends) {
  auto d = json(R"({"title":"t","code":"c","count":"12"})");
  auto built = HYObject::objectFromDictionary<PlanSetters>(d);
  ASSERT_TRUE(built);
  // The same values as key-value assignment of each key gives.
  auto byKey = std::make_shared<PlanSetters>();
  for (const char* key : {"title", "code", "count"}) ns::setValueForKey(byKey, d->objectForKey(key), key);
  for (const auto& model : {built, byKey}) {
    EXPECT_EQ(model->title->utf8(), "<t>");
    EXPECT_EQ(model->code->utf8(), "c");
    EXPECT_EQ(model->count, 12);  // a numeric text read into the scalar
    EXPECT_EQ(model->seen, (std::vector<std::string>{"setTitle:", "_setCode:"}));
  }
  // A value without a reading into the scalar is the platform's to refuse.
  auto refused = HYObject::objectFromDictionary<PlanSetters>(json(R"({"count":[1],"title":"t"})"));
  EXPECT_EQ(refused->count, 0);
  EXPECT_EQ(refused->title->utf8(), "<t>");
  EXPECT_TRUE(logged("PlanSetters.count not set"));
}

TEST_F(BuildPlanTest, SettersChangedAfterABuildAreUsedAtTheNext) {
  auto d = json(R"({"title":"t"})");
  EXPECT_EQ(HYObject::objectFromDictionary<PlanSetters>(d)->title->utf8(), "<t>");
  rt::Class& cls = PlanSetters::classObject();
  // An implementation exchanged inside its entry.
  rt::MethodRef setter = cls.instanceMethod("setTitle:");
  rt::Imp before = setter->setImplementation([](const rt::Id& self, std::span<const rt::Value> args) -> rt::Value {
    auto& model = static_cast<PlanSetters&>(*self);
    model.seen.push_back("replaced");
    model.title = rt::cast<ns::String>(std::get<rt::Id>(args[0]));
    return {};
  });
  auto second = HYObject::objectFromDictionary<PlanSetters>(d);
  EXPECT_EQ(second->title->utf8(), "t");
  EXPECT_EQ(second->seen, std::vector<std::string>{"replaced"});
  setter->setImplementation(before);
  // A setter the class gains: "setCode:" now comes before "_setCode:".
  auto code = json(R"({"code":"c"})");
  EXPECT_EQ(HYObject::objectFromDictionary<PlanGains>(code)->seen, std::vector<std::string>{"_setCode:"});
  PlanGains::classObject().addInstanceMethod(
      "setCode:", "v@:@", [](const rt::Id& self, std::span<const rt::Value> args) -> rt::Value {
        auto& model = static_cast<PlanGains&>(*self);
        model.seen.push_back("setCode:");
        model.code = rt::cast<ns::String>(std::get<rt::Id>(args[0]));
        return {};
      });
  auto third = HYObject::objectFromDictionary<PlanGains>(code);
  EXPECT_EQ(third->seen, std::vector<std::string>{"setCode:"});
  EXPECT_EQ(third->code->utf8(), "c");
}

TEST_F(BuildPlanTest, AnElementClassOperationAddedLaterIsHeard) {
  auto d = json(R"({"items":[{"label":"a"},{"label":"b"}]})");
  auto before = HYObject::objectFromDictionary<PlanList>(d);
  EXPECT_EQ(before->items->count(), 0u);
  EXPECT_TRUE(logged("PlanList has no items_class"));
  PlanList::classObject().addClassMethod("items_class", "#@:", [](const rt::Id&, std::span<const rt::Value>) {
    return rt::ValueTraits<rt::ClassRef>::toValue(rt::ClassRef{&PlanItem::classObject()});
  });
  auto after = HYObject::objectFromDictionary<PlanList>(d);
  ASSERT_EQ(after->items->count(), 2u);
  auto second = ns::as<PlanItem>(after->items->items()[1]);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->label->utf8(), "b");
}

}  // namespace
