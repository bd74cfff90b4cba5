// Temporary directories and app homes for tests: each a directory of its own
// under the system's temporary directory, removed with everything in it when
// its owner goes.
//
//   TempDir              a scratch directory
//   TempHome             a scratch directory made the app's home
//                        (ns::Sandbox), the real home given back at the end
//   TempHomeTest         a fixture with a fresh TempHome for each test
//   TempHomeEnvironment  one TempHome for a whole test program, for programs
//                        whose web views prune the image directory in the
//                        home when they are made
//   writeStampedAgo      a file last changed some seconds ago, as one left by
//                        an earlier process
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/foundation/sandbox.h"

class TempDir {
 public:
  // `prefix` starts the directory's name, so that a directory left by a
  // killed test says whose it is; `parent` is where it is made.
  explicit TempDir(std::string_view prefix = "zolvan-test",
                   const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
    std::string pattern = (parent / (std::string(prefix) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary directory from " + pattern);
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // A path inside the directory.
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

class TempHome {
 public:
  // With `layOut`, the home's directories (Documents, Library, tmp) are
  // made at once, as the app's first use of the sandbox makes them.
  explicit TempHome(std::string_view prefix = "zolvan-home", bool layOut = true) : dir_(prefix) {
    ns::Sandbox::setHomeForTesting(dir_.path());
    if (layOut) ns::Sandbox::documents();
  }
  ~TempHome() { ns::Sandbox::setHomeForTesting(std::nullopt); }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& path() const { return dir_.path(); }
  std::string operator/(std::string_view name) const { return dir_ / name; }

 private:
  TempDir dir_;
};

// Writes `text` to `path` (making its directories) and sets its last change
// `ageSeconds` before now.
inline void writeStampedAgo(const std::string& path, std::string_view text, time_t ageSeconds) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
  struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - ageSeconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class TempHomeTest : public testing::Test {
 protected:
  std::string documents() const { return home + "/Documents"; }

  static void writeText(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static bool exists(const std::string& path) { return std::filesystem::exists(path); }

  TempHome tempHome;
  const std::string home = tempHome.path();
};

class TempHomeEnvironment : public testing::Environment {
 public:
  void SetUp() override { home_.emplace("zolvan-program-home", false); }
  void TearDown() override { home_.reset(); }

 private:
  std::optional<TempHome> home_;
};
