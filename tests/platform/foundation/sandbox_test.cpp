/*
 * Tests how the sandbox picks its home directory and lays out the folders under it. The home comes
 * from an app-specific environment variable, from a default under the user's home when that
 * variable is unset or empty, or from a test override. The tests check that a missing home is
 * created with mode 0700 together with its standard subdirectories, that an existing home keeps
 * its mode and files, and that paths are still answered when nothing can be created. The fixture
 * saves and restores both environment variables and clears the override around each test, since
 * all three are process-wide.
 */
#include "platform/foundation/sandbox.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include <stdlib.h>

namespace fs = std::filesystem;

namespace {

// Each test gets its own temporary directory and the environment back.
class SandboxTest : public testing::Test {
 protected:
  void SetUp() override {
    dir = scratch_.path();
    saveEnv("HOME", savedHome);
    saveEnv("ZOLVAN_HOME", savedZolvanHome);
    // Clears any override, so home() reads the environment.
    ns::Sandbox::setHomeForTesting(std::nullopt);
  }
  void TearDown() override {
    restoreEnv("HOME", savedHome);
    restoreEnv("ZOLVAN_HOME", savedZolvanHome);
    ns::Sandbox::setHomeForTesting(std::nullopt);
  }
  static void saveEnv(const char* name, std::optional<std::string>& slot) {
    // An unset variable leaves the slot empty, so TearDown unsets it instead of setting it to an
    // empty text.
    if (const char* v = getenv(name)) slot = v;
  }
  static void restoreEnv(const char* name, const std::optional<std::string>& slot) {
    if (slot)
      setenv(name, slot->c_str(), 1);
    else
      unsetenv(name);
  }
  static unsigned modeOf(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return 0;
    // Keeps the permission and special bits, so a mode such as 0700 compares directly; 0 means
    // stat failed.
    return st.st_mode & 07777;
  }

  std::string dir;
  std::optional<std::string> savedHome, savedZolvanHome;
  TempDir scratch_{"sandbox-test"};
};

TEST_F(SandboxTest, HomeFromTheEnvironment) {
  const std::string zolvanHome = dir + "/z";
  setenv("ZOLVAN_HOME", zolvanHome.c_str(), 1);
  EXPECT_EQ(ns::Sandbox::home(), zolvanHome);

  // Unset or empty: the default under the user's home.
  setenv("HOME", dir.c_str(), 1);
  // Both an unset and an empty variable must fall back to the default.
  for (bool empty : {false, true}) {
    if (empty)
      setenv("ZOLVAN_HOME", "", 1);
    else
      unsetenv("ZOLVAN_HOME");
    EXPECT_EQ(ns::Sandbox::home(), dir + "/.local/share/zolvan");
  }
  // Asking for the default home also creates its Documents folder.
  EXPECT_TRUE(fs::is_directory(dir + "/.local/share/zolvan/Documents"));
}

TEST_F(SandboxTest, MissingHomeIsMadePrivateWithItsDirectories) {
  const std::string home = dir + "/deep/er/home";
  // The trailing slash is dropped from every answered path.
  ns::Sandbox::setHomeForTesting(home + "/");
  EXPECT_EQ(ns::Sandbox::documents(), home + "/Documents");
  EXPECT_EQ(modeOf(home), 0700u);
  const std::pair<std::string, std::string> paths[] = {
      {ns::Sandbox::documents(), home + "/Documents"},
      {ns::Sandbox::library(), home + "/Library"},
      {ns::Sandbox::caches(), home + "/Library/Caches"},
      {ns::Sandbox::preferences(), home + "/Library/Preferences"},
      {ns::Sandbox::tmp(), home + "/tmp"},
  };
  for (const auto& [got, expected] : paths) {
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(fs::is_directory(expected)) << expected;
  }
  // Applications and Application Support are only named, not created; the latter is checked to be
  // absent.
  EXPECT_EQ(ns::Sandbox::applications(), home + "/Applications");
  EXPECT_EQ(ns::Sandbox::applicationSupport(), home + "/Library/Application Support");
  EXPECT_FALSE(fs::exists(home + "/Library/Application Support"));
}

TEST_F(SandboxTest, ExistingHomeKeepsItsModeAndContent) {
  const std::string home = dir + "/existing";
  fs::create_directories(home + "/Documents");
  // A mode other than 0700, so the test can tell that home() left it alone.
  chmod(home.c_str(), 0750);
  {
    std::FILE* f = std::fopen((home + "/Documents/keep").c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs("x", f);
    std::fclose(f);
  }
  ns::Sandbox::setHomeForTesting(home);
  EXPECT_EQ(ns::Sandbox::home(), home);
  EXPECT_EQ(modeOf(home), 0750u);
  EXPECT_TRUE(fs::exists(home + "/Documents/keep"));
  EXPECT_TRUE(fs::is_directory(home + "/Library/Caches"));
}

TEST_F(SandboxTest, UnwritableHomeStillAnswersPaths) {
  const std::string file = dir + "/file";
  std::fclose(std::fopen(file.c_str(), "w"));
  // A regular file stands where a parent directory is needed, so nothing can be created; paths are
  // answered anyway and the file is left intact.
  ns::Sandbox::setHomeForTesting(file + "/home");
  EXPECT_EQ(ns::Sandbox::documents(), file + "/home/Documents");
  EXPECT_TRUE(fs::is_regular_file(file));
}

}  // namespace
