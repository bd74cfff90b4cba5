/*
 * Checks that HYSandbox builds its container paths under a home directory redirected into a
 * scratch folder, and that touch creates missing directories, leaves existing entries alone and
 * answers its path even when creation fails. SetUp installs the home before any path is asked for,
 * and TearDown removes it so later tests see the normal home.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <stdlib.h>

#include "brivel/utils/HYSandbox.h"
#include "platform/foundation/sandbox.h"
#include "tests/support/temp_home.h"

namespace fs = std::filesystem;

namespace {

class SandboxPathsTest : public testing::Test {
 protected:
  void SetUp() override {
    dir = scratch_.path();
    home = dir + "/home";
    ns::Sandbox::setHomeForTesting(home);
  }
  void TearDown() override {
    ns::Sandbox::setHomeForTesting(std::nullopt);
  }
  std::string dir, home;
  TempDir scratch_{"hysandbox"};
};

TEST_F(SandboxPathsTest, PathsKeepTheContainersNames) {
  EXPECT_EQ(HYSandbox::docPath(), home + "/Documents");
  EXPECT_EQ(HYSandbox::libPrefPath(), home + "/Library/Preference");
  EXPECT_EQ(HYSandbox::libCachePath(), home + "/Library/Caches");
  EXPECT_EQ(HYSandbox::tmpPath(), home + "/Library/tmp");
  EXPECT_EQ(HYSandbox::appPath(), home + "/Applications");
  // The documents path is a directory once it has been asked for, though the test itself creates
  // nothing under home.
  EXPECT_TRUE(fs::is_directory(HYSandbox::docPath()));
}

TEST_F(SandboxPathsTest, Touch) {
  // A missing path becomes a directory with its parents.
  std::string nested = dir + "/a/b/c";
  EXPECT_EQ(HYSandbox::touch(nested), nested);
  EXPECT_TRUE(fs::is_directory(nested));

  // Something already there is left as it is.
  std::string file = dir + "/file";
  std::ofstream(file) << "keep";
  EXPECT_EQ(HYSandbox::touch(file), file);
  EXPECT_TRUE(fs::is_regular_file(file));
  std::ifstream in(file);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "keep");

  // A failure is ignored: the path is still answered.
  std::string under = file + "/x";
  // Creating a directory below a regular file fails, yet touch still hands back the path, so its
  // answer does not show that the directory exists.
  EXPECT_EQ(HYSandbox::touch(under), under);
  EXPECT_FALSE(fs::exists(under));
}

}  // namespace
