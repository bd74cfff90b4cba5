/*
 * Checks how the main bundle reads Info.plist from whichever resources directory a test has set.
 * The project's own file must carry an identifier and version keys, and a bundle object obtained
 * earlier sees each later change of directory. Missing, unparseable and non-dictionary files yield
 * an empty dictionary and a null identifier, and a message naming Info.plist goes to standard
 * error. TearDown clears the override so later tests fall back to the normal lookup.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/foundation/bundle.h"
#include "zolvan_paths.h"
#include "tests/support/temp_home.h"

using namespace ns;
namespace fs = std::filesystem;

namespace {

class BundleInfo : public testing::Test {
 protected:
  void SetUp() override {
    // Copied here rather than in a member initializer, because scratch_ is declared after dir_ and
    // would not yet be constructed when dir_ is initialized.
    dir_ = scratch_.path();
  }
  void TearDown() override {
    // An empty path clears the override; the other bundle tests rely on starting from the default
    // lookup.
    Bundle::setResourcesDirectoryForTesting("");
  }
  fs::path dir_;
  TempDir scratch_{"bundle-info-test"};
};

TEST_F(BundleInfo, TheProjectInfoPlistNamesTheApp) {
  Bundle::setResourcesDirectoryForTesting(ZOLVAN_SOURCE_RESOURCES);
  auto bundle = Bundle::main();
  EXPECT_EQ(bundle->bundleIdentifier(), "com.zolvan.customer");
  for (const char* key : {"CFBundleShortVersionString", "CFBundleVersion", "CFBundleDisplayName"})
    EXPECT_TRUE(textOf(bundle->objectForInfoDictionaryKey(key))) << key;
  EXPECT_FALSE(bundle->objectForInfoDictionaryKey("NoSuchKey"));
}

TEST_F(BundleInfo, ReadsTheResourcesDirectoryInUseAndToleratesBadFiles) {
  // Taken before any directory is set, so the checks below show the same object follows each
  // switch instead of keeping the first dictionary it read.
  auto bundle = Bundle::main();
  auto useInfo = [&](const std::string& sub, const std::string& content) {
    fs::create_directories(dir_ / sub);
    // An empty content leaves the subdirectory without an Info.plist, which is how the
    // missing-file case is made.
    if (!content.empty()) std::ofstream(dir_ / sub / "Info.plist") << content;
    Bundle::setResourcesDirectoryForTesting((dir_ / sub).string());
  };
  useInfo("a",
          "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
          "<string>one</string><key>CFBundleVersion</key><string>7</string></dict></plist>");
  EXPECT_EQ(bundle->bundleIdentifier(), "one");
  EXPECT_EQ(textOf(bundle->objectForInfoDictionaryKey("CFBundleVersion")), "7");
  // A caller changing its copy changes nothing.
  bundle->infoDictionary()->setObject(str("changed"), "CFBundleVersion");
  EXPECT_EQ(textOf(bundle->objectForInfoDictionaryKey("CFBundleVersion")), "7");

  // Each bad file logs a complaint; capturing keeps it out of the test output and lets the last
  // check see that the file name was mentioned.
  testing::internal::CaptureStderr();
  useInfo("missing", "");
  EXPECT_EQ(bundle->infoDictionary()->count(), 0u);
  useInfo("garbage", "not a plist");
  // Unparseable text leaves no identifier at all rather than an empty string.
  EXPECT_FALSE(bundle->bundleIdentifier());
  // A well-formed plist whose root is an array is treated like a missing one, giving an empty
  // dictionary.
  useInfo("array", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>");
  EXPECT_EQ(bundle->infoDictionary()->count(), 0u);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Info.plist"), std::string::npos);
}

}  // namespace
