// A property's class is reachable from its record, and by name, before that
// class has been used anywhere.
#include <gtest/gtest.h>

#include "platform/runtime/runtime.h"

namespace {

// Nothing here creates or names LazyTarget before the properties are queried, so valueClass must
// be able to build its record on demand.
class LazyTarget : public rt::Object {
  RT_CLASS(LazyTarget, rt::Object)
};

class LazyHolder : public rt::Object {
  RT_CLASS(LazyHolder, rt::Object)
 public:
  rt::Ref<LazyTarget> target;
  rt::WeakRef<LazyTarget> weakTarget;
  rt::Id anything;
  int count = 0;
};

}  // namespace

RT_DEFINE_CLASS_PLAIN(LazyTarget)
RT_DEFINE_CLASS(LazyHolder, [](rt::ClassBuilder<LazyHolder>& b) {
  b.property("target", &LazyHolder::target);
  b.property("weakTarget", &LazyHolder::weakTarget);
  b.property("anything", &LazyHolder::anything);
  b.property("count", &LazyHolder::count);
  // The class is named only inside the attribute text, so valueClass resolves it from the quoted
  // name.
  b.rawProperty("named", "T@\"LazyHolder\",&,N");
  b.rawProperty("qualified", "T@\"LazyTarget<Proto>\",&,N");
})

TEST(PropertyClassTest, ResolvedFromTheRecordOrByName) {
  const rt::Class& holder = LazyHolder::classObject();
  EXPECT_EQ(holder.findProperty("target")->valueClass(), &LazyTarget::classObject());
  EXPECT_EQ(holder.findProperty("weakTarget")->valueClass(), &LazyTarget::classObject());
  EXPECT_EQ(holder.findProperty("named")->valueClass(), &LazyHolder::classObject());
  // An untyped object and an int name no class, so both yield null.
  EXPECT_EQ(holder.findProperty("anything")->valueClass(), nullptr);
  EXPECT_EQ(holder.findProperty("count")->valueClass(), nullptr);
  EXPECT_EQ(holder.findProperty("qualified")->valueClass(), nullptr);  // a protocol-qualified type names no class
}
