/*
 * Covers the facade's measuring and metadata calls: size formatting at the unit boundaries, sizes
 * of files, directories and trees, the stat-based sizes and extended-attribute calls that take
 * their path as given, disk space, backup exclusion and image metadata. Size queries resolve
 * relative paths under Documents, and a directory's size includes its directory entries.
 * ExtendedAttributesTest skips its tests when the home's file system refuses "user." attributes,
 * and each of its tests starts with a one-byte item.txt and no attributes.
 */
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <limits>

#include "platform/foundation/device.h"
#include "platform/foundation/file_manager.h"
#include "platform/media/image_metadata.h"
#include "tests/brivel/files/file_manager_fixture.h"
#include "tests/platform/media/image_fixtures.h"
#include "tests/support/fake_device_facts.h"

namespace fs = std::filesystem;
using FM = HYFileManager;

namespace {

using FileSizesTest = FileManagerTest;

class ExtendedAttributesTest : public FileManagerTest {
 protected:
  void SetUp() override {
    FileManagerTest::SetUp();
    // A skip in SetUp stops the test before its body runs.
    if (!userAttributesWork()) GTEST_SKIP() << "the file system refuses user attributes";
    file = doc("item.txt");
    writeText(file, "x");
  }
  std::string file;
};

// Pins the double overload of `sizeFormatted`, so the integer-looking cases are not passed as
// numbers.
std::string sizeText(double size) { return FM::sizeFormatted(size); }

// Up to 1024 a size stays in the lower unit: 1024 prints as bytes and a whole GB as "1024.00 MB".
// Bytes and KB are whole numbers padded to four places, while MB and above carry two decimals, so
// 1.5 MB = 1572864 bytes gives "1.50 MB".
TEST_F(FileSizesTest, SizeFormattingAtItsBoundaries) {
  const double KB = 1024, MB = KB * KB, GB = MB * KB, TB = GB * KB;
  struct Case {
    double size;
    const char* text;
  } cases[] = {
      {0, "   0 bytes"},          {1, "   1 bytes"},       {1024, "1024 bytes"},    {1025, "   1 KB"},
      {MB, "1024 KB"},            {MB + 1, "1.00 MB"},     {1.5 * MB, "1.50 MB"},   {GB, "1024.00 MB"},
      {GB + 1, "1.00 GB"},        {TB + 1, "1.00 TB"},     {3 * 1024 * TB, "3072.00 TB"},  // no unit above TB
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(sizeText(c.size), c.text);
  }
  EXPECT_EQ(FM::sizeFormatted(ns::num(2048)), "   2 KB");
  // A null number formats as zero bytes.
  EXPECT_EQ(FM::sizeFormatted(rt::Ref<ns::Number>()), "   0 bytes");
}

TEST_F(FileSizesTest, SizesOfItemsFilesAndDirectories) {
  writeText(doc("tree/ten.txt"), std::string(10, 'a'));
  writeText(doc("tree/sub/twenty.txt"), std::string(20, 'b'));
  fs::create_directories(doc("emptydir"));

  EXPECT_EQ(FM::sizeOfFileAtPath("tree/ten.txt")->longLongValue(), 10);
  // The file query refuses a directory and the directory query refuses a file.
  EXPECT_FALSE(FM::sizeOfFileAtPath("tree"));
  EXPECT_FALSE(FM::sizeOfDirAtPath("tree/ten.txt"));
  EXPECT_FALSE(FM::sizeOfItemAtPath("missing"));
  rt::Ref<ns::Error> error;
  EXPECT_FALSE(FM::sizeOfDirAtPath("missing", &error));
  EXPECT_TRUE(error);

  // An empty directory: its own entry's size.
  auto own = FM::sizeOfItemAtPath("emptydir");
  ASSERT_TRUE(own);
  // For an empty directory the total is nothing but its own entry.
  EXPECT_EQ(FM::sizeOfDirAtPath("emptydir")->doubleValue(), own->doubleValue());
  // The tree: its own entry, the subdirectory's entry and the two files.
  double expected = FM::sizeOfItemAtPath("tree")->doubleValue() + FM::sizeOfItemAtPath("tree/sub")->doubleValue() + 30;
  auto total = FM::sizeOfDirAtPath("tree");
  ASSERT_TRUE(total);
  // The total comes back as a double.
  EXPECT_EQ(total->kind(), ns::Number::Kind::Double);
  EXPECT_EQ(total->doubleValue(), expected);

  EXPECT_EQ(FM::sizeFormattedOfFileAtPath("tree/ten.txt"), "  10 bytes");
  EXPECT_EQ(FM::sizeFormattedOfItemAtPath("tree/ten.txt"), "  10 bytes");
  // The formatted directory size equals formatting the same total directly.
  EXPECT_EQ(FM::sizeFormattedOfDirAtPath("tree"), FM::sizeFormatted(expected));
  EXPECT_FALSE(FM::sizeFormattedOfFileAtPath("tree"));
  EXPECT_FALSE(FM::sizeFormattedOfDirAtPath("missing"));

  auto created = FM::creationDate("tree/ten.txt");
  ASSERT_TRUE(created);
  // The creation date lies within 600 seconds of now, since the file was just written.
  EXPECT_LT(std::abs(created->timeIntervalSinceNow()), 600);
  EXPECT_FALSE(FM::creationDate("missing"));
}

TEST_F(FileSizesTest, StatSizesTakeThePathAsGiven) {
  writeText(doc("stat/ten"), std::string(10, 'a'));
  writeText(doc("stat/twenty"), std::string(20, 'b'));
  // Only file contents are summed here, 10 + 20 = 30, unlike `sizeOfDirAtPath`, which also counts
  // the directory entries; a missing path gives 0.
  EXPECT_EQ(FM::sizeOfDirFromStatAtPath(doc("stat")), 30u);
  EXPECT_EQ(FM::sizeOfDirFromStatAtPath(doc("missing")), 0u);
  EXPECT_EQ(FM::sizeOfFileFromStatAtPath(doc("stat/ten")), 10u);
  EXPECT_EQ(FM::sizeOfFileFromStatAtPath(doc("missing")), 0u);
  // Not resolved under Documents: a relative path is relative to the process.
  EXPECT_EQ(FM::sizeOfFileFromStatAtPath("stat/ten"), 0u);
  EXPECT_EQ(FM::sizeOfDirFromStatAtPath("stat"), 0u);
  // A link is measured itself.
  fs::create_symlink(std::string(200, 'x'), doc("longlink"));
  EXPECT_EQ(FM::sizeOfFileFromStatAtPath(doc("longlink")), 200u);

  // The test rules out both zero and the largest uint64 value as answers.
  EXPECT_GT(FM::freeDiskSpace(), 0u);
  EXPECT_NE(FM::freeDiskSpace(), std::numeric_limits<uint64_t>::max());
  EXPECT_GT(FM::getTotalDiskSpaceInBytes(), 0u);
  EXPECT_NE(FM::getTotalDiskSpaceInBytes(), std::numeric_limits<uint64_t>::max());
}

TEST_F(ExtendedAttributesTest, ValuesRoundTripAsTheCallerNamedThem) {
  EXPECT_TRUE(FM::xattrOfItemAtPath(file)->count() == 0);
  // The value comes before the key; an empty value is stored and reads back as an empty text.
  EXPECT_TRUE(FM::xattrOfItemAtPath_setValue_forKey(file, "", "empty"));
  EXPECT_TRUE(FM::xattrOfItemAtPath_setValue_forKey(file, "中文 é ✓", "名前"));
  // No value means nothing is stored and the call answers false.
  EXPECT_FALSE(FM::xattrOfItemAtPath_setValue_forKey(file, std::nullopt, "none"));

  EXPECT_EQ(FM::xattrOfItemAtPath_getValueForKey(file, "empty"), "");
  EXPECT_TRUE(FM::xattrOfItemAtPath_hasValueForKey(file, "empty"));
  EXPECT_EQ(FM::xattrOfItemAtPath_getValueForKey(file, "名前"), "中文 é ✓");
  EXPECT_EQ(FM::xattrOfItemAtPath_getValueForKey(file, "none"), std::nullopt);
  EXPECT_FALSE(FM::xattrOfItemAtPath_hasValueForKey(file, "none"));
  // All the bytes were stored, in the file system's user namespace.
  char raw[64] = {};
  // The key is stored with a "user." prefix, and the length equals the value's UTF-8 byte count,
  // with no terminator.
  EXPECT_EQ(::getxattr(file.c_str(), "user.名前", raw, sizeof raw), static_cast<ssize_t>(std::strlen("中文 é ✓")));

  // The full listing gives the keys without their prefix.
  EXPECT_EQ(ns::describe(FM::xattrOfItemAtPath(file)),
            ns::describe(ns::dict({{"empty", ns::str("")}, {"名前", ns::str("中文 é ✓")}})));

  EXPECT_TRUE(FM::xattrOfItemAtPath_removeValueForKey(file, "empty"));
  // Removing a key that is already gone answers false.
  EXPECT_FALSE(FM::xattrOfItemAtPath_removeValueForKey(file, "empty"));
  EXPECT_FALSE(FM::xattrOfItemAtPath_hasValueForKey(file, "empty"));
}

TEST_F(ExtendedAttributesTest, OtherNamespacesBadBytesAndUnresolvedPaths) {
  // A value that is no UTF-8 has no text; one with a zero byte ends there.
  ASSERT_EQ(::setxattr(file.c_str(), "user.latin1", "caf\xe9", 4, 0), 0);
  ASSERT_EQ(::setxattr(file.c_str(), "user.nul", "ab\0cd", 5, 0), 0);
  EXPECT_EQ(FM::xattrOfItemAtPath_getValueForKey(file, "latin1"), std::nullopt);
  EXPECT_EQ(FM::xattrOfItemAtPath_getValueForKey(file, "nul"), "ab");
  auto all = FM::xattrOfItemAtPath(file);
  EXPECT_FALSE(all->objectForKey("latin1"));  // left out, not failed
  EXPECT_EQ(ns::textOf(all->objectForKey("nul")), "ab");
  // Attributes of the system's namespaces are not the caller's (the trusted
  // one needs privileges; without them there is nothing to check).
  if (::setxattr(file.c_str(), "trusted.zolvan", "t", 1, 0) == 0) {
    EXPECT_EQ(FM::xattrOfItemAtPath(file)->count(), 1u);  // "nul" only
    EXPECT_FALSE(FM::xattrOfItemAtPath(file)->objectForKey("trusted.zolvan"));
    EXPECT_EQ(FM::xattrOfItemAtPath_getValueForKey(file, "trusted.zolvan"), std::nullopt);
  }
  // The path is taken as given, never resolved under Documents.
  EXPECT_FALSE(FM::xattrOfItemAtPath_setValue_forKey("item.txt", "v", "k"));
  EXPECT_EQ(FM::xattrOfItemAtPath("item.txt")->count(), 0u);
  EXPECT_FALSE(FM::xattrOfItemAtPath_setValue_forKey(doc("missing"), "v", "k"));
  // A key with an embedded zero byte reads as no value.
  EXPECT_EQ(FM::xattrOfItemAtPath_getValueForKey(file, std::string_view("a\0b", 3)), std::nullopt);
}

TEST_F(ExtendedAttributesTest, BackupExclusion) {
  // A missing file: false, and nothing is made.
  EXPECT_FALSE(FM::addSkipBackupAttributeToItemAtURL(net::URL::fileURLWithPath(doc("missing.txt"))));
  EXPECT_FALSE(exists(doc("missing.txt")));
  // A null URL and a URL that is not a file URL are both refused.
  EXPECT_FALSE(FM::addSkipBackupAttributeToItemAtURL(nullptr));
  EXPECT_FALSE(FM::addSkipBackupAttributeToItemAtURL(net::URL::URLWithString("http://h/item.txt")));

  EXPECT_TRUE(FM::addSkipBackupAttributeToItemAtURL(FM::urlForItemAtPath("item.txt")));
  // The mark set through the facade's URL is the one the platform reports as excluded from backup.
  EXPECT_TRUE(ns::FileManager::isExcludedFromBackup(file));

  // Before 5.1, the one-byte mark of its own.
  auto facts = std::make_shared<ns::FakeDeviceFacts>();
  // The fake facts report this release text; they are reset right after the call so the later
  // checks and tests see the real device.
  facts->texts["kern.osrelease"] = "4.3";
  ns::DeviceFacts::setCurrentForTesting(facts);
  writeText(doc("old system.txt"), "y");
  bool marked = FM::addSkipBackupAttributeToItemAtURL(FM::urlForItemAtPath("old system.txt"));
  ns::DeviceFacts::setCurrentForTesting(nullptr);
  EXPECT_TRUE(marked);
  char value[4] = {};
  // The old-system path writes a one-byte value of 1 under that attribute, which the platform's
  // exclusion check does not count.
  EXPECT_EQ(::getxattr(doc("old system.txt").c_str(), "user.com.apple.MobileBackup", value, sizeof value), 1);
  EXPECT_EQ(value[0], 1);
  EXPECT_FALSE(ns::FileManager::isExcludedFromBackup(doc("old system.txt")));
}

TEST_F(FileSizesTest, BackupExclusionFailureIsLogged) {
  // The kernel's own files take no user attributes.
  testing::internal::CaptureStderr();
  // Setting the attribute on this kernel file fails, so the call answers false.
  bool marked = FM::addSkipBackupAttributeToItemAtURL(net::URL::fileURLWithPath("/proc/self/status"));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(marked);
  // The logged message names the item by its last path component.
  EXPECT_NE(log.find("Error excluding status from backup"), std::string::npos) << log;
}

TEST_F(FileSizesTest, ImageMetadataOfPngAndJpeg) {
  // A 4x3 bitmap needs 4 * 3 * 4 = 48 bytes.
  ASSERT_TRUE(FM::writeFileAtPath("shot.png", ui::Image::imageWithBitmap({4, 3, std::vector<uint8_t>(48, 9)})));
  auto png = FM::metadataOfImageAtPath("shot.png");
  ASSERT_TRUE(png);
  EXPECT_EQ(ns::describe(png->objectForKey(media::kImagePixelWidth)), "4");
  EXPECT_EQ(ns::describe(png->objectForKey(media::kImagePixelHeight)), "3");
  EXPECT_EQ(ns::describe(png->objectForKey(media::kImageDepth)), "8");
  // A PNG written by the facade carries no EXIF dictionary.
  EXPECT_FALSE(FM::exifDataOfImageAtPath("shot.png"));

  fixtures::writeFile(doc("camera.jpg"), fixtures::makeJPEG(10, 6, 3, fixtures::cameraExif()));
  // An absolute path inside Documents is accepted as well as a relative one.
  auto exif = FM::exifDataOfImageAtPath(doc("camera.jpg"));
  auto tiff = FM::tiffDataOfImageAtPath("camera.jpg");
  ASSERT_TRUE(exif && tiff);
  EXPECT_EQ(ns::textOf(tiff->objectForKey("Model")), "Model 7");
  EXPECT_EQ(ns::textOf(exif->objectForKey("DateTimeOriginal")), "2024:05:06 07:08:09");
  EXPECT_EQ(ns::describe(FM::metadataOfImageAtPath("camera.jpg")->objectForKey(media::kImagePixelWidth)), "10");

  writeText(doc("not-an-image.png"), "text");
  fs::create_directories(doc("folder.png"));
  // Text bytes, a directory and a missing file all give no metadata, whatever the name's
  // extension.
  EXPECT_FALSE(FM::metadataOfImageAtPath("not-an-image.png"));
  EXPECT_FALSE(FM::metadataOfImageAtPath("folder.png"));
  EXPECT_FALSE(FM::metadataOfImageAtPath("missing.png"));
  EXPECT_FALSE(FM::tiffDataOfImageAtPath("missing.png"));
}

}  // namespace
