#include "platform/runtime/runtime.h"

#include <gtest/gtest.h>

namespace {

class Animal : public rt::Object {
  RT_CLASS(Animal, rt::Object)
 public:
  std::shared_ptr<rt::Object> name;
  int legs = 4;
  int speak(int times) const { return times * legs; }
  static int kingdom() { return 7; }
};

class Dog : public Animal {
  RT_CLASS(Dog, Animal)
 public:
  double weight = 0;
  void fetch(rt::Rect r) { lastRect = r; }
  rt::Rect lastRect;
};

}  // namespace

RT_DEFINE_CLASS(Animal, [](rt::ClassBuilder<Animal>& b) {
  b.property("name", &Animal::name, "&,N");
  b.property("legs", &Animal::legs, "N");
  b.method("speak:", &Animal::speak);
  b.classMethod("kingdom", &Animal::kingdom);
})
RT_DEFINE_CLASS(Dog, [](rt::ClassBuilder<Dog>& b) {
  b.property("weight", &Dog::weight, "N");
  b.method("fetch:", &Dog::fetch);
})

TEST(Runtime, EncodingsAndInheritance) {
  auto& dog = Dog::classObject();
  EXPECT_EQ(dog.superclass(), &Animal::classObject());
  EXPECT_EQ(dog.ownInstanceMethod("fetch:")->typeEncoding(), "v@:{CGRect={CGPoint=dd}{CGSize=dd}}");
  EXPECT_EQ(Animal::classObject().ownInstanceMethod("speak:")->typeEncoding(), "i@:i");
  EXPECT_EQ(Animal::classObject().properties()[0].attributes, "T@,&,N,V_name");
  EXPECT_TRUE(dog.instancesRespondToSelector("speak:"));
  EXPECT_TRUE(dog.respondsToClassSelector("kingdom"));
  EXPECT_FALSE(dog.instancesRespondToSelector("kingdom"));
  auto d = dog.createInstance();
  ASSERT_TRUE(d);
  EXPECT_EQ(rt::valueAsInt(rt::send(d, "speak:", {rt::Value(int64_t{3})})), 12);
  rt::Rect r{{1, 2}, {3, 4}};
  rt::send(d, "fetch:", {rt::Value(r)});
  EXPECT_EQ(rt::cast<Dog>(d)->lastRect, r);
  EXPECT_EQ(rt::classNamed("Dog"), &dog);
  auto sig = rt::MethodSignature::fromTypes("@24@0:8{CGRect={CGPoint=dd}{CGSize=dd}}16^{_NSZone=}");
  ASSERT_EQ(sig->numberOfArguments(), 4u);
  EXPECT_EQ(sig->argumentTypeAtIndex(3), "^{_NSZone=}");
}
