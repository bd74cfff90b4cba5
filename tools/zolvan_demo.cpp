// Shows the container's foundation at work: the object runtime, values and
// JSON, URLs, the run loop and queues, and the container's logger.
#include <cstdio>

#include "brivel/boot/HYBoot.h"
#include "brivel/bridge/NSObject+Selector.h"
#include "brivel/log/HYLogger.h"
#include "brivel/log/HYRuntime.h"
#include "brivel/utils/HYTaskQueue.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/format.h"
#include "platform/foundation/json.h"
#include "platform/foundation/kvc.h"
#include "platform/foundation/value.h"
#include "platform/net/url.h"

namespace {

// A small class with a property and an operation registered by name.
class Greeter : public rt::Object {
  // Pairs with RT_DEFINE_CLASS below, so that the class can be found by the string "Greeter".
  RT_CLASS(Greeter, rt::Object)
 public:
  rt::Ref<ns::String> name;
  rt::Ref<ns::String> greet(rt::Ref<ns::String> other) {
    return ns::str(ns::format("%@ greets %@", name, other));
  }
};

}  // namespace

// The strings given here are what the runtime knows: "greet:" keeps its colon, and the call by
// name in main must spell it the same way.
RT_DEFINE_CLASS(Greeter, [](rt::ClassBuilder<Greeter>& b) {
  b.property("name", &Greeter::name, "C,N");
  b.method("greet:", &Greeter::greet);
})

int main() {
  HYBoot();
  // Touches Greeter's class object before main looks it up by name.
  Greeter::classObject();

  std::printf("== runtime\n");
  auto* cls = rt::classNamed("Greeter");
  auto greeter = cls->createInstance();
  // Sets the field through its registered key "name", not by direct access.
  ns::setValueForKey(greeter, ns::str("Brivel"), "name");
  for (auto& p : cls->properties()) std::printf("property %s: %s\n", p.name.c_str(), p.attributes.c_str());
  auto answer = Selector::performSelectorSafetyWithArgs(greeter, "greet:", {rt::Value(rt::Id(ns::str("the page")))});
  std::printf("greet: -> %s\n", ns::describe(answer).c_str());
  // "wave" was never registered, so this prints what the call answers for an unknown operation.
  std::printf("missing operation -> %s\n",
              ns::describe(Selector::performSelectorSafetyWithArgs(greeter, "wave", {})).c_str());

  std::printf("\n== values and JSON\n");
  auto parsed = ns::JSON::parse(R"({"clz":"ZShell","method":"applyProfile","args":{"callbackId":7,"ok":true,"n":2.5}})");
  std::printf("%s\n", ns::describe(parsed).c_str());
  std::printf("written back: %s\n", ns::JSON::write(parsed).value_or("(error)").c_str());
  // 100000 opening brackets and no closers; only a parse that yields nothing prints "refused
  // cleanly".
  std::printf("nesting bomb: %s\n", ns::JSON::parse(std::string(100000, '[')) ? "parsed?!" : "refused cleanly");

  std::printf("\n== URLs\n");
  auto base = net::URL::URLWithString("http://a/b/c/d;p?q");
  // "../../../g" climbs more levels than the base path "/b/c/d;p" has.
  for (const char* rel : {"g", "../g", "?y", "#s", "../../../g"}) {
    auto u = net::URL::URLWithString(rel, base);
    std::printf("%-12s -> %s\n", rel, u ? u->absoluteString().c_str() : "(invalid)");
  }
  std::printf("\"a b\" is %s\n", net::URL::URLWithString("a b") ? "valid" : "not a valid URL");

  std::printf("\n== run loop, queues and the logger\n");
  // Flushes the printf text so that it appears before anything the logger writes from other
  // threads.
  std::fflush(stdout);
  // Both closures hold done by reference; it is set only in the foreground closure and read by the
  // run loop's predicate.
  bool done = false;
  HYTaskQueue::sharedInstance()->background([&done] {
    HYLogF("work on the background queue, main thread: %d", dispatch::RunLoop::isMainThread() ? 1 : 0);
    HYTaskQueue::sharedInstance()->foreground([&done] {
      HYLogF("back on the main queue, main thread: %d", dispatch::RunLoop::isMainThread() ? 1 : 0);
      done = true;
    });
  });
  // Pumps the main run loop so the foreground closure can run; if 5000 passes first, done stays
  // false and main returns 1.
  dispatch::RunLoop::main().runUntil([&] { return done; }, 5000);
  HYLogger::printRuntime([] { dispatch::RunLoop::main().runFor(50); }, "50 ms of the run loop: ");
  HYLogger::printCallstack(4);
  return done ? 0 : 1;
}
