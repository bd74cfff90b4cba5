#include "platform/foundation/file_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

using namespace ns;
namespace fs = std::filesystem;

namespace {

class FileUtilTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/file_util_test_XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  static unsigned modeOf(const fs::path& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  size_t entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {})); }
  fs::path dir_;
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
