#include "platform/foundation/file_util.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <fstream>

using namespace ns;
namespace fs = std::filesystem;

namespace {

class FileUtilTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_.path();
  }
  static unsigned modeOf(const fs::path& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  size_t entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {})); }
  fs::path dir_;
  TempDir scratch_{"file-util-test"};
};

TEST_F(FileUtilTest, AtomicWriteReplacesWholeWithTheMode) {
  std::string path = (dir_ / "f").string();
  std::ofstream(path) << "a much longer old content";
  ASSERT_TRUE(writeFileAtomically(path, std::string_view("new"), 0600));
  auto bytes = readWholeFile(path);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "new");
  EXPECT_EQ(modeOf(path), 0600u);
  ASSERT_TRUE(writeFileAtomically(path, std::vector<uint8_t>{}, 0644));
  EXPECT_TRUE(readWholeFile(path)->empty());
  EXPECT_EQ(modeOf(path), 0644u);
  EXPECT_EQ(entries(), 1u);  // no temporary file left
}

TEST_F(FileUtilTest, FailuresLeaveTheTargetAndNoTemporaryFile) {
  std::string error;
  EXPECT_FALSE(writeFileAtomically((dir_ / "missing" / "f").string(), std::string_view("x"), 0644, &error));
  EXPECT_FALSE(error.empty());
  // The target is a directory: the rename fails and the directory stays.
  fs::create_directory(dir_ / "d");
  EXPECT_FALSE(writeFileAtomically((dir_ / "d").string(), std::string_view("x")));
  EXPECT_TRUE(fs::is_directory(dir_ / "d"));
  EXPECT_EQ(entries(), 1u);
}

TEST_F(FileUtilTest, ANameAsLongAsTheFileSystemAllowsIsWrittenAtomically) {
  std::string path = (dir_ / std::string(255, 'n')).string();
  for (FileSync sync : {FileSync::Synced, FileSync::Unsynced}) {
    std::string error;
    ASSERT_TRUE(writeFileAtomically(path, std::string_view("long"), 0600, &error, sync)) << error;
    auto bytes = readWholeFile(path);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "long");
    EXPECT_EQ(entries(), 1u);
  }
}

TEST_F(FileUtilTest, TemporariesHaveShortHiddenNamesThatOnlyTheirOwnSweepRemoves) {
  std::string target = (dir_ / "target").string();
  auto tmp = writeTemporaryFileBeside(target, "x", 0600, nullptr, nullptr, FileSync::Unsynced);
  ASSERT_TRUE(tmp);
  std::string name = fs::path(*tmp).filename().string();
  EXPECT_TRUE(isAtomicWriteTemporaryName(name)) << name;
  EXPECT_EQ(name.front(), '.');
  EXPECT_EQ(fs::path(*tmp).parent_path(), dir_);

  // Left behind by writes cut off before this process started: stamped an
  // hour ago. One that a write of this process is filling: stamped now, or
  // a second ago, which is where the kernel's coarse clock and a file
  // system's granularity put a write of the process's first moments (older
  // than its start read from a fine clock). Whenever this process started,
  // only the first kind goes, and only under a name that nothing but an
  // atomic write gives: a user's hidden files stay, however old.
  auto make = [&](const fs::path& p, time_t age) {
    std::ofstream(p) << "partial";
    if (age == 0) return;
    struct timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) - age, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  };
  struct Case {
    const char* name;
    time_t ageSeconds;
    bool temporaryName;
    bool swept;
  };
  const Case cases[] = {
      {".brivel-tmp.AAAAAA", 3600, true, true},     // an earlier process's, cut off
      {".brivel-tmp.b4Zq09", 3600, true, true},     // letters and digits of both cases
      {".brivel-tmp.DDDDDD", 0, true, false},       // this process's
      {".brivel-tmp.EEEEEE", 1, true, false},       // this process's, stamped coarsely
      {".tmp.notes1", 3600, false, false},          // a user's own hidden file
      {".tmp.AAAAAA", 3600, false, false},          // the same
      {".brivel-tmp.AAAAA", 3600, false, false},    // a character short
      {".brivel-tmp.AAAAAAA", 3600, false, false},  // one too many
      {".brivel-tmp.AA-A.A", 3600, false, false},   // not mkostemp's characters
      {".brivel-tmp.AAAAA ", 3600, false, false},
      {"x.brivel-tmp.AAAAAA", 3600, false, false},  // the prefix not at the start
      {".brivel-tmp.", 3600, false, false},
      {"kept.XXXXXX", 3600, false, false},
  };
  for (const Case& c : cases) make(dir_ / c.name, c.ageSeconds);
  fs::create_directory(dir_ / "sub");
  make(dir_ / "sub" / ".brivel-tmp.CCCCCC", 3600);  // not in the directory itself
  fs::create_directory(dir_ / ".brivel-tmp.DIRDIR");  // no regular file
  EXPECT_EQ(removeStaleTemporaries(dir_.string()), 2u);
  for (const Case& c : cases) {
    EXPECT_EQ(isAtomicWriteTemporaryName(c.name), c.temporaryName) << c.name;
    EXPECT_EQ(fs::exists(dir_ / c.name), !c.swept) << c.name;
  }
  EXPECT_TRUE(fs::exists(dir_ / "sub" / ".brivel-tmp.CCCCCC"));
  EXPECT_TRUE(fs::is_directory(dir_ / ".brivel-tmp.DIRDIR"));
  EXPECT_TRUE(fs::exists(*tmp));
  EXPECT_EQ(removeStaleTemporaries((dir_ / "missing").string()), 0u);

  // The owners' sweep looks at a directory once in a process.
  std::string sub = (dir_ / "sub").string();
  EXPECT_EQ(removeStaleTemporariesOnce(sub), 1u);
  make(dir_ / "sub" / ".brivel-tmp.FFFFFF", 3600);
  EXPECT_EQ(removeStaleTemporariesOnce(sub), 0u);
  EXPECT_TRUE(fs::exists(dir_ / "sub" / ".brivel-tmp.FFFFFF"));
}

TEST_F(FileUtilTest, ReadsOnlyRegularFiles) {
  std::string error;
  EXPECT_FALSE(readWholeFile((dir_ / "none").string(), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(readWholeFile(dir_.string()));
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(readWholeFile((dir_ / "fifo").string()));  // returns, does not wait for a writer
}

TEST_F(FileUtilTest, CreatesDirectoriesWithTheMode) {
  fs::path deep = dir_ / "a" / "b" / "c";
  EXPECT_TRUE(createDirectories(deep.string(), 0700));
  EXPECT_EQ(modeOf(deep), 0700u);
  EXPECT_EQ(modeOf(dir_ / "a"), 0700u);
  EXPECT_TRUE(createDirectories(deep.string(), 0755));  // exists: unchanged
  EXPECT_EQ(modeOf(deep), 0700u);
  std::ofstream((dir_ / "file").string()) << "x";
  EXPECT_FALSE(createDirectories((dir_ / "file").string()));
}

}  // namespace
