// The directory helper of the caches that keep files: what it makes, with
// which mode, and the one log line of a directory that cannot be made, as
// each of the three caches writes it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <string>

#include "brivel/cache/HYCacheFiles.h"
#include "brivel/cache/HYDataValidCache.h"
#include "brivel/cache/HYFileCache.h"
#include "brivel/cache/HYImageCache.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/sandbox.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

namespace {

using CacheDirectoryTest = TempHomeLogTest;

// Keeps the permission bits including setuid, setgid and sticky. A failed stat gives 0, so a
// missing path fails every mode comparison instead of aborting the test.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Every parent that is made gets the requested mode, not just the last directory. Without a mode,
// 0700 is used.
TEST_F(CacheDirectoryTest, MakesTheMissingParentsWithTheModeGivenOr0700) {
  EXPECT_TRUE(hycache::createCacheDirectory(home + "/m/a/b", 0750));
  EXPECT_EQ(modeOf(home + "/m/a"), 0750u);
  EXPECT_EQ(modeOf(home + "/m/a/b"), 0750u);

  EXPECT_TRUE(hycache::createCacheDirectory(home + "/d/a/b"));
  EXPECT_EQ(modeOf(home + "/d/a"), 0700u);
  EXPECT_EQ(modeOf(home + "/d/a/b"), 0700u);

  // An existing directory still answers true and keeps its 0750; the mode is not changed.
  EXPECT_TRUE(hycache::createCacheDirectory(home + "/m/a/b", 0700));  // there already: left as it is
  EXPECT_EQ(modeOf(home + "/m/a/b"), 0750u);
  EXPECT_TRUE(log.lines().empty());
}

// The shared "Data Cache" directory (and "Private Documents" above it) is
// the user's alone whichever cache makes it first.
TEST(CacheDirectoryModeTest, TheSharedDirectoryIs0700WhicheverCacheMakesItFirst) {
  struct Case {
    const char* name;
    std::function<void()> use;
    const char* made;  // under Library/Private Documents
  };
  // Each case uses its own TempHome, so whichever cache runs is the first to make the shared
  // directories.
  const Case cases[] = {
      {"data cache", [] { HYDataValidCache().setCacheAuto("k", ns::str("v"), 60); }, "Data Cache"},
      {"data cache of a user", [] { HYDataValidCache::initWithCacheUser(std::string("u1"))->cacheDirectory(); },
       "Data Cache/u1"},
      {"file cache", [] { HYFileCache().setCache("k", ns::str("v")); }, "Data Cache"},
      {"file cache of a user", [] { HYFileCache::initWithCacheUser(std::string("u1"))->cacheDirectory(); },
       "Data Cache/u1"},
      {"image cache", [] { HYImageCache().cacheDirectory(); }, "Image Cache"},
      {"image cache set to the data cache's directory",
       [] { HYImageCache().setCacheDirectory(ns::Sandbox::library() + "/Private Documents/Data Cache"); },
       "Data Cache"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    c.use();
    const std::string privateDocuments = home / "Library/Private Documents";
    EXPECT_EQ(modeOf(privateDocuments), 0700u);
    // Walks up from the made directory to Private Documents, dropping the last component each
    // time. For "Data Cache/u1" it checks ".../Data Cache/u1", then ".../Data Cache", then stops.
    for (std::string dir = privateDocuments + "/" + c.made; dir != privateDocuments;
         dir = dir.substr(0, dir.rfind('/')))
      EXPECT_EQ(modeOf(dir), 0700u) << dir;
  }
}

TEST_F(CacheDirectoryTest, EveryCacheLogsADirectoryItCannotMakeWithTheErrorsDescription) {
  // A regular file where a directory is expected makes any path beneath it fail with ENOTDIR.
  writeText(home + "/afile", "x");
  const std::string blocked = home + "/afile/sub";
  struct Case {
    const char* name;
    std::function<void()> use;
    std::string path;  // as the cache names it
  };
  // The file cache joins its directory and "sub" with a trailing slash, so its expected path ends
  // in "/".
  const Case cases[] = {
      {"image cache", [&] { HYImageCache().setCacheDirectory(blocked); }, blocked},
      {"file cache", [&] { HYFileCache().setCacheDirectory(home + "/afile", std::string("sub")); }, blocked + "/"},
      {"data cache", [&] { HYDataValidCache().setCacheDirectory(blocked); }, blocked},
      {"the helper", [&] { EXPECT_FALSE(hycache::createCacheDirectory(blocked)); }, blocked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    c.use();
    std::string expected =
        "Error creating directory: " + ns::FileManager::errorForErrno(ENOTDIR, c.path, true)->localizedDescription();
    EXPECT_TRUE(logged(expected)) << expected;
    // The bare strerror text must not appear as the whole description.
    EXPECT_FALSE(logged("Error creating directory: Not a directory"));
  }
}

}  // namespace
