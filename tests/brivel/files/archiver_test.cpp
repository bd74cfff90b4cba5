/*
 * These tests check the HYArchiver key-value store, which keeps one keyed-archive file per key
 * under the Documents/.Archiver directory, with slashes in a key becoming subdirectories. Each
 * test runs in a temporary home with captured log lines, supplied by the fixture base along with
 * file helpers. The tests cover path mapping, round trips of each value kind, trimming of slashes,
 * refusal of keys that would leave the store, failure on empty keys or non-codable objects,
 * fallbacks for missing or damaged files, removal, and a logged failure when a directory cannot be
 * created.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "brivel/files/HYArchiver.h"
#include "brivel/files/HYUtilFile.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/value.h"
#include "tests/support/log_capture.h"

// A class that was never registered as codable.
class NotCodable : public rt::Object {
  // Declared with RT_CLASS but never made codable, so archiving it, alone or nested, must fail.
  RT_CLASS(NotCodable, rt::Object)
};
RT_DEFINE_CLASS_PLAIN(NotCodable)

namespace {

using Archiver = HYArchiver;

class ArchiverTest : public TempHomeLogTest {
 protected:
  // The expected store root that every archive path is built from.
  std::string store() const { return documents() + "/.Archiver"; }
};

// _filePathForKey maps a key to store/<key>.archive with no trimming, so "/x/" becomes ".archive"
// inside a subdirectory named x.
TEST_F(ArchiverTest, StorePaths) {
  EXPECT_EQ(Archiver::path(), store());
  struct Case {
    const char* key;
    std::string file;
  } cases[] = {
      {"user", store() + "/user.archive"},
      {"a/b", store() + "/a/b.archive"},
      {"a..b", store() + "/a..b.archive"},
      {"/x/", store() + "/x/.archive"},  // only archiving trims the key
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(Archiver::_filePathForKey(c.key), c.file);
  }
}

// Each value is archived, checked for existence and read back. The class-name check proves the
// value comes back as the same runtime class, not just an equal value; INT64_MIN checks that the
// extreme integer survives.
TEST_F(ArchiverTest, RoundTripsOfEveryValueKind) {
  auto nested = ns::dict({{"list", ns::array({ns::num(1), ns::str("two"), ns::boolean(false)})},
                          {"inner", ns::dict({{"pi", ns::num(3.25)}})},
                          {"null", ns::Null::null()}});
  struct Case {
    const char* key;
    rt::Id object;
  } cases[] = {
      {"text", ns::str("héllo, 世界")},
      {"int", ns::num(-42)},
      {"big", ns::num(static_cast<long long>(INT64_MIN))},
      {"real", ns::num(0.1)},
      {"flag", ns::boolean(true)},
      {"bytes", ns::Data::make({0, 1, 2, 255})},
      {"when", ns::Date::fromReference(123456.5)},
      {"nested/deeper/tree", nested},
      {"a..b", ns::str("dots inside a name are fine")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ASSERT_TRUE(Archiver::archiveRootObject_forKey(c.object, c.key));
    EXPECT_TRUE(Archiver::archiveExistsForKey(c.key));
    rt::Id back = Archiver::unarchiveObjectForKey(c.key);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(ns::equalObjects(back, c.object)) << ns::describe(back);
    EXPECT_EQ(rt::classNameOf(back), rt::classNameOf(c.object));
  }

  // The file is the platform's keyed archive: a binary property list.
  std::string bytes = readText(store() + "/text.archive");
  // The first eight bytes must be the binary property list header.
  EXPECT_EQ(bytes.substr(0, 8), "bplist00");
  // These keyed-archive markers must all appear somewhere in the file.
  for (const char* part : {"$archiver", "NSKeyedArchiver", "$top", "$objects"}) {
    EXPECT_NE(bytes.find(part), std::string::npos) << part;
  }
}

// Archiving trims leading and trailing slashes, so "/user/" is stored as user.archive. Reading
// does not trim, so "/user/" looks for a file inside a user directory and finds nothing.
TEST_F(ArchiverTest, ArchivingTrimsSlashesButReadingUsesTheKeyAsGiven) {
  EXPECT_TRUE(Archiver::archiveRootObject_forKey(ns::str("me"), "/user/"));
  EXPECT_TRUE(exists(store() + "/user.archive"));
  EXPECT_TRUE(ns::equalObjects(Archiver::unarchiveObjectForKey("user"), ns::str("me")));
  EXPECT_EQ(Archiver::unarchiveObjectForKey("/user/"), nullptr);

  // Replacing keeps one file with the new content.
  EXPECT_TRUE(Archiver::archiveRootObject_forKey(ns::num(2), "user"));
  // A second archive under the same key replaces the content read back.
  EXPECT_TRUE(ns::equalObjects(Archiver::unarchiveObjectForKey("user"), ns::num(2)));
}

// Each refused key must fail for every operation, log its refusal, and leave the two outside
// archives untouched.
TEST_F(ArchiverTest, KeysThatWouldLeaveTheStoreAreRefused) {
  // A valid archive right beside the store, and one two levels up: a key
  // with ".." must reach neither.
  ASSERT_TRUE(ns::KeyedArchiver::archiveRootObject(ns::str("outside"), documents() + "/secret.archive"));
  ASSERT_TRUE(ns::KeyedArchiver::archiveRootObject(ns::str("outside"), home + "/top.archive"));
  // The last key is built with an explicit length of 11 so the embedded NUL and the "/../.." after
  // it are kept; a plain C string would stop at the NUL and give "user".
  const std::string refused[] = {"..", "../secret", "a/../../secret", "a/../../../top", "x/..",
                                 std::string("user\0/../..", 11)};
  for (const std::string& key : refused) {
    SCOPED_TRACE(key);
    // The log is cleared for each key so logged() reports only this key's refusal.
    log.clear();
    EXPECT_FALSE(Archiver::archiveRootObject_forKey(ns::str("overwrite"), key));
    EXPECT_TRUE(logged("refused archive key"));
    EXPECT_EQ(Archiver::unarchiveObjectForKey(key), nullptr);
    EXPECT_FALSE(Archiver::archiveExistsForKey(key));
    EXPECT_FALSE(Archiver::removeArchiveForKey(key));
    // The path lookup answers nullopt for a refused key rather than any path.
    EXPECT_EQ(Archiver::_filePathForKey(key), std::nullopt);
  }
  EXPECT_TRUE(ns::equalObjects(ns::KeyedUnarchiver::unarchiveObjectWithFile(documents() + "/secret.archive"),
                               ns::str("outside")));
  EXPECT_TRUE(exists(home + "/top.archive"));
}

// Keys that are empty, or become empty once slashes are trimmed, are refused, and no bare
// ".archive" file is created.
TEST_F(ArchiverTest, EmptyKeysAndUnarchivableObjectsFail) {
  for (const char* key : {"", "/", "///"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(Archiver::archiveRootObject_forKey(ns::str("x"), key));
  }
  EXPECT_FALSE(exists(store() + "/.archive"));

  // A non-codable object fails both at the top level and inside an array, and the failure is
  // logged.
  EXPECT_FALSE(Archiver::archiveRootObject_forKey(std::make_shared<NotCodable>(), "odd"));
  EXPECT_FALSE(Archiver::archiveRootObject_forKey(ns::array({std::make_shared<NotCodable>()}), "odd"));
  EXPECT_TRUE(logged("archiveRootObject_forKey #"));
  EXPECT_FALSE(Archiver::archiveExistsForKey("odd"));
}

// Three failing cases: no file, an archive cut to half its length, and a file that is not an
// archive at all.
TEST_F(ArchiverTest, MissingOrDamagedArchivesAnswerNilAndTheCallbacks) {
  ASSERT_TRUE(Archiver::archiveRootObject_forKey(ns::dict({{"k", ns::str("v")}}), "damaged"));
  std::string file = store() + "/damaged.archive";
  std::string bytes = readText(file);
  writeText(file, bytes.substr(0, bytes.size() / 2));
  writeText(store() + "/junk.archive", "not an archive at all");

  for (const char* key : {"missing", "damaged", "junk"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(Archiver::unarchiveObjectForKey(key), nullptr);

    rt::Id fallback = ns::str("fallback");
    int asked = 0;
    // The default-object callback is called exactly once, and its result is what the call returns.
    EXPECT_EQ(Archiver::unarchiveObjectForKey_defaultObject(key,
                                                            [&] {
                                                              ++asked;
                                                              return fallback;
                                                            }),
              fallback);
    EXPECT_EQ(asked, 1);
    int failures = 0;
    // The failure callback is called once, and the answer is still nil.
    EXPECT_EQ(Archiver::unarchiveObjectForKey_failure(key, [&] { ++failures; }), nullptr);
    EXPECT_EQ(failures, 1);

    // No callback: nothing is called and the answer is nil.
    EXPECT_EQ(Archiver::unarchiveObjectForKey_defaultObject(key, nullptr), nullptr);
    EXPECT_EQ(Archiver::unarchiveObjectForKey_failure(key, nullptr), nullptr);
  }

  // A stored object is answered without asking the callbacks.
  ASSERT_TRUE(Archiver::archiveRootObject_forKey(ns::num(5), "present"));
  // For a stored key neither callback runs; the flag stays false.
  bool called = false;
  EXPECT_TRUE(ns::equalObjects(Archiver::unarchiveObjectForKey_defaultObject("present",
                                                                             [&] {
                                                                               called = true;
                                                                               return rt::Id();
                                                                             }),
                               ns::num(5)));
  EXPECT_TRUE(ns::equalObjects(Archiver::unarchiveObjectForKey_failure("present", [&] { called = true; }),
                               ns::num(5)));
  EXPECT_FALSE(called);
}

TEST_F(ArchiverTest, Removal) {
  // Removing a key that was never stored counts as success, as does removing an already removed
  // key below.
  EXPECT_TRUE(Archiver::removeArchiveForKey("never-stored"));
  ASSERT_TRUE(Archiver::archiveRootObject_forKey(ns::str("bye"), "dir/gone"));
  ASSERT_TRUE(Archiver::archiveRootObject_forKey(ns::str("stay"), "dir/kept"));
  // Removing one key leaves a sibling in the same subdirectory in place.
  EXPECT_TRUE(Archiver::removeArchiveForKey("dir/gone"));
  EXPECT_FALSE(Archiver::archiveExistsForKey("dir/gone"));
  EXPECT_TRUE(Archiver::archiveExistsForKey("dir/kept"));
  EXPECT_TRUE(Archiver::removeArchiveForKey("dir/gone"));
}

TEST_F(ArchiverTest, DirectoryCreationFailureIsLogged) {
  // A file where the key's directory should be.
  writeText(store() + "/blocked", "a file");
  // The directory for the key cannot be made because a regular file has its name; the failure is
  // only logged.
  Archiver::_createDirectoryForKey("blocked/item");
  EXPECT_TRUE(logged("_createDirectoryForKey #"));
  // Archiving under that key then fails, and the blocking file keeps its content.
  EXPECT_FALSE(Archiver::archiveRootObject_forKey(ns::str("x"), "blocked/item"));
  EXPECT_EQ(readText(store() + "/blocked"), "a file");
}

}  // namespace
