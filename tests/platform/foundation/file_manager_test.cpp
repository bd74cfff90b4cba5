/*
 * Checks the file manager's static operations in a temporary directory: copying trees with links,
 * modes and user extended attributes, moving across file systems, replacing an item with a
 * sibling, listing and describing entries, creating and removing directories, and marking files
 * excluded from backup. Failures are checked through the Error written to the optional
 * out-parameter, its code and, where present, the underlying errno. Fixture helpers write files
 * after creating their parents, read files back whole, and probe whether the file system accepts
 * user attributes so those checks can be skipped. A last test covers the path-text helpers on
 * plain strings.
 */
#include "platform/foundation/file_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <cstring>
#include <iterator>

#include "tests/platform/foundation/unix_socket.h"
#include "tests/support/temp_home.h"

using namespace ns;
namespace fs = std::filesystem;

namespace {

class FileManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    dir = scratch_.path();
  }
  // Joins on the string, so rel may name files in subdirectories.
  std::string at(const std::string& rel) const { return dir + "/" + rel; }
  static void write(const std::string& path, const std::string& text) {
    // Parents first, so a test can write a deep path in one call.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static bool userAttributesWork(const std::string& path) {
    // Sets and removes a throwaway attribute; both must succeed for user attributes to count as
    // usable here.
    return ::setxattr(path.c_str(), "user.probe", "1", 1, 0) == 0 && ::removexattr(path.c_str(), "user.probe") == 0;
  }
  std::string dir;
  TempDir scratch_{"file-manager-test"};
};

TEST_F(FileManagerTest, CopiesTreesWithLinksModesAndUserAttributes) {
  write(at("src/a.txt"), "alpha");
  write(at("src/sub/b.txt"), "beta");
  // A relative link target, so the copy must keep the link text rather than resolve it.
  fs::create_symlink("a.txt", at("src/link"));
  ::chmod(at("src/a.txt").c_str(), 0640);
  bool attributes = userAttributesWork(at("src/a.txt"));
  if (attributes) ::setxattr(at("src/a.txt").c_str(), "user.tag", "red", 3, 0);

  Ref<Error> error;
  ASSERT_TRUE(FileManager::copyItemAtPath(at("src"), at("dst"), &error));
  EXPECT_FALSE(error);
  EXPECT_EQ(read(at("dst/a.txt")), "alpha");
  EXPECT_EQ(read(at("dst/sub/b.txt")), "beta");
  ASSERT_TRUE(fs::is_symlink(at("dst/link")));
  EXPECT_EQ(fs::read_symlink(at("dst/link")), "a.txt");
  EXPECT_EQ(fs::status(at("dst/a.txt")).permissions() & fs::perms::all, fs::perms(0640));
  if (attributes) {
    char value[8] = {};
    EXPECT_EQ(::getxattr(at("dst/a.txt").c_str(), "user.tag", value, sizeof value), 3);
    EXPECT_STREQ(value, "red");
  }

  // The destination must not exist, and a directory never goes into itself.
  EXPECT_FALSE(FileManager::copyItemAtPath(at("src/a.txt"), at("dst/a.txt"), &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), FileManager::kWriteFileExistsError);
  // Copying src into its own subtree is refused, and the check below shows nothing was created
  // there.
  EXPECT_FALSE(FileManager::copyItemAtPath(at("src"), at("src/sub/inner"), nullptr));
  EXPECT_FALSE(fs::exists(at("src/sub/inner")));
  // Cleared so the next check sees only an error set by that call.
  error = nullptr;
  EXPECT_FALSE(FileManager::copyItemAtPath(at("missing"), at("x"), &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), FileManager::kReadNoSuchFileError);
  // The POSIX cause is attached under kUnderlyingErrorKey as its own Error whose code is the errno
  // value.
  auto underlying = as<Error>(error->userInfo()->objectForKey(kUnderlyingErrorKey));
  ASSERT_TRUE(underlying);
  EXPECT_EQ(underlying->code(), ENOENT);
}

TEST_F(FileManagerTest, AFailedCopyLeavesNoPartialDestination) {
  write(at("src/a.txt"), "alpha");
  // A socket has no content a copy could carry: the copy fails after the
  // destination directory and its first file were made.
  bindSocketAt(at("src/z.sock"));
  Ref<Error> error;
  EXPECT_FALSE(FileManager::copyItemAtPath(at("src"), at("dst"), &error));
  EXPECT_TRUE(error);
  // The partly made destination tree is removed after the failure, and the source is untouched.
  EXPECT_FALSE(fs::exists(at("dst")));
  EXPECT_EQ(read(at("src/a.txt")), "alpha");
}

TEST_F(FileManagerTest, MovesRefuseAnExistingDestinationAndCrossFileSystems) {
  write(at("a"), "one");
  write(at("b"), "two");
  Ref<Error> error;
  EXPECT_FALSE(FileManager::moveItemAtPath(at("a"), at("b"), &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), FileManager::kWriteFileExistsError);
  // A refused move leaves both the source and the existing destination unchanged.
  EXPECT_EQ(read(at("a")), "one");
  EXPECT_EQ(read(at("b")), "two");
  ASSERT_TRUE(FileManager::moveItemAtPath(at("a"), at("c"), nullptr));
  EXPECT_FALSE(fs::exists(at("a")));
  EXPECT_EQ(read(at("c")), "one");

  // /dev/shm is a memory file system on Linux: the move becomes copy and remove.
  struct stat here {}, there {};
  // Skipped unless /dev/shm exists and has a different device number from the scratch directory.
  if (::stat("/dev/shm", &there) != 0 || ::stat(dir.c_str(), &here) != 0 || here.st_dev == there.st_dev)
    GTEST_SKIP() << "no second file system to move across";
  // A second TempDir under /dev/shm so the moved tree is cleaned up there too.
  TempDir shm("file-manager-test", "/dev/shm");
  const std::string& other = shm.path();
  write(at("tree/x/y.txt"), "deep");
  // The move crosses devices, so the whole tree is copied and then the source removed.
  EXPECT_TRUE(FileManager::moveItemAtPath(at("tree"), other + "/tree", nullptr));
  EXPECT_FALSE(fs::exists(at("tree")));
  EXPECT_EQ(read(other + "/tree/x/y.txt"), "deep");
}

TEST_F(FileManagerTest, ReplaceSwapsFilesAndDirectoriesInEitherDirection) {
  struct Case {
    const char* name;
    bool oldIsDir, newIsDir;
  } cases[] = {{"file over file", false, false},
               {"dir over file", false, true},
               {"file over dir", true, false},
               {"dir over dir", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The replacement is made beside the target; afterwards only the target may remain in dir.
    std::string target = at("target"), replacement = FileManager::temporarySiblingPath(target);
    if (c.oldIsDir) write(target + "/old.txt", "old");
    else write(target, "old");
    if (c.newIsDir) write(replacement + "/new.txt", "new");
    else write(replacement, "new");
    ASSERT_TRUE(FileManager::replaceItemAtPath(target, replacement, nullptr));
    EXPECT_EQ(read(c.newIsDir ? target + "/new.txt" : target), "new");
    EXPECT_FALSE(fs::exists(replacement));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 1);  // nothing left beside it
    // Cleared so the next case starts from an empty directory.
    fs::remove_all(target);
  }
  // A missing replacement changes nothing.
  write(at("keep"), "kept");
  // The call fails and the existing item keeps its content.
  EXPECT_FALSE(FileManager::replaceItemAtPath(at("keep"), at("none"), nullptr));
  EXPECT_EQ(read(at("keep")), "kept");
}

TEST_F(FileManagerTest, ListingsAndAttributes) {
  write(at("d/b.txt"), "bb");
  write(at("d/a/c.txt"), "c");
  fs::create_directory(at("other"));
  fs::create_directory_symlink(at("other"), at("d/zlink"));
  auto names = FileManager::contentsOfDirectoryAtPath(at("d"));
  ASSERT_TRUE(names);
  // Names come back in sorted order, without . or .., and the directory link is listed as a name
  // of its own.
  EXPECT_EQ(describe(names), describe(array({str("a"), str("b.txt"), str("zlink")})));
  auto subpaths = FileManager::subpathsOfDirectoryAtPath(at("d"));
  ASSERT_TRUE(subpaths);
  // Subpaths are relative to d, with each directory listed before its contents.
  EXPECT_EQ(describe(subpaths), describe(array({str("a"), str("a/c.txt"), str("b.txt"), str("zlink")})));
  Ref<Error> error;
  EXPECT_FALSE(FileManager::contentsOfDirectoryAtPath(at("none"), &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), FileManager::kReadNoSuchFileError);

  auto file = FileManager::attributesOfItemAtPath(at("d/b.txt"));
  ASSERT_TRUE(file);
  EXPECT_EQ(textOf(file->objectForKey(kFileType)), kFileTypeRegular);
  // The size is the byte count of "bb".
  EXPECT_EQ(as<Number>(file->objectForKey(kFileSize))->longLongValue(), 2);
  auto modified = as<Date>(file->objectForKey(kFileModificationDate));
  auto created = as<Date>(file->objectForKey(kFileCreationDate));
  ASSERT_TRUE(modified && created);
  // A second of slack allows creation to be reported slightly after modification.
  EXPECT_LE(created->timeIntervalSinceReferenceDate(), modified->timeIntervalSinceReferenceDate() + 1);
  // The file was just written, so its modification time is within ten minutes of now.
  EXPECT_LT(std::abs(modified->timeIntervalSinceNow()), 600);
  // A link is described itself, not its target.
  auto link = FileManager::attributesOfItemAtPath(at("d/zlink"));
  EXPECT_EQ(textOf(link->objectForKey(kFileType)), kFileTypeSymbolicLink);
  EXPECT_EQ(textOf(FileManager::attributesOfItemAtPath(at("d"))->objectForKey(kFileType)), kFileTypeDirectory);
}

TEST_F(FileManagerTest, DirectoriesAndRemoval) {
  Ref<Error> error;
  EXPECT_TRUE(FileManager::createDirectoryAtPath(at("x/y/z"), true, &error));
  // With intermediates allowed, an existing directory counts as success and error stays null.
  EXPECT_TRUE(FileManager::createDirectoryAtPath(at("x/y/z"), true, &error));  // existing: fine
  EXPECT_FALSE(error);
  // Without intermediates, an existing directory is an error, and so is a missing parent.
  EXPECT_FALSE(FileManager::createDirectoryAtPath(at("x/y/z"), false, &error));
  EXPECT_FALSE(FileManager::createDirectoryAtPath(at("p/q"), false, nullptr));
  write(at("file"), "f");
  // A regular file in the path cannot serve as a parent directory.
  EXPECT_FALSE(FileManager::createDirectoryAtPath(at("file/sub"), true, nullptr));

  // Removal takes a link itself, never what it points at.
  fs::create_directory_symlink(at("x"), at("link"));
  EXPECT_TRUE(FileManager::removeItemAtPath(at("link")));
  EXPECT_TRUE(fs::is_directory(at("x/y/z")));
  EXPECT_TRUE(FileManager::removeItemAtPath(at("x")));
  EXPECT_FALSE(fs::exists(at("x")));
  error = nullptr;
  EXPECT_FALSE(FileManager::removeItemAtPath(at("x"), &error));
  ASSERT_TRUE(error);
  // Removing a missing item reports kNoSuchFileError, a different code from the read error above.
  EXPECT_EQ(error->code(), FileManager::kNoSuchFileError);
}

TEST_F(FileManagerTest, BackupExclusionIsAUserAttribute) {
  write(at("f"), "x");
  if (!userAttributesWork(at("f"))) GTEST_SKIP() << "the file system refuses user attributes";
  EXPECT_FALSE(FileManager::isExcludedFromBackup(at("f")));
  EXPECT_TRUE(FileManager::setExcludedFromBackup(at("f"), true));
  EXPECT_TRUE(FileManager::isExcludedFromBackup(at("f")));
  EXPECT_TRUE(FileManager::setExcludedFromBackup(at("f"), false));
  EXPECT_FALSE(FileManager::isExcludedFromBackup(at("f")));
  // Clearing when the mark is absent still reports success.
  EXPECT_TRUE(FileManager::setExcludedFromBackup(at("f"), false));  // clearing twice is fine
  // A missing file cannot be marked.
  EXPECT_FALSE(FileManager::setExcludedFromBackup(at("none"), true));
}

TEST(PathTextTest, Components) {
  struct Case {
    const char* path;
    const char* parent;
    const char* last;
    const char* extension;
    const char* withoutExtension;
  } cases[] = {
      {"/a/b.png", "/a", "b.png", "png", "/a/b"},   {"/a/b/", "/a", "b", "", "/a/b"},
      {"b", "", "b", "", "b"},                      {"/b", "/", "b", "", "/b"},
      {"/", "/", "/", "", "/"},                      {"/a/.hidden", "/a", ".hidden", "", "/a/.hidden"},
      {"/a/x.tar.gz", "/a", "x.tar.gz", "gz", "/a/x.tar"}, {"/a/dot.", "/a", "dot.", "", "/a/dot."},
  };
  // A bare relative name has an empty parent, and / is both its own parent and its own last
  // component.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(pathDeletingLastComponent(c.path), c.parent);
    EXPECT_EQ(pathLastComponent(c.path), c.last);
    // A leading or trailing dot gives no extension; only the text after the last dot of the last
    // component counts.
    EXPECT_EQ(pathExtension(c.path), c.extension);
    EXPECT_EQ(pathDeletingExtension(c.path), c.withoutExtension);
  }
  EXPECT_TRUE(pathHasParentComponent("a/../b"));
  EXPECT_TRUE(pathHasParentComponent(".."));
  EXPECT_TRUE(pathHasParentComponent("/x/.."));
  // Only a whole component equal to .. counts, not .. inside a longer name.
  EXPECT_FALSE(pathHasParentComponent("a/..b/c.."));
  EXPECT_FALSE(pathHasParentComponent("/a/./b"));
}

}  // namespace
