/*
 * Exercises the HYFileManager facade end to end: path resolution under the base directories, type
 * and attribute queries, writing each kind of content, copy, move and rename with and without
 * overwrite, the asynchronous variants on the main run loop, listing and removal, and typed reads.
 * Each test runs in the fixture's fresh home, so a relative path lands under that home's Documents
 * and an absolute one is taken as given when it lies in a base directory. Calls that take a
 * `rt::Ref<ns::Error>*` are checked both for their answer and for what they leave in that slot.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <fstream>
#include <thread>

#include "brivel/files/HYFileArchiver.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/file_util.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/plist.h"
#include "platform/media/png_codec.h"
#include "tests/brivel/files/file_manager_fixture.h"
#include "tests/platform/foundation/unix_socket.h"

namespace fs = std::filesystem;
using FM = HYFileManager;

namespace {

// Every byte of the RGBA bitmap is 0x7f, four bytes per pixel, so the default 3x2 image holds 24
// bytes; `size_t{w}` widens before the multiplication so the byte count cannot wrap in 32 bits.
rt::Ref<ui::Image> smallImage(uint32_t w = 3, uint32_t h = 2) {
  media::Bitmap b{w, h, std::vector<uint8_t>(size_t{w} * h * 4, 0x7f)};
  return ui::Image::imageWithBitmap(std::move(b));
}

// --- Paths ---------------------------------------------------------------------

TEST_F(FileManagerTest, ResolvesRelativeAndForeignPathsUnderDocuments) {
  // A `resolved` of nullopt means `absolutePath` is expected to refuse the path rather than map
  // it.
  struct Case {
    std::string path;
    std::optional<std::string> resolved;
  } cases[] = {
      {"a/b.txt", doc("a/b.txt")},
      {caches() + "/x", caches() + "/x"},
      {"/etc/hosts", doc("etc/hosts")},
      {"/", documents()},
      {"", documents()},
      {documents(), documents()},
      // A sibling that merely shares the text of a base directory is not in it.
      {documents() + "2/x", documents() + home + "/Documents2/x"},
      // Nothing leaves its base directory.
      {"a/../b", std::nullopt},
      {"../x", std::nullopt},
      {documents() + "/../Library/x", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
  };
  // A foreign absolute path keeps its whole text beneath Documents: "/etc/hosts" becomes
  // Documents/etc/hosts, and the sibling case becomes Documents followed by the sibling's full
  // absolute path.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FM::absolutePath(c.path), c.resolved);
  }
  // Longest first: a path in Caches belongs to Caches, not to Library.
  EXPECT_EQ(FM::absoluteDirectoryForPath(caches() + "/img/a.png"), caches());
  EXPECT_EQ(FM::absoluteDirectoryForPath(home + "/Library/Preferences/p"), home + "/Library");
  // Unlike `absolutePath`, this does not fall back to Documents: a bare root or a relative path
  // belongs to no base directory.
  EXPECT_EQ(FM::absoluteDirectoryForPath("/"), std::nullopt);
  EXPECT_EQ(FM::absoluteDirectoryForPath("relative"), std::nullopt);
  // Six base directories ordered by falling length; that order is what lets the prefix match above
  // pick Caches before Library.
  auto dirs = FM::absoluteDirectories();
  ASSERT_EQ(dirs.size(), 6u);
  EXPECT_TRUE(std::is_sorted(dirs.begin(), dirs.end(), [](auto& a, auto& b) { return a.size() > b.size(); }));
  EXPECT_NE(std::find(dirs.begin(), dirs.end(), bundle), dirs.end());
  EXPECT_NE(std::find(dirs.begin(), dirs.end(), home + "/Library/Application Support"), dirs.end());
}

TEST_F(FileManagerTest, DirectoryPathsPlistNamesUrlsAndBundleReads) {
  EXPECT_EQ(FM::pathForDocumentsDirectory(), documents());
  EXPECT_EQ(FM::pathForTemporaryDirectory(), home + "/tmp");
  EXPECT_EQ(FM::pathForCachesDirectoryWithPath("img/a.png"), caches() + "/img/a.png");
  EXPECT_EQ(FM::pathForApplicationSupportDirectoryWithPath("db"), home + "/Library/Application Support/db");
  EXPECT_EQ(FM::pathForMainBundleDirectoryWithPath("x.js"), bundle + "/x.js");
  // ".plist" is appended only to a name without an extension: "Info" gives Info.plist, while
  // "list.xml" is kept as it is.
  EXPECT_EQ(FM::pathForPlistNamed("Info"), bundle + "/Info.plist");
  EXPECT_EQ(FM::pathForPlistNamed("list.xml"), bundle + "/list.xml");

  // The URL is built from the resolved absolute path, so the space comes out as %20; a path that
  // `absolutePath` refuses gives no URL.
  auto url = FM::urlForItemAtPath("a b.txt");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->absoluteString(), "file://" + documents() + "/a%20b.txt");
  EXPECT_FALSE(FM::urlForItemAtPath("../x"));

  writeText(bundle + "/page.js", "var x;");
  // Name and extension are joined inside the bundle directory; a missing name, a missing file or a
  // name that climbs out of the bundle each give no data.
  auto data = FM::readBundleWithFileName("page", "js");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->view(), "var x;");
  EXPECT_FALSE(FM::readBundleWithFileName(std::nullopt, "js"));
  EXPECT_FALSE(FM::readBundleWithFileName("missing", "js"));
  EXPECT_FALSE(FM::readBundleWithFileName("../page", "js"));
}

// --- Tests and attributes ----------------------------------------------------------

TEST_F(FileManagerTest, TypesEmptinessAndLinks) {
  writeText(doc("empty.txt"), "");
  writeText(doc("full.txt"), "x");
  fs::create_directories(doc("emptydir"));
  writeText(doc("fulldir/a"), "a");
  fs::create_symlink(doc("full.txt"), doc("filelink"));
  fs::create_directory_symlink(doc("fulldir"), doc("dirlink"));
  fs::create_symlink(doc("nowhere"), doc("dangling"));
  // Links answer `exists` through their target, so the dangling one is false, yet they are neither
  // file nor directory; `isEmpty` holds only for a zero-length file or a directory with no
  // entries.
  struct Case {
    const char* path;
    bool exists, isFile, isDir, isEmpty;
  } cases[] = {
      {"empty.txt", true, true, false, true},   {"full.txt", true, true, false, false},
      {"emptydir", true, false, true, true},    {"fulldir", true, false, true, false},
      {"filelink", true, false, false, false},  {"dirlink", true, false, false, false},
      {"dangling", false, false, false, false}, {"missing", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FM::exists(c.path), c.exists);
    EXPECT_EQ(FM::isFile(c.path), c.isFile);
    EXPECT_EQ(FM::isDir(c.path), c.isDir);
    EXPECT_EQ(FM::isEmpty(c.path), c.isEmpty);
  }
  // existsFast takes the path as given: a relative one is not under Documents.
  EXPECT_TRUE(FM::existsFast(doc("full.txt")));
  EXPECT_FALSE(FM::existsFast("full.txt"));
  // Unlike `existsFast`, these resolve the relative name under Documents; `writeText` leaves the
  // file without an execute bit.
  EXPECT_TRUE(FM::isReadable("full.txt"));
  EXPECT_TRUE(FM::isWritable("full.txt"));
  EXPECT_FALSE(FM::isExecutable("full.txt"));

  // `attribute` picks one key out of the item's attribute dictionary; the size is 1 because the
  // file holds "x".
  EXPECT_EQ(ns::textOf(FM::attribute("full.txt", ns::kFileType)), ns::kFileTypeRegular);
  EXPECT_EQ(ns::as<ns::Number>(FM::attribute("full.txt", ns::kFileSize))->longLongValue(), 1);
  rt::Ref<ns::Error> error;
  // A missing item gives no dictionary and fills the slot with the platform's no-such-file read
  // code.
  EXPECT_FALSE(FM::attributes("missing", &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), ns::FileManager::kReadNoSuchFileError);
}

TEST_F(FileManagerTest, ErrorSlotRule) {
  rt::Ref<ns::Error> empty, filled = ns::Error::make("NSCocoaErrorDomain", 4);
  // The rule: a null slot pointer and a slot holding no error both count as no error; only a
  // filled slot counts as one.
  EXPECT_TRUE(FM::isNotError(nullptr));
  EXPECT_TRUE(FM::isNotError(&empty));
  EXPECT_FALSE(FM::isNotError(&filled));
  // An error already in the slot fails the operation, whatever the step did.
  writeText(doc("a"), "a");
  EXPECT_FALSE(FM::copy("a", "b", &filled));
  // On success an empty slot stays empty.
  EXPECT_TRUE(FM::copy("a", "c", &empty));
  EXPECT_FALSE(empty);
}

// --- Creating and writing ------------------------------------------------------------

// Content whose archiving takes a while: another writer puts a file at the
// target meanwhile, after the create has looked and found nothing there.
class RacedContent : public rt::Object {
  RT_CLASS(RacedContent, rt::Object)
 public:
  // Shared with `encodeWithCoder`, which has no other way to learn where the racing file goes.
  static inline std::string racerPath;
  // Writing the racer's file during archiving puts it in place after the create has already
  // looked; the one encoded int keeps the archive different from the racer's text.
  void encodeWithCoder(ns::Coder& coder) const {
    std::ofstream(racerPath) << "the other writer's";
    coder.encodeInt(1, "n");
  }
  bool initWithCoder(ns::Coder&) { return true; }
};

TEST_F(FileManagerTest, ARefusedCreateChangesNothingEvenWhenTheTargetAppearsMeanwhile) {
  // The keyed archiver takes only registered classes, so the content is registered for this test
  // and unregistered at its end so that later tests do not find it.
  ns::KeyedArchiver::registerCodableClass<RacedContent>();
  RacedContent::racerPath = doc("raced.bin");
  // Without overwrite the create must answer false and keep the file that appeared while it
  // archived.
  EXPECT_FALSE(FM::createFile("raced.bin", std::make_shared<RacedContent>()));
  EXPECT_EQ(readText(doc("raced.bin")), "the other writer's");
  // The refused write must also remove its own atomic-write temporary.
  for (const auto& entry : fs::directory_iterator(documents()))
    EXPECT_FALSE(ns::isAtomicWriteTemporaryName(entry.path().filename().string())) << entry.path();
  // Overwriting replaces it as before.
  EXPECT_TRUE(FM::createFile("raced.bin", std::make_shared<RacedContent>(), true));
  EXPECT_NE(readText(doc("raced.bin")), "the other writer's");
  ns::KeyedArchiver::unregisterCodableClass(RacedContent::classObject());
}

// A write cut off by a killed process leaves its temporary beside the file;
// the facade's writes remove those of earlier processes from a directory
// when they first write into it, and keep one a write of this process may
// be filling and a user's own file whatever its name looks like.
TEST_F(FileManagerTest, WritesSweepTheTemporariesOfEarlierProcessesFromTheirDirectory) {
  // Each case plants temporaries in `directory` and then writes into it with `write`.
  struct Case {
    const char* name;
    std::string directory;
    std::function<bool()> write;
  };
  // Four writers reach a directory for the first time: a create into a new subdirectory, a write
  // into Documents, an overwriting create, and a file archiver rooted outside Documents.
  const Case cases[] = {
      {"a created file", doc("created"), [] { return FM::createFile("created/a.txt", ns::str("a")); }},
      {"a file written into Documents", documents(),
       [] { return FM::writeFileAtPath("notes.txt", ns::str("a")); }},
      {"a replaced file", doc("replaced"),
       [this] {
         // Writing the old file first makes the directory exist, so the sweep has to happen on the
         // replacing write.
         writeText(doc("replaced/a.txt"), "old");
         return FM::createFile("replaced/a.txt", ns::str("a"), true);
       }},
      {"a file archiver's file", home + "/archived",
       [this] {
         return std::make_shared<HYFileArchiver>(home + "/archived")
             ->writePathFileForName_withData("a.bin", ns::Data::fromString("a"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // `writeStampedAgo` backdates the modification time by the given seconds, so only age and name
    // tell the three apart.
    writeStampedAgo(c.directory + "/.brivel-tmp.e4RL1r", "partial", 3600);  // an earlier process's
    writeStampedAgo(c.directory + "/.brivel-tmp.n0W1sh", "partial", 0);     // this process's
    writeStampedAgo(c.directory + "/.tmp.notes1", "mine", 3600);            // the user's
    // The test expects only the old file with the facade's prefix to go; the fresh one with that
    // prefix and the user's file stay whatever their age.
    EXPECT_TRUE(c.write());
    EXPECT_FALSE(exists(c.directory + "/.brivel-tmp.e4RL1r"));
    EXPECT_TRUE(exists(c.directory + "/.brivel-tmp.n0W1sh"));
    EXPECT_EQ(readText(c.directory + "/.tmp.notes1"), "mine");
  }
}

TEST_F(FileManagerTest, CreateRefusesAnExistingItemUnlessOverwriting) {
  // Intermediate directories are made, and no content means an empty file.
  EXPECT_TRUE(FM::createFile("new/dir/a.txt"));
  EXPECT_TRUE(exists(doc("new/dir/a.txt")));
  EXPECT_EQ(readText(doc("new/dir/a.txt")), "");
  writeText(doc("old.txt"), "old");
  EXPECT_FALSE(FM::createFile("old.txt"));
  EXPECT_FALSE(FM::createFile("old.txt", ns::str("new")));
  // The refusal comes first: content that has no written form raises nothing
  // when nothing would be written.
  EXPECT_FALSE(FM::createFile("old.txt", std::make_shared<rt::Object>()));
  EXPECT_FALSE(FM::createFile("old.txt", std::make_shared<ui::ImageView>()));
  EXPECT_EQ(readText(doc("old.txt")), "old");
  EXPECT_TRUE(FM::createFile("old.txt", ns::str("new"), true));
  EXPECT_EQ(readText(doc("old.txt")), "new");
  // The bool overload overwrites with empty content, truncating "new" to nothing.
  EXPECT_TRUE(FM::createFile("old.txt", true));
  EXPECT_EQ(readText(doc("old.txt")), "");
  // An image view with an image is written as its image's PNG, which then reads back as an image.
  EXPECT_TRUE(FM::createFile("view.png", std::make_shared<ui::ImageView>(smallImage())));
  EXPECT_TRUE(FM::readFileAtPathAsImage("view.png"));

  // `createDirForPath` makes every level; `createDirForFilePath` makes only the parent and leaves
  // the file itself uncreated.
  EXPECT_TRUE(FM::createDirForPath("x/y/z"));
  EXPECT_TRUE(fs::is_directory(doc("x/y/z")));
  EXPECT_TRUE(FM::createDirForFilePath("p/q/file.txt"));
  EXPECT_TRUE(fs::is_directory(doc("p/q")));
  EXPECT_FALSE(exists(doc("p/q/file.txt")));
  // A file path that names a base directory is no file path.
  EXPECT_FALSE(FM::createFile(""));
  EXPECT_FALSE(FM::createFile(".", true));
  EXPECT_FALSE(FM::writeFileAtPath(documents(), ns::str("x")));
  // The refused writes leave Documents a directory.
  EXPECT_TRUE(fs::is_directory(documents()));
}

TEST_F(FileManagerTest, WritesEachKindOfContentInItsOwnFormat) {
  auto list = ns::array({ns::str("a"), ns::num(1)});
  auto dict = ns::dict({{"k", ns::str("v")}});
  EXPECT_TRUE(FM::writeFileAtPath("list.plist", list));
  // Array and dictionary round-trip through property-list files.
  EXPECT_EQ(ns::describe(FM::readFileAsArray("list.plist")), ns::describe(list));
  EXPECT_NE(readText(doc("list.plist")).find("<?xml"), std::string::npos);  // XML, as the platform writes it
  EXPECT_TRUE(FM::writeFileAtPath("dict.plist", dict));
  EXPECT_EQ(ns::describe(FM::readFileAsMutableDictionary("dict.plist")), ns::describe(dict));
  // A dictionary plist read as an array gives nothing, not a wrapped value.
  EXPECT_FALSE(FM::readFileAsArray("dict.plist"));
  // Data is written byte for byte, zero bytes included.
  EXPECT_TRUE(FM::writeFileAtPath("raw.bin", ns::Data::fromString(std::string("\0\1\2", 3))));
  EXPECT_EQ(readText(doc("raw.bin")), std::string("\0\1\2", 3));
  EXPECT_TRUE(FM::writeFileAtPath("text.txt", ns::str("héllo")));
  // Non-ASCII text round-trips, so strings are stored in an encoding the string read takes back.
  EXPECT_EQ(FM::readFileAsString("text.txt"), "héllo");
  // A number supports keyed archiving only.
  EXPECT_TRUE(FM::writeFileAtPath("n.archive", ns::num(42)));
  EXPECT_EQ(ns::describe(FM::readFileAsCustomModel("n.archive")), "42");
  // Images become PNG, an image view through its image.
  EXPECT_TRUE(FM::writeFileAtPath("img.png", smallImage(3, 2)));
  auto image = FM::readFileAtPathAsImage("img.png");
  ASSERT_TRUE(image);
  // The read image keeps the pixel size it was written with, 3x2.
  EXPECT_EQ(image->size(), (rt::Size{3, 2}));
  EXPECT_TRUE(FM::writeFileAtPath("view.png", std::make_shared<ui::ImageView>(smallImage(5, 4))));
  auto view = FM::readFileAsImageView("view.png");
  ASSERT_TRUE(view);
  // The view's frame takes its size from the image, 5x4 here.
  EXPECT_EQ(view->frame().size, (rt::Size{5, 4}));
}

TEST_F(FileManagerTest, WriteReplacesFilesAndDirectoriesWhole) {
  writeText(doc("f.txt"), "a much longer old content");
  // The shorter content replaces the longer one whole, leaving no tail of the old bytes.
  EXPECT_TRUE(FM::writeFileAtPath("f.txt", ns::str("new")));
  EXPECT_EQ(readText(doc("f.txt")), "new");
  writeText(doc("d/inner/x"), "x");
  // A directory with contents is replaced by a file of the same name.
  EXPECT_TRUE(FM::writeFileAtPath("d", ns::str("file now")));
  EXPECT_EQ(readText(doc("d")), "file now");
  // Nothing but the target itself is left in Documents.
  EXPECT_EQ(std::distance(fs::directory_iterator(documents()), {}), 2);
}

TEST_F(FileManagerTest, AFailedWriteKeepsTheOldContentAndAnswersFalse) {
  writeText(doc("keep.plist"), "old");
  writeText(doc("keepdir/x"), "x");
  // The null object has no property-list form, an image without pixels no
  // PNG, a codable object with an uncodable member no archive.
  rt::Id unwritable[] = {ns::array({ns::Null::null()}), ui::Image::imageNamed("icon")};
  for (const auto& content : unwritable) {
    SCOPED_TRACE(ns::describe(content));
    // Each unwritable content is tried over an existing file and over an existing directory; both
    // must keep what they held.
    EXPECT_FALSE(FM::writeFileAtPath("keep.plist", content));
    EXPECT_EQ(readText(doc("keep.plist")), "old");
    EXPECT_FALSE(FM::writeFileAtPath("keepdir", content));
    EXPECT_EQ(readText(doc("keepdir/x")), "x");
  }
  // A write that the file system refuses: the parent is a file.
  rt::Ref<ns::Error> error;
  // The parent is a file, so the file system refuses the write and the slot gets an error.
  EXPECT_FALSE(FM::writeFileAtPath("keep.plist/child", ns::str("x"), &error));
  EXPECT_TRUE(error);
  EXPECT_EQ(readText(doc("keep.plist")), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(documents()), {}), 2);  // no temporary file left
}

// Each case must raise its named exception with the exact reason, and afterwards nothing may be
// created or changed.
TEST_F(FileManagerTest, TheFourNamedExceptionsRaiseBeforeAnythingIsTouched) {
  writeText(doc("src.txt"), "source");
  writeText(doc("dst"), "target");
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* name;
    std::string reason;
  } cases[] = {
      {"nil content", [] { FM::writeFileAtPath("w.txt", nullptr); }, "Invalid content", "content can't be nil."},
      {"image view without image", [] { FM::writeFileAtPath("w.txt", std::make_shared<ui::ImageView>()); },
       "Invalid content", "content can't be nil."},
      {"unhandled kind", [] { FM::writeFileAtPath("w.txt", std::make_shared<rt::Object>()); },
       "Invalid content type", "content of type NSObject is not handled."},
      {"unhandled kind at create", [] { FM::createFile("w.txt", std::make_shared<rt::Object>(), true); },
       "Invalid content type", "content of type NSObject is not handled."},
      {"trailing slash at write", [] { FM::writeFileAtPath("w/", ns::str("x")); }, "Invalid path",
       "file path can't have a trailing '/'."},
      {"trailing slash at create", [] { FM::createFile("w/"); }, "Invalid path", "file path can't have a trailing '/'."},
      {"trailing slash at overwriting copy", [] { FM::copy("src.txt", "dst/", true); }, "Invalid path",
       "file path can't have a trailing '/'."},
      {"trailing slash at move", [] { FM::move("src.txt", "dst/", true); }, "Invalid path",
       "file path can't have a trailing '/'."},
      {"trailing slash at asynchronous copy", [] { FM::copyAsyn("src.txt", "dst/", nullptr); }, "Invalid path",
       "file path can't have a trailing '/'."},
      {"slash in a new name", [] { FM::renameItemAtPath("src.txt", "a/b"); }, "Invalid name",
       "file name can't contain a '/'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // `raised` gives nullopt when nothing was thrown, which the ASSERT turns into a failure before
    // the pair is read.
    auto got = raised(c.call);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, c.name);
    EXPECT_EQ(got->second, c.reason);
    EXPECT_FALSE(exists(doc("w.txt")));
    EXPECT_FALSE(exists(doc("w")));
    EXPECT_EQ(readText(doc("src.txt")), "source");
    EXPECT_EQ(readText(doc("dst")), "target");
  }
}

// --- Copying and moving ------------------------------------------------------------

TEST_F(FileManagerTest, CopyAndMoveWithAndWithoutOverwrite) {
  writeText(doc("a.txt"), "A");
  writeText(doc("b.txt"), "B");
  // Without overwrite the copy refuses an existing target and leaves both files as they were.
  EXPECT_FALSE(FM::copy("a.txt", "b.txt"));
  EXPECT_EQ(readText(doc("a.txt")), "A");
  EXPECT_EQ(readText(doc("b.txt")), "B");
  EXPECT_TRUE(FM::copy("a.txt", "b.txt", true));
  EXPECT_EQ(readText(doc("b.txt")), "A");
  EXPECT_TRUE(FM::copy("a.txt", "deep/er/c.txt"));  // parents made
  EXPECT_EQ(readText(doc("deep/er/c.txt")), "A");

  writeText(doc("m.txt"), "M");
  // A refused move keeps its source where it was.
  EXPECT_FALSE(FM::move("m.txt", "a.txt"));
  EXPECT_TRUE(exists(doc("m.txt")));
  EXPECT_TRUE(FM::move("m.txt", "a.txt", true));
  EXPECT_FALSE(exists(doc("m.txt")));
  EXPECT_EQ(readText(doc("a.txt")), "M");

  // A directory replaces a file and a file replaces a directory.
  writeText(doc("dir/x"), "x");
  // A directory copied over a file turns b.txt into a directory holding x.
  EXPECT_TRUE(FM::copy("dir", "b.txt", true));
  EXPECT_EQ(readText(doc("b.txt/x")), "x");
  // A file moved over a directory replaces it with the file's content.
  EXPECT_TRUE(FM::move("a.txt", "dir", true));
  EXPECT_EQ(readText(doc("dir")), "M");

  // Renaming keeps the item in its parent directory under the new name.
  EXPECT_TRUE(FM::renameItemAtPath("dir", "renamed"));
  EXPECT_EQ(readText(doc("renamed")), "M");
  // A rename onto an existing sibling and a rename to ".." are both refused, and the item keeps
  // its name.
  EXPECT_FALSE(FM::renameItemAtPath("renamed", "b.txt"));  // an existing sibling
  EXPECT_FALSE(FM::renameItemAtPath("renamed", ".."));
  EXPECT_EQ(readText(doc("renamed")), "M");
}

TEST_F(FileManagerTest, CopyAndMoveRefuseWhatWouldDestroyTheSource) {
  struct Case {
    const char* what;
    // "/d/./f.txt" is a foreign absolute path, so it resolves under Documents to the same item as
    // the source; "" and "." both name Documents itself.
    std::string source, destination;
  } cases[] = {
      {"missing source", "none", "x"},
      {"the same path", "d/f.txt", "d/f.txt"},
      {"the same item by another text", doc("d/f.txt"), "/d/./f.txt"},
      {"into itself", "d", "d/sub/copy"},
      {"over its own parent", "d/f.txt", "d"},
      {"over an ancestor", "d/sub/g.txt", "d"},
      {"a base directory as target", "d/f.txt", ""},
      {"Documents by another text", "d/f.txt", "."},
  };
  // Every case is run both with and without overwrite and through both copy and move; the files
  // are rewritten each round, so one case's damage could not hide another's.
  for (bool overwrite : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (overwrite ? ", overwriting" : ""));
      writeText(doc("d/f.txt"), "f");
      writeText(doc("d/sub/g.txt"), "g");
      EXPECT_FALSE(FM::copy(c.source, c.destination, overwrite));
      EXPECT_FALSE(FM::move(c.source, c.destination, overwrite));
      EXPECT_EQ(readText(doc("d/f.txt")), "f");
      EXPECT_EQ(readText(doc("d/sub/g.txt")), "g");
      EXPECT_FALSE(exists(doc("d/sub/copy")));
      EXPECT_FALSE(exists(doc("x")));
    }
  }
  // A base directory is never moved away.
  EXPECT_FALSE(FM::move("", "elsewhere"));
  EXPECT_FALSE(FM::move(caches(), "elsewhere"));
  EXPECT_TRUE(fs::is_directory(caches()));
}

TEST_F(FileManagerTest, AFailedOverwritingCopyKeepsTheTarget) {
  writeText(doc("src/a.txt"), "a");
  // A socket cannot be copied: the copy beside the target fails part-way.
  bindSocketAt(doc("src/z.sock"));
  writeText(doc("target/keep.txt"), "kept");
  rt::Ref<ns::Error> error;
  // The test expects the failed copy to fill the error, keep the target's file, and leave nothing
  // behind but src and target.
  EXPECT_FALSE(FM::copy("src", "target", true, &error));
  EXPECT_TRUE(error);
  EXPECT_EQ(readText(doc("target/keep.txt")), "kept");
  EXPECT_EQ(std::distance(fs::directory_iterator(documents()), {}), 2);  // src and target only
}

TEST_F(FileManagerTest, AsynchronousCopyAndMoveCompleteOnTheMainQueue) {
  auto& loop = dispatch::RunLoop::main();
  writeText(doc("a.txt"), "A");
  // Counts completions across all three calls, so any completion that runs twice would show at the
  // end.
  std::atomic<int> calls{0};
  std::optional<bool> copied, moved, refused;
  // ANDed in by every completion that records it, so one run off the main thread turns it false
  // for good.
  bool onMain = true;
  FM::copyAsyn("a.txt", "b.txt", [&](bool ok) {
    onMain = onMain && dispatch::RunLoop::isMainThread();
    copied = ok;
    ++calls;
  });
  EXPECT_FALSE(copied);  // the completion only ever runs from the main queue
  // `runUntil` drives the main loop until the predicate holds and answers whether it did within
  // the given limit.
  ASSERT_TRUE(loop.runUntil([&] { return copied.has_value(); }, 30000));
  EXPECT_TRUE(*copied);
  EXPECT_EQ(readText(doc("b.txt")), "A");

  // b.txt now exists and no overwrite is asked, so this completion must receive false.
  FM::copyAsyn("a.txt", "b.txt", [&](bool ok) {
    refused = ok;
    ++calls;
  });  // no overwrite
  // Both operations are awaited in one loop run, so the test does not depend on which completes
  // first.
  FM::moveAsyn("a.txt", "c.txt", [&](bool ok) {
    onMain = onMain && dispatch::RunLoop::isMainThread();
    moved = ok;
    ++calls;
  });
  ASSERT_TRUE(loop.runUntil([&] { return refused.has_value() && moved.has_value(); }, 30000));
  EXPECT_FALSE(*refused);
  EXPECT_TRUE(*moved);
  EXPECT_TRUE(onMain);
  EXPECT_EQ(readText(doc("c.txt")), "A");

  // Without a completion the copy still happens.
  FM::copyAsyn("c.txt", "d.txt", nullptr);
  EXPECT_TRUE(loop.runUntil([&] { return exists(doc("d.txt")); }, 30000));
  // Three: the first copy, the refused copy and the move; the copy with a null completion adds
  // none.
  EXPECT_EQ(calls.load(), 3);
}

// --- Removing and listing -------------------------------------------------------------

class FileListingTest : public FileManagerTest {
 protected:
  // Each file holds its own name; the tree mixes an upper-case extension, a "_2x" name, nested
  // files, an empty subdirectory and a link to a file.
  void SetUp() override {
    FileManagerTest::SetUp();
    for (const char* f : {"a.png", "b.PNG", "icon_2x.png", "notes.txt", "thumb.jpg", "sub/c.png", "sub/deeper/d.txt"})
      writeText(doc("pics/") + f, f);
    fs::create_directories(doc("pics/emptysub"));
    fs::create_symlink(doc("pics/a.png"), doc("pics/link.png"));
  }
  // Listings answer absolute paths in sorted order, so the expected lists are built the same way.
  std::vector<std::string> in(std::initializer_list<const char*> names) const {
    std::vector<std::string> out;
    for (const char* n : names) out.push_back(doc("pics/") + n);
    return out;
  }
};

TEST_F(FileListingTest, ListingsAndTheirFilters) {
  // Without depth only the immediate entries are listed, links and directories among them.
  EXPECT_EQ(FM::listItemsInDir("pics", false),
            in({"a.png", "b.PNG", "emptysub", "icon_2x.png", "link.png", "notes.txt", "sub", "thumb.jpg"}));
  // With depth, descendants are listed in path order after their directory.
  EXPECT_EQ(FM::listItemsInDir("pics", true),
            in({"a.png", "b.PNG", "emptysub", "icon_2x.png", "link.png", "notes.txt", "sub", "sub/c.png",
                "sub/deeper", "sub/deeper/d.txt", "thumb.jpg"}));
  EXPECT_EQ(FM::listDirInDir("pics"), in({"emptysub", "sub"}));
  EXPECT_EQ(FM::listDirInDir("pics", true), in({"emptysub", "sub", "sub/deeper"}));
  // The link is no file.
  EXPECT_EQ(FM::listFilesInDir("pics"), in({"a.png", "b.PNG", "icon_2x.png", "notes.txt", "thumb.jpg"}));
  // The extension is matched ignoring case and a leading dot: ".PNG" finds both a.png and b.PNG.
  EXPECT_EQ(FM::listFilesInDir_withExtension("pics", ".PNG"), in({"a.png", "b.PNG", "icon_2x.png"}));
  EXPECT_EQ(FM::listFilesInDir_withExtension("pics", "png", true), in({"a.png", "b.PNG", "icon_2x.png", "sub/c.png"}));
  // Prefixes are tested against absolute paths.
  EXPECT_TRUE(FM::listFilesInDir_withPrefix("pics", "thumb").empty());
  EXPECT_EQ(FM::listFilesInDir_withPrefix("pics", doc("pics/thumb")), in({"thumb.jpg"}));
  // "_2x" matches icon_2x.png, whose name ends in .png, while ".txt" matches the whole name; the
  // test expects a suffix to match either the name without its extension or the name itself.
  EXPECT_EQ(FM::listFilesInDir_withSuffix("pics", "_2x"), in({"icon_2x.png"}));
  EXPECT_EQ(FM::listFilesInDir_withSuffix("pics", ".txt", true), in({"notes.txt", "sub/deeper/d.txt"}));
  // A missing directory and a path naming a file both list nothing.
  EXPECT_TRUE(FM::listItemsInDir("missing", true).empty());
  EXPECT_TRUE(FM::listItemsInDir("pics/a.png", false).empty());
}

TEST_F(FileListingTest, RemoveFamilies) {
  // Only files are removed; the link does not appear among the files afterwards either.
  EXPECT_TRUE(FM::removeFilesInDir_withExtension("pics", "PNG"));
  EXPECT_EQ(FM::listFilesInDir("pics"), in({"notes.txt", "thumb.jpg"}));
  EXPECT_TRUE(exists(doc("pics/sub/c.png")));  // not deep
  // As in listing, "thumb" matches thumb.jpg before its extension.
  EXPECT_TRUE(FM::removeFilesInDir_withSuffix("pics", "thumb"));
  // Prefixes are absolute here as well, so this removes notes.txt.
  EXPECT_TRUE(FM::removeFilesInDir_withPrefix("pics", doc("pics/no")));
  EXPECT_TRUE(FM::listFilesInDir("pics").empty());
  EXPECT_TRUE(FM::removeFilesInDir("pics"));  // nothing left to remove
  // The file removals leave the subdirectories in place.
  EXPECT_EQ(FM::listDirInDir("pics"), in({"emptysub", "sub"}));
  EXPECT_TRUE(FM::removeItemsInDir("pics"));
  EXPECT_TRUE(FM::listItemsInDir("pics", false).empty());
  // Emptying a directory that is already empty still answers true.
  EXPECT_TRUE(FM::removeItemsInDir("pics"));
  EXPECT_TRUE(FM::isEmpty("pics"));

  writeText(doc("one"), "1");
  writeText(doc("two/x"), "2");
  rt::Ref<ns::Error> error;
  // Removal goes on past the missing path: the call answers false with an error while "one" and
  // "two" are both gone.
  EXPECT_FALSE(FM::removeItemsAtPaths({"one", "missing", "two"}, &error));
  EXPECT_TRUE(error);
  EXPECT_FALSE(exists(doc("one")));  // the others went on after the failure
  EXPECT_FALSE(exists(doc("two")));
  // An empty list has nothing to fail on and answers true.
  EXPECT_TRUE(FM::removeItemsAtPaths({}));
  EXPECT_FALSE(FM::remove("missing"));
}

TEST_F(FileManagerTest, RemovalNeverTakesABaseDirectory) {
  writeText(doc("keep.txt"), "k");
  // Each text resolves to Documents or names another base directory, so every removal must be
  // refused.
  for (std::string path : {std::string(""), std::string("/"), std::string("."), std::string("//"), documents(),
                           caches(), home + "/tmp", home + "/Library"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(FM::remove(path));
  }
  EXPECT_EQ(readText(doc("keep.txt")), "k");
  EXPECT_TRUE(fs::is_directory(caches()));

  writeText(caches() + "/c.dat", "c");
  fs::create_directories(caches() + "/sub");
  writeText(home + "/tmp/t.dat", "t");
  // Emptying removes the files in the directory but keeps its subdirectories, as the check on
  // caches/sub shows.
  EXPECT_TRUE(FM::emptyCachesDir());
  EXPECT_TRUE(FM::emptyTemporaryDir());
  EXPECT_FALSE(exists(caches() + "/c.dat"));
  EXPECT_TRUE(fs::is_directory(caches() + "/sub"));
  EXPECT_FALSE(exists(home + "/tmp/t.dat"));
}

// --- Reading --------------------------------------------------------------------------

TEST_F(FileManagerTest, ReadsAndTheirFailures) {
  writeText(doc("obj.json"), R"({"a":[1,2]})");
  writeText(doc("arr.json"), "[true]");
  writeText(doc("bare.json"), R"("just a text")");
  writeText(doc("number.json"), "12");
  writeText(doc("bad.json"), "{oops");
  writeText(doc("latin1.txt"), "caf\xe9");
  EXPECT_EQ(ns::describe(FM::readFileAsJSON("obj.json")), ns::describe(ns::dict({{"a", ns::array({ns::num(1), ns::num(2)})}})));
  EXPECT_TRUE(ns::as<ns::Array>(FM::readFileAsJSON("arr.json")));
  // Only an object or an array at the top level is accepted; a bare string and a bare number give
  // nothing.
  EXPECT_FALSE(FM::readFileAsJSON("bare.json"));
  EXPECT_FALSE(FM::readFileAsJSON("number.json"));
  rt::Ref<ns::Error> error;
  // Unparsable JSON gives nothing and fills the error slot.
  EXPECT_FALSE(FM::readFileAsJSON("bad.json", &error));
  EXPECT_TRUE(error);

  // Bytes that are not UTF-8 give no string, yet the raw read still returns all 4 of them.
  EXPECT_FALSE(FM::readFileAsString("latin1.txt"));
  EXPECT_EQ(FM::readFileAsMutableData("latin1.txt")->length(), 4u);
  error = nullptr;
  EXPECT_FALSE(FM::readFileAsData("missing", &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), ns::FileManager::kReadNoSuchFileError);
  // A path that climbs out of Documents is refused before anything is read.
  EXPECT_FALSE(FM::readFileAsData("../escape"));
  EXPECT_FALSE(FM::readFileAsData(""));  // Documents is no file
  // JSON is no property list and no keyed archive, so these typed reads fail on it.
  EXPECT_FALSE(FM::readFileAsDictionary("obj.json"));
  EXPECT_FALSE(FM::readFileAsCustomModel("obj.json"));

  // Bytes that are no image give no image; a view still shows nothing.
  EXPECT_FALSE(FM::readFileAtPathAsImage("obj.json"));
  // Unreadable image bytes still give a view, only without an image; a missing file gives no view
  // and fills the error.
  auto view = FM::readFileAsImageView("obj.json");
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->image());
  error = nullptr;
  EXPECT_FALSE(FM::readFileAsImageView("missing.png", &error));
  EXPECT_TRUE(error);
}

}  // namespace

// Defines the class that `RT_CLASS` declared in RacedContent, which the registration calls and
// `classObject()` use.
RT_DEFINE_CLASS_PLAIN(RacedContent)
