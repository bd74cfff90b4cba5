// The file facade's tests: a fresh home and resources directory for each
// test, the facade's base directories worked out again for it.
#pragma once

#include <sys/xattr.h>

#include <filesystem>
#include <optional>
#include <string>

#include "brivel/files/HYFileManager.h"
#include "platform/foundation/bundle.h"
#include "tests/support/temp_home.h"

class FileManagerTest : public TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    bundle = home + "/bundle";
    std::filesystem::create_directories(bundle);
    ns::Bundle::setResourcesDirectoryForTesting(bundle);
    HYFileManager::resetForTesting();
  }
  void TearDown() override {
    HYFileManager::resetForTesting();
    ns::Bundle::setResourcesDirectoryForTesting("");
    TempHomeTest::TearDown();
  }

  std::string doc(const std::string& rel) const { return documents() + "/" + rel; }
  std::string caches() const { return home + "/Library/Caches"; }

  // The name and reason of the named exception that the call raised; nullopt
  // when it raised none.
  template <class F>
  static std::optional<std::pair<std::string, std::string>> raised(F&& call) {
    try {
      call();
    } catch (const rt::Exception& e) {
      return std::make_pair(e.name(), e.reason());
    }
    return std::nullopt;
  }

  // Whether this home's file system takes "user." extended attributes.
  bool userAttributesWork() const {
    std::string probe = home + "/probe";
    writeText(probe, "");
    bool ok = ::setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
    std::filesystem::remove(probe);
    return ok;
  }

  std::string bundle;
};
