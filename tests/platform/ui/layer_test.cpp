/*
 * Checks the layer model: animations stored as copies under keys in the order they were first
 * added, a sublayer tree that refuses cycles and moves a layer between parents, a view's layer
 * that mirrors the view's frame and colour, and a media clock that tests can replace. pulse builds
 * a fully set-up animation in which only the begin time varies. The animations added later can
 * therefore be told apart by their begin time.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/foundation/value.h"
#include "platform/ui/layer.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Autoreversing and repeating forever; only beginTime differs between calls.
rt::Ref<ui::BasicAnimation> pulse(double begin) {
  auto a = ui::BasicAnimation::animationWithKeyPath("transform.scale");
  a->setFromValue(ns::num(1.0));
  a->setToValue(ns::num(0.1));
  a->setDuration(1.2);
  a->setAutoreverses(true);
  a->setRepeatCount(ui::Animation::kRepeatForever);
  a->setBeginTime(begin);
  return a;
}

TEST(Layer, AnimationsAreKeptAsCopiesUnderTheirKeys) {
  auto layer = std::make_shared<ui::Layer>();
  auto a = pulse(0.4);
  layer->addAnimation(a, "scale");
  a->setDuration(99);  // the layer keeps what was added
  auto kept = std::dynamic_pointer_cast<ui::BasicAnimation>(layer->animationForKey("scale"));
  ASSERT_TRUE(kept);
  // kept is a different object that holds the values from the time of adding, e.g. duration 1.2
  // rather than 99.
  EXPECT_NE(kept, a);
  EXPECT_EQ(kept->keyPath(), "transform.scale");
  EXPECT_EQ(kept->duration(), 1.2);
  EXPECT_TRUE(kept->autoreverses());
  EXPECT_EQ(kept->repeatCount(), ui::Animation::kRepeatForever);
  EXPECT_EQ(kept->beginTime(), 0.4);
  // Values are compared through their descriptions.
  EXPECT_EQ(ns::describe(kept->fromValue()), "1");
  EXPECT_EQ(ns::describe(kept->toValue()), "0.1");

  layer->addAnimation(pulse(0.8), "opacity");
  layer->addAnimation(pulse(1.2), "scale");  // replaces, keeps its place
  layer->addAnimation(pulse(0), "");         // kept, but without a key
  // An animation under the empty key is counted but not listed: two keys, three animations.
  EXPECT_THAT(layer->animationKeys(), ElementsAre("scale", "opacity"));
  EXPECT_EQ(layer->animationCount(), 3u);
  // The replacement under "scale" carries begin time 1.2.
  EXPECT_EQ(layer->animationForKey("scale")->beginTime(), 1.2);
  layer->removeAnimationForKey("opacity");
  EXPECT_THAT(layer->animationKeys(), ElementsAre("scale"));
  layer->removeAllAnimations();
  EXPECT_THAT(layer->animationKeys(), IsEmpty());
  EXPECT_EQ(layer->animationCount(), 0u);
  EXPECT_EQ(layer->animationForKey("scale"), nullptr);
}

TEST(Layer, SublayersFormATreeWithoutCycles) {
  auto replicator = std::make_shared<ui::ReplicatorLayer>();
  EXPECT_EQ(replicator->instanceCount(), 1);
  std::vector<rt::Ref<ui::Layer>> dots;
  for (int i = 0; i < 3; ++i) {
    auto dot = std::make_shared<ui::Layer>();
    dot->setPosition({i * 30.0, 30});
    dot->setCornerRadius(5);
    replicator->addSublayer(dot);
    dots.push_back(dot);
  }
  ASSERT_EQ(replicator->sublayers().size(), 3u);
  EXPECT_EQ(dots[1]->superlayer(), replicator);
  // The third dot sits at x = 2 x 30 = 60.
  EXPECT_EQ(replicator->sublayers()[2]->position(), (rt::Point{60, 30}));

  dots[0]->addSublayer(replicator);  // would be a cycle
  dots[0]->addSublayer(dots[0]);
  // Both refused adds leave the tree as it was.
  EXPECT_EQ(replicator->superlayer(), nullptr);
  EXPECT_TRUE(dots[0]->sublayers().empty());

  auto other = std::make_shared<ui::Layer>();
  other->addSublayer(dots[1]);  // moves
  // Adding the layer elsewhere takes it out of its old parent, leaving 2.
  EXPECT_EQ(replicator->sublayers().size(), 2u);
  dots[1]->removeFromSuperlayer();
  EXPECT_TRUE(other->sublayers().empty());
  EXPECT_EQ(rt::classNameOf(replicator), "CAReplicatorLayer");
}

TEST(Layer, AViewsLayerSharesTheViewsGeometryAndColour) {
  auto view = std::make_shared<ui::View>(rt::Rect{{10, 20}, {100, 40}});
  auto layer = view->layer();
  EXPECT_EQ(view->layer(), layer);
  EXPECT_EQ(layer->view(), view);
  EXPECT_EQ(layer->bounds(), (rt::Rect{{0, 0}, {100, 40}}));
  // The position is the frame's centre: (10 + 100 / 2, 20 + 40 / 2) = (60, 40).
  EXPECT_EQ(layer->position(), (rt::Point{60, 40}));

  layer->setPosition({50, 50});
  // Moving the centre to (50, 50) puts the origin at (50 - 50, 50 - 20) = (0, 30).
  EXPECT_EQ(view->frame(), (rt::Rect{{0, 30}, {100, 40}}));
  view->setFrame(rt::Rect{{0, 0}, {20, 20}});
  // A 20x20 frame at the origin centres at (10, 10).
  EXPECT_EQ(layer->position(), (rt::Point{10, 10}));
  layer->setBackgroundColor(ui::Color::white());
  EXPECT_EQ(view->backgroundColor(), ui::Color::white());
  layer->setCornerRadius(18);
  EXPECT_EQ(view->layer()->cornerRadius(), 18);

  ui::View onStack(rt::Rect{{0, 0}, {8, 8}});  // not shared: a free-standing layer
  onStack.layer()->setBounds(rt::Rect{{0, 0}, {4, 4}});
  EXPECT_EQ(onStack.layer()->bounds().size, (rt::Size{4, 4}));
}

TEST(MediaTime, FollowsTheClockAndTestsCanReplaceIt) {
  double a = ui::currentMediaTime();
  double b = ui::currentMediaTime();
  EXPECT_LE(a, b);
  ui::setMediaClockForTesting([] { return 1000.5; });
  EXPECT_EQ(ui::currentMediaTime(), 1000.5);
  ui::setMediaClockForTesting(nullptr);
  EXPECT_GE(ui::currentMediaTime(), b);
}

}  // namespace
