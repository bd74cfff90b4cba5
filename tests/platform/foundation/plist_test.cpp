/*
 * Tests the property-list reader and writer in both the XML and binary forms. A value of every
 * supported kind is written and read back, and values with no property-list form are refused with
 * a write error. Hand-built, malformed or cut-short inputs are refused with a corrupt-data error
 * instead of crashing. Small helpers build raw binary lists byte by byte (header, objects, offset
 * table, trailer) and deeply nested XML, so the reader's depth, cycle and key checks can be
 * reached directly. A fixture with a temporary directory covers atomic file writes, their mode and
 * the file error codes, and an optional check hands a written file to the plistutil tool.
 */
#include "platform/foundation/plist.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

using namespace ns;
namespace fs = std::filesystem;

namespace ns {
// Lets gtest print a format by name in failure messages and parameter listings instead of as raw
// bytes; it sits in the type's own namespace so gtest's lookup finds it.
void PrintTo(PropertyListFormat format, std::ostream* os) { *os << (format == PropertyListFormat::XML ? "XML" : "Binary"); }
}  // namespace ns

namespace {

using Format = PropertyListFormat;

// Copies the data's bytes into a string so outputs can be compared, searched for a substring and
// collected in a set.
std::string bytesOf(const Ref<Data>& d) { return std::string(d->view()); }

// Reads a property list from text bytes; the format and error out-parameters default to null so
// callers that only test success can leave them out.
Id read(std::string_view bytes, Format* format = nullptr, Ref<Error>* error = nullptr) {
  return PropertyListSerialization::propertyListWithData(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), format, error);
}

// Appends the low n bytes of v, most significant first; e.g. v=0x0102 with n=4 gives 00 00 01 02.
// Bytes above the low n are dropped.
void appendBE(std::string& s, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// A binary list of `count` arrays, each holding the next; with `cycle` the
// last one holds the first instead of being empty.
std::string nestedBinaryArrays(uint64_t count, bool cycle) {
  std::string s = "bplist00";
  std::vector<uint64_t> offsets;
  for (uint64_t i = 0; i < count; ++i) {
    // Each offset is recorded before its object is appended, so the table entry points at the
    // object's first byte.
    offsets.push_back(s.size());
    // Object i refers to object i+1; with cycle, the last one refers to index 0 instead, closing
    // the loop, so count 1 gives a single array that holds itself.
    if (i + 1 == count && !cycle) {
      s.push_back(static_cast<char>(0xA0));
    } else {
      s.push_back(static_cast<char>(0xA1));
      appendBE(s, i + 1 == count ? 0 : i + 1, 4);
    }
  }
  // The offset table starts right after the last object, and its position goes into the trailer.
  uint64_t table = s.size();
  for (uint64_t o : offsets) appendBE(s, o, 4);
  // Trailer: six zero bytes, then the size of an offset entry and of an object reference (4 each,
  // matching the appendBE calls above), then the object count, the top object's index (0, the
  // outermost array) and the table's start, each as 8 big-endian bytes.
  s.append(6, '\0');
  s.push_back(4);
  s.push_back(4);
  appendBE(s, count, 8);
  appendBE(s, 0, 8);
  appendBE(s, table, 8);
  return s;
}

// A binary list of raw objects (one-byte references and offsets); the first
// object is the top.
std::string binaryList(const std::vector<std::string>& objects) {
  std::string s = "bplist00";
  std::vector<uint64_t> offsets;
  for (const auto& o : objects) {
    offsets.push_back(s.size());
    s += o;
  }
  uint64_t table = s.size();
  // Offsets are one byte each, so any offset above 255 would keep only its low byte; this helper
  // suits only small lists.
  for (uint64_t o : offsets) appendBE(s, o, 1);
  s.append(6, '\0');
  // Offset entries and object references are both one byte, so the raw objects refer to one
  // another by their one-byte index in the argument vector.
  s.push_back(1);
  s.push_back(1);
  appendBE(s, objects.size(), 8);
  appendBE(s, 0, 8);
  appendBE(s, table, 8);
  return s;
}

// Writes depth opening array tags, then as many closing ones, giving a well-formed list nested
// depth deep; e.g. depth 2 gives <array><array></array></array> inside the plist element.
std::string nestedXmlArrays(size_t depth) {
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">";
  for (size_t i = 0; i < depth; ++i) s += "<array>";
  for (size_t i = 0; i < depth; ++i) s += "</array>";
  return s + "</plist>";
}

// A dictionary holding each kind of value the writer supports, with edge values: integer extremes
// including one past the signed range, a real with no fraction that must stay a real, text with
// markup characters and a CDATA terminator, empty text and data, and dates with fractions and
// before the reference date.
Ref<Dictionary> everyKind() {
  return dict({
      {"text", str("héllo <&> ]]> 文字 \t\n")},
      {"empty text", str("")},
      {"yes", boolean(true)},
      {"no", boolean(false)},
      {"zero", num(0)},
      {"negative", num(-1)},
      {"int64 min", num(std::numeric_limits<long long>::min())},
      {"int64 max", num(std::numeric_limits<long long>::max())},
      {"uint64 max", num(std::numeric_limits<unsigned long long>::max())},
      {"real", num(0.1)},
      {"integral real", num(3.0)},
      {"huge real", num(1e300)},
      {"data", Data::make({0, 1, 2, 0xff})},
      {"empty data", Data::make({})},
      {"date", Date::fromReference(123456.789012345)},
      {"date before 2001", Date::fromReference(-0.25)},
      {"array", array({str("a"), num(2), array({}), dict({})})},
      {"nested", dict({{"inner", dict({{"deeper", array({boolean(true)})}})}})},
  });
}

class PlistRoundTrip : public testing::TestWithParam<Format> {};

TEST_P(PlistRoundTrip, EveryKindComesBackEqualAndOfTheSameKind) {
  auto original = everyKind();
  Ref<Error> error;
  auto data = PropertyListSerialization::dataWithPropertyList(original, GetParam(), &error);
  // The error is only filled on failure, and the streamed message is only evaluated then, so
  // dereferencing it here is confined to the failing case.
  ASSERT_TRUE(data) << error->localizedDescription();
  Format format{};
  // as<Dictionary> yields null when the top object is not a dictionary, so the assert below
  // catches a wrong kind as well as a failed read.
  auto back = as<Dictionary>(PropertyListSerialization::propertyListWithData(*data, &format, &error));
  ASSERT_TRUE(back) << (error ? error->localizedDescription() : "");
  EXPECT_EQ(format, GetParam());
  EXPECT_EQ(back->allKeys().size(), original->count());
  for (const auto& e : original->entries()) {
    std::string key = *textOf(e.key);
    Id got = back->objectForKey(e.key);
    ASSERT_TRUE(got) << key;
    // XML dates are compared within a second of the value cut to whole seconds and then skipped,
    // because equalObjects would see the lost fraction.
    if (auto date = as<Date>(e.value); date && GetParam() == Format::XML) {
      // The XML form keeps whole seconds only, as the platform's does.
      EXPECT_NEAR(as<Date>(got)->timeIntervalSinceReferenceDate(), std::floor(date->timeIntervalSinceReferenceDate()),
                  1.0)
          << key;
      continue;
    }
    EXPECT_TRUE(equalObjects(got, e.value)) << key << ": " << describe(got);
    if (auto n = as<Number>(e.value)) {
      auto m = as<Number>(got);
      ASSERT_TRUE(m) << key;
      EXPECT_EQ(m->isBool(), n->isBool()) << key;
      // Only whether each is a real is compared: an integral real like 3.0 must not come back as
      // an integer, and no integer may come back as a real.
      EXPECT_EQ(m->kind() == Number::Kind::Double, n->kind() == Number::Kind::Double) << key;
      // The 64-bit integer view must also match exactly, which covers the int64 and uint64
      // extremes.
      EXPECT_EQ(m->unsignedLongLongValue(), n->unsignedLongLongValue()) << key;
    }
  }
  // Dates keep their exact double in the binary form, before 2001 and past
  // the 32-bit range included.
  if (GetParam() == Format::Binary) {
    // Exact == on the doubles, with no tolerance, since the binary form stores the full double.
    EXPECT_EQ(as<Date>(back->objectForKey("date"))->timeIntervalSinceReferenceDate(), 123456.789012345);
    EXPECT_EQ(as<Date>(back->objectForKey("date before 2001"))->timeIntervalSinceReferenceDate(), -0.25);
  }
  // Keys keep their order.
  std::vector<std::string> keys;
  // entries() walks in insertion order, so the first and last keys of everyKind are expected at
  // the ends.
  for (const auto& e : back->entries()) keys.push_back(*textOf(e.key));
  EXPECT_EQ(keys.front(), "text");
  EXPECT_EQ(keys.back(), "nested");
}

// Gives readable test names; gtest names may only hold letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Formats, PlistRoundTrip, testing::Values(Format::XML, Format::Binary),
    [](const testing::TestParamInfo<Format>& info) { return info.param == Format::XML ? "XML" : "Binary"; });

// A named case; make builds a fresh value on each call, so each format attempt gets its own
// object.
struct Unwritable {
  const char* name;
  std::function<Id()> make;
};
void PrintTo(const Unwritable& c, std::ostream* os) { *os << c.name; }

class PlistRefuses : public testing::TestWithParam<Unwritable> {};

TEST_P(PlistRefuses, ValuesWithoutAPropertyListFormFailCleanly) {
  for (Format format : {Format::XML, Format::Binary}) {
    Ref<Error> error;
    EXPECT_FALSE(PropertyListSerialization::dataWithPropertyList(GetParam().make(), format, &error));
    // Each refusal must come with an error in the property-list domain carrying the write-invalid
    // code, in both formats.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), PropertyListSerialization::kErrorDomain);
    EXPECT_EQ(error->code(), PropertyListSerialization::kWriteInvalidError);
  }
}

// Returns depth arrays nested one inside another with the innermost empty; e.g. depth 3 gives
// [[[]]]. Since the loop starts at 1, depth 0 and depth 1 both give a single empty array.
Id deepArrays(size_t depth) {
  Id inner = Array::make();
  for (size_t i = 1; i < depth; ++i) inner = array({inner});
  return inner;
}

// 600 levels is past what the writer accepts, while 512 passes in a later test; the number-key
// case uses setObject so that the key can be a number.
INSTANTIATE_TEST_SUITE_P(Cases, PlistRefuses,
                         testing::Values(Unwritable{"nil", [] { return Id(); }},
                                         Unwritable{"null", [] { return Id(Null::null()); }},
                                         Unwritable{"null inside",
                                                    [] {
                                                      return Id(dict({{"a", array({str("x"), Null::null()})}}));
                                                    }},
                                         Unwritable{"number key",
                                                    [] {
                                                      auto d = Dictionary::make();
                                                      d->setObject(str("v"), num(1));
                                                      return Id(d);
                                                    }},
                                         Unwritable{"invalid UTF-8", [] { return Id(str("\xff\xfe")); }},
                                         Unwritable{"NUL inside text", [] { return Id(str(std::string("a\0b", 3))); }},
                                         Unwritable{"other object", [] { return Id(std::make_shared<rt::Object>()); }},
                                         Unwritable{"NaN date", [] { return Id(Date::fromReference(NAN)); }},
                                         Unwritable{"too deep", [] { return deepArrays(600); }}),
                         [](const auto& info) {
                           // Case names hold spaces and hyphens, which gtest does not allow; each
                           // other character becomes an underscore, e.g. "invalid UTF-8" becomes
                           // "invalid_UTF_8".
                           std::string n = info.param.name;
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

TEST(Plist, DatesPastTheXmlRangeAreExactInBinaryAndRefusedInXml) {
  // Both signs are tried because the XML range has a lower end as well as an upper one; binary
  // must give back the exact double each time.
  for (double t : {1e12, -1e12}) {
    auto binary = PropertyListSerialization::dataWithPropertyList(array({Date::fromReference(t)}), Format::Binary);
    ASSERT_TRUE(binary);
    auto back = as<Array>(PropertyListSerialization::propertyListWithData(*binary));
    ASSERT_TRUE(back);
    EXPECT_EQ(as<Date>(back->firstObject())->timeIntervalSinceReferenceDate(), t);
    Ref<Error> error;
    EXPECT_FALSE(PropertyListSerialization::dataWithPropertyList(array({Date::fromReference(t)}), Format::XML, &error));
    EXPECT_TRUE(error);
  }
}

// The binary form of a value does not depend on where in memory its nodes
// happen to lie: equal leaves (here 64 equal data values) are written once
// and shared, every time. (The library's own writer shared equal data only
// when their nodes' addresses hashed alike, so the bytes changed with the
// heap's history.)
TEST(Plist, TheSameValueIsWrittenAsTheSameBinaryBytesEveryTime) {
  const std::string payload = "shared payload 0123456789";
  auto items = Array::make();
  for (int i = 0; i < 64; ++i) {
    items->addObject(Data::fromString(payload));
    items->addObject(str("same text"));
    items->addObject(num(i % 4));
  }
  std::set<std::string> outputs;
  // Each round keeps a new block alive whose size runs from 16 to 527 bytes, so the heap's layout
  // differs between writes.
  std::vector<std::unique_ptr<char[]>> spacers;  // moves later allocations around
  for (int round = 0; round < 100; ++round) {
    spacers.push_back(std::make_unique<char[]>(16 + (round * 37) % 512));
    outputs.insert(bytesOf(PropertyListSerialization::dataWithPropertyList(items, Format::Binary)));
  }
  // All 100 writes must give identical bytes.
  ASSERT_EQ(outputs.size(), 1u);
  const std::string& bytes = *outputs.begin();
  size_t copies = 0;
  // Counts how often the payload occurs in the output; the 64 equal data values must appear once,
  // shared by reference.
  for (size_t at = bytes.find(payload); at != std::string::npos; at = bytes.find(payload, at + 1)) ++copies;
  EXPECT_EQ(copies, 1u);
  auto back = PropertyListSerialization::propertyListWithData(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(back);
  // Sharing must not change the value that is read back.
  EXPECT_TRUE(back->isEqual(items.get()));
}

// 512 levels, the deepest the limit allows, must survive a write and a read in both forms.
TEST(Plist, NestingUpToTheLimitIsWrittenAndRead) {
  for (Format format : {Format::XML, Format::Binary}) {
    auto data = PropertyListSerialization::dataWithPropertyList(deepArrays(512), format);
    ASSERT_TRUE(data);
    EXPECT_TRUE(PropertyListSerialization::propertyListWithData(*data));
  }
}

// An XML property list holding one date element with the given text.
std::string xmlDate(const std::string& text) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><date>" + text + "</date></plist>";
}

TEST(Plist, MalformedInputAnswersNilWithAnError) {
  // Valid outputs of everyKind supply the material for the cut-short cases.
  std::string binary = bytesOf(PropertyListSerialization::dataWithPropertyList(everyKind(), Format::Binary));
  std::string xml = bytesOf(PropertyListSerialization::dataWithPropertyList(everyKind(), Format::XML));
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Each case is either plain garbage, hand-built bytes aimed at one reader check, or a date text
  // the reader must not accept.
  std::vector<Case> cases = {
      {"empty", ""},
      {"garbage", "not a property list at all"},
      {"magic only", "bplist00"},
      {"binary cycle", nestedBinaryArrays(3, true)},
      {"binary self reference", nestedBinaryArrays(1, true)},
      {"binary too deep", nestedBinaryArrays(100000, false)},
      {"XML too deep", nestedXmlArrays(1000000)},
      {"XML cut short", xml.substr(0, xml.size() / 2)},
      // libplist would stop the process on these dictionary keys.
      {"binary key is a number", binaryList({"\xD1\x01\x02", "\x10\x05", "\x09"})},
      {"binary key holds NUL", binaryList({"\xD1\x01\x02",
                                           std::string("\x53"
                                                       "a\0b",
                                                       4),
                                           "\x09"})},
      {"binary UTF-16 key holds NUL", binaryList({"\xD1\x01\x02", std::string("\x61\x00\x00", 3), "\x09"})},
      // Dates that could not be written back.
      {"binary date NaN", binaryList({std::string("\x33\xFF\xFF\xFF\x38\x00\x00\x00\x00", 9)})},
      {"binary date infinite", binaryList({std::string("\x33\x7F\xF0\x00\x00\x00\x00\x00\x00", 9)})},
      // XML dates that libplist would normalise into other dates, or into a
      // year that no XML property list can hold.
      {"XML date year 0", xmlDate("0000-01-01T00:00:00Z")},
      {"XML date out of range", xmlDate("2001-13-40T25:61:61Z")},
      {"XML date 29 February of a common year", xmlDate("2001-02-29T00:00:00Z")},
      {"XML date without its zone", xmlDate("2001-01-01T00:00:00")},
      {"XML date behind junk in its tag",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><date\r#x>0000-01-01T00:00:00Z</date></plist>"},
      {"XML empty date", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><date/></plist>"},
  };
  // Each case must give null together with the corrupt-data code; ASSERT stops a case with no
  // error before its code is read.
  for (const auto& c : cases) {
    Ref<Error> error;
    EXPECT_FALSE(read(c.bytes, nullptr, &error)) << c.name;
    ASSERT_TRUE(error) << c.name;
    EXPECT_EQ(error->code(), PropertyListSerialization::kReadCorruptError) << c.name;
  }
  // Every truncation of a binary list is refused, none crashes.
  for (size_t n = 0; n < binary.size(); ++n) EXPECT_FALSE(read(binary.substr(0, n))) << n;
}

// The checks that refuse the cases above must still accept near neighbours: 500 nested binary
// arrays, a one-entry dictionary with a text key, and 500 nested XML arrays.
TEST(Plist, SafetyChecksStillAcceptOrdinaryInput) {
  EXPECT_TRUE(read(nestedBinaryArrays(500, false)));
  // Same shape as the number-key case but with a text key, so only the key's kind differs.
  auto d = as<Dictionary>(read(binaryList({"\xD1\x01\x02", "\x51k", "\x09"})));
  ASSERT_TRUE(d);
  EXPECT_TRUE(equalObjects(d, dict({{"k", boolean(true)}})));
  EXPECT_TRUE(read(nestedXmlArrays(500)));
  // Tags inside comments and CDATA do not count as nesting.
  std::string commented =
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><!-- <array><array> --><array>"
      "<string><![CDATA[<dict>]]></string><array/></array></plist>";
  // Only the CDATA string and the empty array are members; the commented tags are ignored, which
  // gives a count of 2.
  auto a = as<Array>(read(commented));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->count(), 2u);
}

TEST(Plist, UIDsAreNoPlainPropertyListValues) {
  // Builds the input with libplist directly, so a UID reaches the reader inside an array.
  plist_t root = plist_new_array();
  plist_array_append_item(root, plist_new_uid(3));
  char* bin = nullptr;
  uint32_t length = 0;
  plist_to_bin(root, &bin, &length);
  plist_free(root);
  ASSERT_TRUE(bin);
  std::string bytes(bin, length);
  // The buffer came from libplist, so it is released with libplist's own free function once it has
  // been copied.
  plist_to_bin_free(bin);
  Ref<Error> error;
  EXPECT_FALSE(read(bytes, nullptr, &error));
  EXPECT_TRUE(error);
}

class PlistFiles : public testing::Test {
 protected:
  void SetUp() override {
    // SetUp runs after both members are built, so scratch_ already has its path here.
    dir_ = scratch_.path();
  }
  fs::path dir_;
  TempDir scratch_{"plist-test"};
};

TEST_F(PlistFiles, WritesAtomicallyWithTheModeAndKeepsTheOldFileOnFailure) {
  std::string path = (dir_ / "p.plist").string();
  ASSERT_TRUE(PropertyListSerialization::writeToFile(everyKind(), path, Format::Binary, 0600));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Only the permission bits are compared; the 0777 mask removes the file-type bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  Format format{};
  EXPECT_TRUE(equalObjects(PropertyListSerialization::propertyListWithContentsOfFile(path, &format), everyKind()));
  EXPECT_EQ(format, Format::Binary);

  // A refused value leaves the file as it was, and no temporary file behind.
  Ref<Error> error;
  // Null has no property-list form, so this write must fail; the old file must still read back and
  // be the only entry in the directory, which shows no temporary file was left.
  EXPECT_FALSE(PropertyListSerialization::writeToFile(array({Null::null()}), path, Format::XML, 0600, &error));
  EXPECT_TRUE(error);
  EXPECT_TRUE(equalObjects(PropertyListSerialization::propertyListWithContentsOfFile(path), everyKind()));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

  error = nullptr;
  // A missing parent directory gives the file-write code rather than the write-invalid one.
  EXPECT_FALSE(PropertyListSerialization::writeToFile(everyKind(), (dir_ / "missing" / "p.plist").string(), Format::XML,
                                                      0600, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), PropertyListSerialization::kFileWriteError);
  error = nullptr;
  // A missing file gives the file-read code.
  EXPECT_FALSE(PropertyListSerialization::propertyListWithContentsOfFile((dir_ / "none").string(), nullptr, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), PropertyListSerialization::kFileReadError);
}

TEST_F(PlistFiles, PlistutilReadsWhatWasWritten) {
  // Skips rather than fails where the tool is absent.
  if (std::system("command -v plistutil >/dev/null 2>&1") != 0) GTEST_SKIP() << "plistutil is not installed";
  std::string path = (dir_ / "p.plist").string();
  std::string out = (dir_ / "p.xml").string();
  ASSERT_TRUE(PropertyListSerialization::writeToFile(everyKind(), path, Format::Binary));
  // Converts the binary file to XML with the external tool; both paths lie in the temporary
  // directory and are single-quoted for the shell.
  ASSERT_EQ(std::system(("plistutil -i '" + path + "' -o '" + out + "'").c_str()), 0);
  std::stringstream xml;
  xml << std::ifstream(out).rdbuf();
  // The largest unsigned value must survive in its full decimal form, and a boolean as a true
  // element.
  EXPECT_NE(xml.str().find("<key>uint64 max</key>"), std::string::npos);
  EXPECT_NE(xml.str().find("<integer>18446744073709551615</integer>"), std::string::npos);
  EXPECT_NE(xml.str().find("<true/>"), std::string::npos);
}

}  // namespace

TEST(Plist, AnEarlyYearWrittenToXMLReadsBack) {
  // Years before 1000 are written with fewer than four digits; they must read back.
  auto date = Date::fromReference(-62987673600.0);  // in the year 5
  auto xml = PropertyListSerialization::dataWithPropertyList(array({date}), Format::XML);
  ASSERT_TRUE(xml);
  Ref<Error> error;
  auto back = as<Array>(PropertyListSerialization::propertyListWithData(*xml, nullptr, &error));
  ASSERT_TRUE(back) << (error ? error->description() : "");
  // isEqual must hold exactly; the date is a whole number of seconds, so XML's whole-second form
  // loses nothing.
  EXPECT_TRUE(back->firstObject()->isEqual(date.get()));
}
