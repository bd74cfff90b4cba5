// The directory helper of the caches that keep files: what it makes, with
// which mode, and the one log line of a directory that cannot be made, as
// each of the three caches writes it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <string>

#include "brivel/cache/HYCacheFiles.h"
#include "brivel/cache/HYDataValidCache.h"
#include "brivel/cache/HYFileCache.h"
#include "brivel/cache/HYImageCache.h"
#include "platform/foundation/file_manager.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

namespace {

using CacheDirectoryTest = TempHomeLogTest;

mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Read where it is shown, since setting it to read it would race with the
// files that other threads make meanwhile.
mode_t processUmask() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Umask:")) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  return 022;
}

TEST_F(CacheDirectoryTest, MakesTheMissingParentsWithTheModeGivenOrTheProcesssDefault) {
  EXPECT_TRUE(hycache::createCacheDirectory(home + "/m/a/b", 0700));
  EXPECT_EQ(modeOf(home + "/m/a"), 0700u);
  EXPECT_EQ(modeOf(home + "/m/a/b"), 0700u);

  mode_t mask = processUmask();
  EXPECT_TRUE(hycache::createCacheDirectory(home + "/d/a/b"));
  EXPECT_EQ(modeOf(home + "/d/a/b"), 0777u & ~mask);

  EXPECT_TRUE(hycache::createCacheDirectory(home + "/d/a/b", 0700));  // there already: left as it is
  EXPECT_EQ(modeOf(home + "/d/a/b"), 0777u & ~mask);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(CacheDirectoryTest, EveryCacheLogsADirectoryItCannotMakeWithTheErrorsDescription) {
  writeText(home + "/afile", "x");
  const std::string blocked = home + "/afile/sub";
  struct Case {
    const char* name;
    std::function<void()> use;
    std::string path;  // as the cache names it
  };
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
    EXPECT_FALSE(logged("Error creating directory: Not a directory"));
  }
}

}  // namespace
