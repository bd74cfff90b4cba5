/*
 * Keeps a list of receiver objects and, while it is not empty, one repeating main run-loop timer.
 * Each tick compares the current time with each receiver's last tick, held as an associated number
 * on the receiver, and posts handleTickWithNumber: to every receiver whose own interval has
 * passed. observeTick stamps the last tick and adds the object to the shared ticker; unobserveTick
 * removes it, and the timer stops with the last receiver. registerCategory gives the root class
 * handleTick: and handleTickWithNumber:, which unwraps the number and forwards it to handleTick:.
 */
#include "brivel/utils/HYTicker.h"

#include <algorithm>

#include "platform/foundation/value.h"

RT_DEFINE_CLASS_PLAIN(HYTicker)

namespace {

// A nil object or a value that is not a number reads as 0, so an unset interval makes the receiver
// due on every timer tick.
double numberValue(const rt::Id& object, const void* key) {
  if (!object) return 0;
  auto n = ns::as<ns::Number>(object->getAssociatedObject(key));
  return n ? n->doubleValue() : 0;
}

void setNumberValue(const rt::Id& object, const void* key, double value) {
  if (object) object->setAssociatedObject(key, ns::num(value), rt::Object::AssociationPolicy::RetainNonatomic);
}

}  // namespace

void HYTicker::registerCategory() {
  // The once flag adds the root methods a single time, even with concurrent first callers.
  static dispatch::OnceFlag flag;
  dispatch::once(flag, [] {
    rt::Class& root = rt::Object::classObject();
    root.addInstanceMethod("handleTick:", "v@:d", [](const rt::Id&, std::span<const rt::Value>) -> rt::Value {
      return {};
    });
    root.addInstanceMethod("handleTickWithNumber:", "v@:@",
                           [](const rt::Id& self, std::span<const rt::Value> args) -> rt::Value {
                             double elapsed = 0;
                             // A missing argument, or one that is not a number, forwards 0
                             // seconds.
                             if (!args.empty())
                               if (auto* id = std::get_if<rt::Id>(&args[0]))
                                 if (auto n = ns::as<ns::Number>(*id)) elapsed = n->doubleValue();
                             rt::send(self, "handleTick:", {rt::Value(elapsed)});
                             return {};
                           });
  });
}

rt::Ref<HYTicker> HYTicker::sharedInstance() {
  // Deliberately never destroyed, like the other process-wide singletons.
  static const rt::Ref<HYTicker>* const shared = [] {
    registerCategory();
    return new rt::Ref<HYTicker>(std::make_shared<HYTicker>());
  }();
  return *shared;
}

HYTicker::~HYTicker() {
  // The timer holds the ticker weakly, so it is cancelled here to stop further run-loop firings.
  if (m_timer) dispatch::RunLoop::main().cancelTimer(*m_timer);
  m_timer.reset();
  m_receives.clear();
}

void HYTicker::addReceive(const rt::Id& object) {
  if (!object) return;
  // Duplicates go by equalObjects: adding an equal object a second time changes nothing.
  auto same = [&](const rt::Id& o) { return ns::equalObjects(o, object); };
  if (std::any_of(m_receives.begin(), m_receives.end(), same)) return;
  m_receives.push_back(object);
  if (!m_timer) {
    // The timer refers to the ticker weakly: a released ticker stops ticking.
    std::weak_ptr<HYTicker> weak = std::static_pointer_cast<HYTicker>(self());
    m_timer = dispatch::RunLoop::main().addTimer(0, kIntervalMs, [weak] {
      if (auto ticker = weak.lock()) ticker->performTick();
    }, dispatch::kCommonModes);
  }
}

void HYTicker::removeReceive(const rt::Id& object) {
  if (!object) return;
  std::erase_if(m_receives, [&](const rt::Id& o) { return ns::equalObjects(o, object); });
  // The next addReceive after this starts a new timer.
  if (m_receives.empty() && m_timer) {
    dispatch::RunLoop::main().cancelTimer(*m_timer);
    m_timer.reset();
  }
}

void HYTicker::performTick() {
  double now = ns::Date::currentReferenceTime();
  // A copy: the list must not change under the loop.
  std::vector<rt::Id> receives = m_receives;
  for (const rt::Id& object : receives) {
    if (!rt::respondsTo(object, "handleTick:")) continue;
    double elapsed = now - NSObject_HYTicker::getLastTick(object);
    // With interval 1.0 and last tick 10.0, a tick at 10.6 gives 0.6 and skips; one at 11.2 gives
    // 1.2, posts it, and stamps 11.2.
    if (NSObject_HYTicker::getTickerInterval(object) <= elapsed) {
      auto number = ns::num(elapsed);
      // The handler runs later from the run loop, not inside this loop; the last tick is stamped
      // at once, so the next tick does not post again early.
      dispatch::RunLoop::main().post([object, number] {
        NSObject_HYTicker::handleTickWithNumber(object, number);
      }, dispatch::kCommonModes);
      NSObject_HYTicker::setLastTick(object, now);
    }
  }
}

namespace NSObject_HYTicker {

void setTickerInterval(const rt::Id& object, double seconds) { setNumberValue(object, kIntervalKey, seconds); }
double getTickerInterval(const rt::Id& object) { return numberValue(object, kIntervalKey); }
void setLastTick(const rt::Id& object, double seconds) { setNumberValue(object, kLastTickKey, seconds); }
double getLastTick(const rt::Id& object) { return numberValue(object, kLastTickKey); }

void observeTick(const rt::Id& object) {
  if (!object) return;
  // Stamping before adding makes the first tick due one interval after observing, not at once.
  setLastTick(object, ns::Date::currentReferenceTime());
  HYTicker::sharedInstance()->addReceive(object);
}

void unobserveTick(const rt::Id& object) { HYTicker::sharedInstance()->removeReceive(object); }

void handleTick(const rt::Id& object, double elapsed) {
  if (rt::respondsTo(object, "handleTick:")) rt::send(object, "handleTick:", {rt::Value(elapsed)});
}

void handleTickWithNumber(const rt::Id& object, const rt::Id& number) {
  // Ensures the root methods exist even when the shared ticker was never created.
  HYTicker::registerCategory();
  rt::send(object, "handleTickWithNumber:", {rt::Value(number)});
}

}  // namespace NSObject_HYTicker
