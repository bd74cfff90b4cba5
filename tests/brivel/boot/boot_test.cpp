// The container's start-up sequence, in a process of its own: the launch
// state is written first, then the container's own JS objects are
// registered, in their order.
#include "brivel/boot/HYBoot.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "brivel/bridge/HYJSObject.h"
#include "brivel/bridge/HYRegister.h"
#include "brivel/files/HYMainBundle.h"
#include "brivel/webview/HYApiBridge.h"
#include "brivel/xhr/HYXMLHttpRequestDispatcher.h"
#include "platform/foundation/sandbox.h"
#include "platform/foundation/user_defaults.h"
#include "tests/support/temp_home.h"

namespace {

// Replaces the implementation of an operation for the length of a test.
class Interpose {
 public:
  // Installs the implementation built by make, which receives the old one so the replacement can
  // forward to it; a null method records a test failure and leaves nothing to restore.
  Interpose(rt::MethodRef method, std::function<rt::Imp(rt::Imp previous)> make) : method_(std::move(method)) {
    EXPECT_TRUE(method_);
    if (!method_) return;
    previous_ = method_->implementation();
    method_->setImplementation(make(previous_));
  }
  // Restores the saved implementation, so the interposition ends with its scope even when an
  // ASSERT leaves the test early.
  ~Interpose() {
    if (method_) method_->setImplementation(previous_);
  }

 private:
  rt::MethodRef method_;
  rt::Imp previous_;
};

TEST(HYBootTest, WritesTheLaunchStateFirstThenRegistersTheContainersOwnObjectsInOrder) {
  TempHome home("brivel-boot", false);

  const char* launchKeys[] = {HYMainBundle::kEverLaunched,    HYMainBundle::kFirstLaunch,
                              HYMainBundle::kFirstLaunchAfterInstall, HYMainBundle::kVersionFullName,
                              HYMainBundle::kGUUID,           HYMainBundle::kUUID};
  // True only if every launch key has a stored value; a single missing key makes it false.
  auto launchStateWritten = [&] {
    auto defaults = ns::UserDefaults::standard();
    for (const char* key : launchKeys)
      if (!defaults->objectForKey(key)) return false;
    return true;
  };
  // None of the launch keys is stored yet, so any key found later was written by HYBoot.
  ASSERT_FALSE(launchStateWritten());

  // Each registration notes what it registers and whether the launch state
  // was there when it came.
  std::vector<std::string> registrations;
  std::vector<bool> stateBefore;
  rt::Class& registry = HYRegister::classObject();
  // The wrapper notes the class name read from args[1] and whether the launch state is present,
  // then forwards to the saved implementation, so registration still happens and the lookups below
  // work.
  Interpose classes(registry.instanceMethod(HYRegister::kRegistClassOperation), [&](rt::Imp previous) -> rt::Imp {
    return [&, previous](const rt::Id& self, std::span<const rt::Value> args) {
      registrations.push_back("class " + ns::textOf(rt::ValueTraits<rt::Id>::fromValue(args[1])).value_or("?"));
      stateBefore.push_back(launchStateWritten());
      return previous(self, args);
    };
  });
  // Same for objects: the object comes from args[0] and is noted by its JS name.
  Interpose objects(registry.instanceMethod(HYRegister::kRegistObjectOperation), [&](rt::Imp previous) -> rt::Imp {
    return [&, previous](const rt::Id& self, std::span<const rt::Value> args) {
      rt::Id object = rt::ValueTraits<rt::Id>::fromValue(args[0]);
      registrations.push_back("object " + HYJSObjectNameOf(object).value_or("?"));
      stateBefore.push_back(launchStateWritten());
      return previous(self, args);
    };
  });

  HYBoot();

  EXPECT_EQ(registrations,
            (std::vector<std::string>{"class jsBridgeClient", "class ApiBridge", "object XMLHttpRequest"}));
  // All three registrations found every launch key already stored, which pins the writing of
  // launch state before the first registration.
  EXPECT_EQ(stateBefore, (std::vector<bool>{true, true, true}));
  EXPECT_TRUE(ns::UserDefaults::standard()->boolForKey(HYMainBundle::kEverLaunched));

  auto bridgeClient = HYRegister::getClass("jsBridgeClient");
  auto apiBridge = HYRegister::getClass("ApiBridge");
  auto xhr = HYRegister::getClass("XMLHttpRequest");
  ASSERT_TRUE(bridgeClient && apiBridge && xhr);
  // Each registered name leads to its native class.
  EXPECT_EQ(bridgeClient->getNavClass(), &HYApiBridgeManager::classObject());
  EXPECT_EQ(apiBridge->getNavClass(), &HYApiBridge::classObject());
  EXPECT_EQ(xhr->getNavClass(), &HYXMLHttpRequestDispatcher::classObject());
  EXPECT_TRUE(rt::cast<HYXMLHttpRequestDispatcher>(HYRegister::getJSObject("XMLHttpRequest")));
  EXPECT_FALSE(HYRegister::getJSObject("ApiBridge"));  // classes only
}

}  // namespace
