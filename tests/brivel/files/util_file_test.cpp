/*
 * Tests the HYUtilFile helpers for Documents paths, path and URL pieces, existence and deletion,
 * then HYFileArchiver's whole-file and stream writes, then HYWebPath's root. Each test runs in a
 * temporary home whose Documents directory is the default base, with the logger's lines captured
 * so log messages can be checked.
 */
#include <gtest/gtest.h>

#include "brivel/files/HYFileArchiver.h"
#include "brivel/files/HYUtilFile.h"
#include "brivel/files/HYWebPath.h"
#include "tests/support/log_capture.h"

namespace {

using UtilFileTest = TempHomeLogTest;
using FileArchiverTest = TempHomeLogTest;

TEST_F(UtilFileTest, DocumentsPaths) {
  EXPECT_EQ(HYUtilFile::getDocumentPath(), documents());
  EXPECT_EQ(HYUtilFile::dataPath("crash.log"), documents() + "/crash.log");
  // Doubled and trailing slashes are folded away: "/a//b/" becomes "<Documents>/a/b".
  EXPECT_EQ(HYUtilFile::dataPath("/a//b/"), documents() + "/a/b");
}

TEST_F(UtilFileTest, PathPieces) {
  // Exactly one slash is put between the path and the name. An empty or nullopt name leaves the
  // path as given, trailing slash included, and an empty path gives the name alone.
  struct Join {
    const char* path;
    std::optional<std::string_view> name;
    const char* want;
  } joins[] = {
      {"/a", "b", "/a/b"},     {"/a/", "/b/", "/a/b"}, {"/a", "", "/a"},       {"/a/", std::nullopt, "/a/"},
      {"", "b", "b"},          {"/", "b", "/b"},       {"a", "b/c", "a/b/c"},
  };
  for (const Join& j : joins) {
    SCOPED_TRACE(j.path);
    EXPECT_EQ(HYUtilFile::appendToPath_FileName(j.path, j.name), j.want);
  }
  // A trailing slash is ignored ("/tmp/lock/" gives "lock"), while "/" and "" come back unchanged.
  struct Last {
    const char* path;
    const char* want;
  } lasts[] = {{"/tmp/scratch.tiff", "scratch.tiff"}, {"/tmp/lock/", "lock"}, {"/", "/"}, {"", ""}, {"name", "name"}};
  for (const Last& l : lasts) {
    SCOPED_TRACE(l.path);
    EXPECT_EQ(HYUtilFile::getFilenameWithPath(l.path), l.want);
  }
}

TEST_F(UtilFileTest, ExistenceAndDeletion) {
  EXPECT_FALSE(HYUtilFile::isExist(std::nullopt));
  EXPECT_FALSE(HYUtilFile::isExist(""));
  EXPECT_TRUE(HYUtilFile::isExist(documents()));
  std::string file = documents() + "/f.txt";
  EXPECT_FALSE(HYUtilFile::isExist(file));
  writeText(file, "x");
  EXPECT_TRUE(HYUtilFile::isExist(file));
  // The embedded NUL makes a five-byte path that is reported missing, although "/" before the NUL
  // exists.
  EXPECT_FALSE(HYUtilFile::isExist(std::string_view("/\0tmp", 5)));

  HYUtilFile::deleteFile(file);
  EXPECT_FALSE(exists(file));
  EXPECT_TRUE(logged("删除文件成功"));

  writeText(documents() + "/dir/sub/deep.txt", "y");
  // Directories are removed together with their contents.
  HYUtilFile::deleteFile(documents() + "/dir");
  EXPECT_FALSE(exists(documents() + "/dir"));

  // Deleting a missing path or nullopt is expected to log nothing at all.
  log.clear();
  HYUtilFile::deleteFile(documents() + "/never");
  HYUtilFile::deleteFile(std::nullopt);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(UtilFileTest, DeletionFailureIsLogged) {
  // The kernel's own files exist but cannot be removed, not even by root.
  HYUtilFile::deleteFile("/proc/self/status");
  EXPECT_TRUE(logged("删除文件失败"));
  EXPECT_TRUE(exists("/proc/self/status"));
}

TEST_F(UtilFileTest, UrlPieces) {
  // The directory URL drops the last component but keeps the query and fragment. The path and name
  // come percent-decoded, and a trailing slash makes "b" the last component. An unparsable text
  // gives nullopt for all three.
  struct Case {
    const char* url;
    std::optional<std::string> dir, path, name;
  } cases[] = {
      {"http://h.com/a/b.png", "http://h.com/a/", "/a/b.png", "b.png"},
      {"http://h.com/a/b/", "http://h.com/a/", "/a/b", "b"},
      {"http://h.com/a/c%20d.png?x=1#top", "http://h.com/a/?x=1#top", "/a/c d.png", "c d.png"},
      {"http://h.com/", "http://h.com/", "/", "/"},
      {"http://h.com", "http://h.com/", "", ""},
      {"not a url", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(HYUtilFile::getRemoteDirUrlWithUrl(c.url), c.dir);
    EXPECT_EQ(HYUtilFile::getRelativePathWithUrl(c.url), c.path);
    EXPECT_EQ(HYUtilFile::getFileNameWithUrl(c.url), c.name);
  }
}

TEST_F(UtilFileTest, AppendToUrl) {
  // The name is percent-encoded, including '#', '?', ';' and '%' and the UTF-8 bytes of non-ASCII
  // text, and is inserted before the query. A nullopt name returns the text unchanged even when it
  // is not a URL, while a name with an unparsable URL gives nullopt.
  struct Case {
    const char* url;
    std::optional<std::string_view> name;
    std::optional<std::string> want;
  } cases[] = {
      {"http://h.com/a", std::nullopt, "http://h.com/a"},
      {"not a url", std::nullopt, "not a url"},  // unchanged without a name
      {"http://h.com/a", "b c.png", "http://h.com/a/b%20c.png"},
      {"http://h.com/a/", "b", "http://h.com/a/b"},
      {"http://h.com/a?q=1", "x#y?z;w%", "http://h.com/a/x%23y%3Fz%3Bw%25?q=1"},
      {"http://h.com", "图.png", "http://h.com/%E5%9B%BE.png"},
      {"not a url", "b", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(HYUtilFile::appendToUrl_FileName(c.url, c.name), c.want);
  }
  EXPECT_TRUE(logged("~~~~~~~~~~~~~~~~~~~~~ http://h.com/a, b c.png"));
  // The appended name reads back as the URL's last component.
  EXPECT_EQ(HYUtilFile::getFileNameWithUrl(*HYUtilFile::appendToUrl_FileName("http://h.com/a?q=1", "x#y?z;w%")),
            "x#y?z;w%");
}

TEST_F(FileArchiverTest, WholeFiles) {
  std::string dir = home + "/own";
  std::filesystem::create_directories(dir);
  auto archiver = std::make_shared<HYFileArchiver>(dir);
  EXPECT_EQ(archiver->getPathFilePathWithName("f.bin"), dir + "/f.bin");
  // An empty name gives the archiver's directory itself.
  EXPECT_EQ(archiver->getPathFilePathWithName(""), dir);

  auto data = ns::Data::make({1, 2, 3});
  EXPECT_TRUE(archiver->writePathFileForName_withData("f.bin", data));
  auto read = archiver->readPathFileWithName("f.bin");
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->bytes(), data->bytes());
  // filedata() holds the last read result, the same object that readPathFileWithName returned.
  EXPECT_EQ(archiver->filedata(), read);

  // A missing file, or no name, clears what was read before.
  EXPECT_EQ(archiver->readPathFileWithName("missing.bin"), nullptr);
  EXPECT_EQ(archiver->filedata(), nullptr);
  archiver->readPathFileWithName("f.bin");
  EXPECT_EQ(archiver->readPathFileWithName(std::nullopt), nullptr);
  EXPECT_EQ(archiver->filedata(), nullptr);

  EXPECT_FALSE(archiver->writePathFileForName_withData(std::nullopt, data));
  EXPECT_FALSE(archiver->writePathFileForName_withData("f.bin", nullptr));
  // No directory is made for a write.
  EXPECT_FALSE(archiver->writePathFileForName_withData("sub/f.bin", data));
  EXPECT_FALSE(exists(dir + "/sub"));

  // Without a directory the files are in Documents.
  auto docs = std::make_shared<HYFileArchiver>();
  EXPECT_TRUE(docs->writePathFileForName_withData("d.txt", ns::Data::fromString("doc")));
  EXPECT_EQ(readText(documents() + "/d.txt"), "doc");
  // A whole-file write leaves writedata() null.
  EXPECT_EQ(docs->writedata(), nullptr);
}

TEST_F(FileArchiverTest, StreamsReplaceOrAppend) {
  auto archiver = std::make_shared<HYFileArchiver>();
  std::string file = documents() + "/log.txt";
  writeText(file, "old-");

  // A stream write before any start fails, and so does a start without a name.
  EXPECT_FALSE(archiver->writePathFileUsingStreamWithData(ns::Data::fromString("x")));  // before any start
  EXPECT_FALSE(archiver->writePathFileUsingStreamStartWithName_append(std::nullopt, true));

  ASSERT_TRUE(archiver->writePathFileUsingStreamStartWithName_append("log.txt", true));
  EXPECT_TRUE(archiver->writePathFileUsingStreamWithData(ns::Data::fromString("ab")));
  EXPECT_TRUE(archiver->writePathFileUsingStreamWithData(ns::Data::fromString("cde")));
  EXPECT_FALSE(archiver->writePathFileUsingStreamWithData(ns::Data::make({})));
  EXPECT_FALSE(archiver->writePathFileUsingStreamWithData(nullptr));
  // The file already held "old-", but only the 2 + 3 bytes written by this stream count. The
  // rejected empty and null data add nothing.
  EXPECT_EQ(archiver->streamDataSize(), 5);  // only what this stream wrote
  archiver->writePathFileUsingStreamClose();
  EXPECT_EQ(archiver->stream(), nullptr);
  EXPECT_EQ(archiver->streamDataSize(), 0);
  EXPECT_EQ(readText(file), "old-abcde");

  // A new start closes the previous stream; false replaces the content.
  ASSERT_TRUE(archiver->writePathFileUsingStreamStartWithName_append("other.txt", true));
  ASSERT_TRUE(archiver->writePathFileUsingStreamStartWithName_append("log.txt", false));
  EXPECT_TRUE(archiver->writePathFileUsingStreamWithData(ns::Data::fromString("new")));
  EXPECT_EQ(archiver->streamDataSize(), 3);
  // Releasing the last reference closes the stream, so the text is in the file when it is read.
  archiver.reset();  // releasing closes the stream
  EXPECT_EQ(readText(file), "new");
}

TEST_F(FileArchiverTest, AStreamThatCannotOpenFailsAtItsFirstWrite) {
  auto archiver = std::make_shared<HYFileArchiver>(home + "/no/such/dir");
  // The start succeeds even for a missing directory. The failure shows only at the first write,
  // which logs "stream err:", clears the stream and its size, and creates no directory.
  EXPECT_TRUE(archiver->writePathFileUsingStreamStartWithName_append("f.txt", false));
  EXPECT_FALSE(archiver->writePathFileUsingStreamWithData(ns::Data::fromString("lost")));
  EXPECT_TRUE(logged("stream err:"));
  EXPECT_EQ(archiver->stream(), nullptr);
  EXPECT_EQ(archiver->streamDataSize(), 0);
  EXPECT_FALSE(exists(home + "/no"));
}

TEST_F(TempHomeTest, WebPathRoot) {
  HYWebPath web;
  EXPECT_EQ(web.getRootPath(), home + "/Documents");
  // A root that was set replaces the Documents default, and setting nullopt returns to that
  // default.
  web.setRootPath("/srv/www");
  EXPECT_EQ(web.getRootPath(), "/srv/www");
  web.setRootPath(std::nullopt);
  EXPECT_EQ(web.getRootPath(), home + "/Documents");
}

}  // namespace
