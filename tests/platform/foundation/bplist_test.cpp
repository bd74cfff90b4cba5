// The binary property-list writer and reader behind keyed archives: lists
// written by libplist (every archive written before) read the same, lists
// written now are read by libplist, and every kind of object, width and
// count survives a round trip; what does not hold together reads as
// Invalid.
#include "platform/foundation/bplist.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/value.h"

namespace {

using namespace ns;
using Type = bplist::Reader::Type;

// A data-cache index as the libplist-based archiver wrote it: the entry
// "http://127.0.0.1:8080/api/list?page=1" kept in a file, and
// "...?page=2" inline with a value of every kind.
const std::vector<uint8_t> kLibplistArchive = {
    0x62, 0x70, 0x6c, 0x69, 0x73, 0x74, 0x30, 0x30, 0xd4, 0x01, 0x03, 0x05, 0x09, 0x02, 0x04, 0x06,
    0x0a, 0x58, 0x24, 0x76, 0x65, 0x72, 0x73, 0x69, 0x6f, 0x6e, 0x12, 0x00, 0x01, 0x86, 0xa0, 0x59,
    0x24, 0x61, 0x72, 0x63, 0x68, 0x69, 0x76, 0x65, 0x72, 0x5f, 0x10, 0x0f, 0x4e, 0x53, 0x4b, 0x65,
    0x79, 0x65, 0x64, 0x41, 0x72, 0x63, 0x68, 0x69, 0x76, 0x65, 0x72, 0x54, 0x24, 0x74, 0x6f, 0x70,
    0xd1, 0x07, 0x08, 0x54, 0x72, 0x6f, 0x6f, 0x74, 0x80, 0x01, 0x58, 0x24, 0x6f, 0x62, 0x6a, 0x65,
    0x63, 0x74, 0x73, 0xaf, 0x10, 0x24, 0x0b, 0x0c, 0x17, 0x18, 0x19, 0x20, 0x21, 0x22, 0x23, 0x24,
    0x2a, 0x20, 0x21, 0x33, 0x34, 0x35, 0x36, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x4b, 0x4c, 0x4d,
    0x54, 0x55, 0x56, 0x34, 0x57, 0x5a, 0x5e, 0x61, 0x62, 0x64, 0x55, 0x24, 0x6e, 0x75, 0x6c, 0x6c,
    0xd3, 0x0d, 0x0f, 0x13, 0x0e, 0x10, 0x14, 0x56, 0x24, 0x63, 0x6c, 0x61, 0x73, 0x73, 0x80, 0x09,
    0x57, 0x4e, 0x53, 0x2e, 0x6b, 0x65, 0x79, 0x73, 0xa2, 0x11, 0x12, 0x80, 0x02, 0x80, 0x03, 0x5a,
    0x4e, 0x53, 0x2e, 0x6f, 0x62, 0x6a, 0x65, 0x63, 0x74, 0x73, 0xa2, 0x15, 0x16, 0x80, 0x04, 0x80,
    0x0a, 0x5f, 0x10, 0x25, 0x68, 0x74, 0x74, 0x70, 0x3a, 0x2f, 0x2f, 0x31, 0x32, 0x37, 0x2e, 0x30,
    0x2e, 0x30, 0x2e, 0x31, 0x3a, 0x38, 0x30, 0x38, 0x30, 0x2f, 0x61, 0x70, 0x69, 0x2f, 0x6c, 0x69,
    0x73, 0x74, 0x3f, 0x70, 0x61, 0x67, 0x65, 0x3d, 0x31, 0x5f, 0x10, 0x25, 0x68, 0x74, 0x74, 0x70,
    0x3a, 0x2f, 0x2f, 0x31, 0x32, 0x37, 0x2e, 0x30, 0x2e, 0x30, 0x2e, 0x31, 0x3a, 0x38, 0x30, 0x38,
    0x30, 0x2f, 0x61, 0x70, 0x69, 0x2f, 0x6c, 0x69, 0x73, 0x74, 0x3f, 0x70, 0x61, 0x67, 0x65, 0x3d,
    0x32, 0xd3, 0x0d, 0x0f, 0x13, 0x0e, 0x1a, 0x1d, 0xa2, 0x1b, 0x1c, 0x80, 0x05, 0x80, 0x06, 0xa2,
    0x1e, 0x1f, 0x80, 0x07, 0x80, 0x08, 0x56, 0x69, 0x73, 0x46, 0x69, 0x6c, 0x65, 0x57, 0x65, 0x78,
    0x70, 0x69, 0x72, 0x65, 0x73, 0x09, 0x23, 0x41, 0xd9, 0x54, 0xfc, 0x40, 0x10, 0x00, 0x00, 0xd2,
    0x25, 0x29, 0x26, 0x27, 0x58, 0x24, 0x63, 0x6c, 0x61, 0x73, 0x73, 0x65, 0x73, 0xa2, 0x27, 0x28,
    0x5c, 0x4e, 0x53, 0x44, 0x69, 0x63, 0x74, 0x69, 0x6f, 0x6e, 0x61, 0x72, 0x79, 0x58, 0x4e, 0x53,
    0x4f, 0x62, 0x6a, 0x65, 0x63, 0x74, 0x5a, 0x24, 0x63, 0x6c, 0x61, 0x73, 0x73, 0x6e, 0x61, 0x6d,
    0x65, 0xd3, 0x0d, 0x0f, 0x13, 0x0e, 0x2b, 0x2f, 0xa3, 0x2c, 0x2d, 0x2e, 0x80, 0x0b, 0x80, 0x0c,
    0x80, 0x0d, 0xa3, 0x30, 0x31, 0x32, 0x80, 0x0e, 0x80, 0x0f, 0x80, 0x10, 0x55, 0x76, 0x61, 0x6c,
    0x75, 0x65, 0x08, 0x23, 0x41, 0xd9, 0x54, 0xfc, 0x59, 0x20, 0x00, 0x00, 0xd3, 0x0d, 0x0f, 0x13,
    0x0e, 0x37, 0x3e, 0xa6, 0x38, 0x39, 0x3a, 0x3b, 0x3c, 0x3d, 0x80, 0x11, 0x80, 0x12, 0x80, 0x13,
    0x80, 0x14, 0x80, 0x15, 0x80, 0x16, 0xa6, 0x3f, 0x40, 0x41, 0x42, 0x43, 0x44, 0x80, 0x17, 0x80,
    0x18, 0x80, 0x19, 0x80, 0x1f, 0x80, 0x21, 0x80, 0x22, 0x56, 0x73, 0x74, 0x61, 0x74, 0x75, 0x73,
    0x5c, 0x72, 0x65, 0x73, 0x70, 0x6f, 0x6e, 0x73, 0x65, 0x54, 0x65, 0x78, 0x74, 0x54, 0x6c, 0x69,
    0x73, 0x74, 0x54, 0x77, 0x68, 0x65, 0x6e, 0x55, 0x62, 0x79, 0x74, 0x65, 0x73, 0x54, 0x6e, 0x6f,
    0x6e, 0x65, 0x10, 0xc8, 0x6b, 0x00, 0x68, 0x00, 0xe9, 0x00, 0x6c, 0x00, 0x6c, 0x00, 0x6f, 0x00,
    0x20, 0x4e, 0x2d, 0x65, 0x87, 0x00, 0x20, 0xd8, 0x3d, 0xde, 0x00, 0xd2, 0x0d, 0x13, 0x4e, 0x4f,
    0x80, 0x1e, 0xa4, 0x50, 0x51, 0x52, 0x53, 0x80, 0x1a, 0x80, 0x1b, 0x80, 0x1c, 0x80, 0x1d, 0x13,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfb, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x22, 0x40, 0x60, 0x00, 0x00, 0xd2, 0x25,
    0x29, 0x58, 0x59, 0xa2, 0x59, 0x28, 0x57, 0x4e, 0x53, 0x41, 0x72, 0x72, 0x61, 0x79, 0xd2, 0x0d,
    0x5c, 0x5b, 0x5d, 0x80, 0x20, 0x57, 0x4e, 0x53, 0x2e, 0x74, 0x69, 0x6d, 0x65, 0x22, 0x46, 0x40,
    0xe6, 0x00, 0xd2, 0x25, 0x29, 0x5f, 0x60, 0xa2, 0x60, 0x28, 0x56, 0x4e, 0x53, 0x44, 0x61, 0x74,
    0x65, 0x43, 0x61, 0x62, 0x63, 0xd1, 0x0d, 0x63, 0x80, 0x23, 0xd2, 0x25, 0x29, 0x65, 0x66, 0xa2,
    0x66, 0x28, 0x56, 0x4e, 0x53, 0x4e, 0x75, 0x6c, 0x6c, 0x00, 0x08, 0x00, 0x11, 0x00, 0x1a, 0x00,
    0x1f, 0x00, 0x29, 0x00, 0x3b, 0x00, 0x40, 0x00, 0x43, 0x00, 0x48, 0x00, 0x4a, 0x00, 0x53, 0x00,
    0x7a, 0x00, 0x80, 0x00, 0x87, 0x00, 0x8e, 0x00, 0x90, 0x00, 0x98, 0x00, 0x9b, 0x00, 0x9d, 0x00,
    0x9f, 0x00, 0xaa, 0x00, 0xad, 0x00, 0xaf, 0x00, 0xb1, 0x00, 0xd9, 0x01, 0x01, 0x01, 0x08, 0x01,
    0x0b, 0x01, 0x0d, 0x01, 0x0f, 0x01, 0x12, 0x01, 0x14, 0x01, 0x16, 0x01, 0x1d, 0x01, 0x25, 0x01,
    0x26, 0x01, 0x2f, 0x01, 0x34, 0x01, 0x3d, 0x01, 0x40, 0x01, 0x4d, 0x01, 0x56, 0x01, 0x61, 0x01,
    0x68, 0x01, 0x6c, 0x01, 0x6e, 0x01, 0x70, 0x01, 0x72, 0x01, 0x76, 0x01, 0x78, 0x01, 0x7a, 0x01,
    0x7c, 0x01, 0x82, 0x01, 0x83, 0x01, 0x8c, 0x01, 0x93, 0x01, 0x9a, 0x01, 0x9c, 0x01, 0x9e, 0x01,
    0xa0, 0x01, 0xa2, 0x01, 0xa4, 0x01, 0xa6, 0x01, 0xad, 0x01, 0xaf, 0x01, 0xb1, 0x01, 0xb3, 0x01,
    0xb5, 0x01, 0xb7, 0x01, 0xb9, 0x01, 0xc0, 0x01, 0xcd, 0x01, 0xd2, 0x01, 0xd7, 0x01, 0xdd, 0x01,
    0xe2, 0x01, 0xe4, 0x01, 0xfb, 0x02, 0x00, 0x02, 0x02, 0x02, 0x07, 0x02, 0x09, 0x02, 0x0b, 0x02,
    0x0d, 0x02, 0x0f, 0x02, 0x18, 0x02, 0x29, 0x02, 0x2e, 0x02, 0x33, 0x02, 0x36, 0x02, 0x3e, 0x02,
    0x43, 0x02, 0x45, 0x02, 0x4d, 0x02, 0x52, 0x02, 0x57, 0x02, 0x5a, 0x02, 0x61, 0x02, 0x65, 0x02,
    0x68, 0x02, 0x6a, 0x02, 0x6f, 0x02, 0x72, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x67, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x79,
};

// Builds the dictionary that the byte table must unarchive to. The archiving test also feeds it to
// the archiver. The list holds a signed number, the largest 64-bit unsigned value made through
// fromUInt, a real and a boolean, so each number kind is present.
Ref<Dictionary> expectedIndex() {
  auto entryFile = Dictionary::make();
  entryFile->setObject(boolean(true), "isFile");
  entryFile->setObject(num(1700000000.25), "expires");
  auto entryInline = Dictionary::make();
  entryInline->setObject(boolean(false), "isFile");
  entryInline->setObject(num(1700000100.5), "expires");
  entryInline->setObject(
      dict({{"status", num(200)},
            {"responseText", str("h\xC3\xA9llo \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80")},
            {"list", array({num(-5), Number::fromUInt(18446744073709551615ULL), num(3.5), boolean(false)})},
            {"when", Date::fromReference(12345.5)},
            {"bytes", Data::fromString("abc")},
            {"none", Null::null()}}),
      "value");
  auto index = Dictionary::make();
  index->setObject(entryFile, "http://127.0.0.1:8080/api/list?page=1");
  index->setObject(entryInline, "http://127.0.0.1:8080/api/list?page=2");
  return index;
}

// Round-trips bytes through libplist: plist_from_bin parses them and plist_to_bin writes them out
// again. A parse failure records a failed expectation and returns an empty vector, which callers
// treat as failure. On success, both the output buffer and the node are released with libplist's
// own free calls before returning.
std::vector<uint8_t> libplistRewrite(const std::vector<uint8_t>& bytes) {
  plist_t node = nullptr;
  plist_from_bin(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()), &node);
  EXPECT_TRUE(node);
  if (!node) return {};
  char* out = nullptr;
  uint32_t length = 0;
  plist_to_bin(node, &out, &length);
  std::vector<uint8_t> again(out, out + length);
  plist_to_bin_free(out);
  plist_free(node);
  return again;
}

TEST(BinaryPropertyList, ArchivesWrittenByLibplistReadTheSame) {
  // Reads the byte table through the keyed unarchiver over a span of the vector. A null result
  // means either the property list or the archive structure was not accepted.
  auto read = as<Dictionary>(KeyedUnarchiver::unarchiveObjectWithData(std::span<const uint8_t>(kLibplistArchive)));
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->isEqual(expectedIndex().get())) << read->description();
  auto value = as<Dictionary>(as<Dictionary>(read->objectForKey("http://127.0.0.1:8080/api/list?page=2"))
                                  ->objectForKey("value"));
  auto list = as<Array>(value->objectForKey("list"));
  // These checks go beyond isEqual and look at each number's kind. For example, -5 must come back
  // as Int, the all-ones unsigned value as UInt, and false as Bool, not as an integer 0.
  EXPECT_EQ(as<Number>(list->objectAtIndex(0))->kind(), Number::Kind::Int);
  EXPECT_EQ(as<Number>(list->objectAtIndex(1))->kind(), Number::Kind::UInt);
  EXPECT_EQ(as<Number>(list->objectAtIndex(3))->kind(), Number::Kind::Bool);
}

TEST(BinaryPropertyList, ArchivesWrittenNowAreReadByLibplist) {
  // The archive written now is also passed through libplist. Our reader must accept both our own
  // bytes and libplist's rewriting of them.
  auto bytes = KeyedArchiver::archivedDataWithRootObject(expectedIndex())->bytes();
  auto rewritten = libplistRewrite(bytes);
  ASSERT_FALSE(rewritten.empty());
  for (const auto* b : {&bytes, &rewritten}) {
    auto read = KeyedUnarchiver::unarchiveObjectWithData(std::span<const uint8_t>(*b));
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->isEqual(expectedIndex().get()));
  }
  // Equal texts and numbers are archived once: the archive holds "$null",
  // the array, 100 dictionaries, their two class descriptions, "isFile",
  // "n", true, 0 and 1.
  auto many = Array::make();
  for (int i = 0; i < 100; ++i) many->addObject(dict({{"isFile", boolean(true)}, {"n", num(i % 2)}}));
  // A hundred dictionaries share two keys, one boolean and two integers. This makes duplicate
  // leaves visible in the object count.
  auto compact = KeyedArchiver::archivedDataWithRootObject(many)->bytes();
  EXPECT_TRUE(KeyedUnarchiver::unarchiveObjectWithData(std::span<const uint8_t>(compact))->isEqual(many.get()));
  bplist::Reader r;
  ASSERT_TRUE(r.open(compact, nullptr));
  // The top object is the archive's root dictionary. Its "$objects" entry is the array holding
  // every archived object once. Its count is therefore 109 only when equal leaves are shared; a
  // copy per dictionary would add hundreds.
  auto objects = r.valueForKey(r.object(r.topObject()), "$objects");
  ASSERT_TRUE(objects);
  EXPECT_EQ(r.object(*objects).count, 1u + 1 + 100 + 2 + 5);
}

TEST(BinaryPropertyList, EveryKindWidthAndCountRoundTrips) {
  bplist::Writer w;
  using R = bplist::Writer::Ref;
  std::vector<R> items;
  // The values sit on either side of each width boundary: 255/256, 65535/65536 and
  // 4294967295/4294967296. Together with the int64 limits and -1, they force one-, two-, four- and
  // eight-byte encodings.
  const std::vector<int64_t> ints = {0, 1, 255, 256, 65535, 65536, 4294967295LL, 4294967296LL,
                                     std::numeric_limits<int64_t>::max(), -1, std::numeric_limits<int64_t>::min()};
  for (int64_t v : ints) items.push_back(w.integer(v));
  items.push_back(w.unsignedInteger(std::numeric_limits<uint64_t>::max()));
  items.push_back(w.real(-0.5));
  items.push_back(w.date(-978307200.0));
  items.push_back(w.boolean(true));
  items.push_back(w.boolean(false));
  // The 300-byte ASCII text is longer than a marker's four-bit count can hold. The unicode text
  // has two non-ASCII characters, one outside the basic plane, so it needs a surrogate pair.
  const std::string ascii(300, 'a'), unicode = "\xC3\xA9\xF0\x9F\x98\x80" + std::string(20, 'z');
  items.push_back(w.string(ascii));
  items.push_back(w.string(unicode));
  items.push_back(w.string(""));
  // A 70000-byte blob needs a four-byte length after its marker.
  std::vector<uint8_t> blob(70000, 7);
  items.push_back(w.data(blob));
  for (uint64_t u : {uint64_t{0}, uint64_t{255}, uint64_t{256}, uint64_t{70000}, uint64_t{4294967295}})
    items.push_back(w.uid(u));
  // Enough distinct objects that references take two bytes.
  std::vector<R> filler;
  // The values 1000 to 1399 match none of the earlier integers, so all 400 are new objects rather
  // than shared ones.
  for (int i = 0; i < 400; ++i) filler.push_back(w.integer(1000 + i));
  items.push_back(w.array(filler));
  R keys[] = {w.string("k"), w.string("k2")};
  R values[] = {w.string("v"), w.array({})};
  items.push_back(w.dictionary(keys, values));
  // ints[5] is 65536. Asking for the same integer again must return the Ref made the first time,
  // not a new object.
  EXPECT_EQ(w.integer(65536), items[5]);  // equal leaves are one object
  auto bytes = w.finish(w.array(items));

  bplist::Reader r;
  std::string reason;
  ASSERT_TRUE(r.open(bytes, &reason)) << reason;
  auto top = r.object(r.topObject());
  ASSERT_EQ(top.type, Type::Array);
  ASSERT_EQ(top.count, items.size());
  // Fetches member i of the top array and resolves it to an object. Entries are read back in the
  // order they were pushed.
  auto at = [&](size_t i) { return r.object(*r.member(top, i)); };
  size_t i = 0;
  for (int64_t v : ints) {
    bool sixteen = true;
    // integer() returns the value as uint64_t, so negative inputs are compared in their
    // two's-complement form. The sixteen flag is preset to true to prove the reader clears it for
    // every signed value.
    EXPECT_EQ(r.integer(at(i++), &sixteen), static_cast<uint64_t>(v)) << v;
    EXPECT_FALSE(sixteen);
  }
  bool sixteen = false;
  // Only the unsigned value above the int64 range is reported as stored in the sixteen-byte form.
  EXPECT_EQ(r.integer(at(i++), &sixteen), std::numeric_limits<uint64_t>::max());
  EXPECT_TRUE(sixteen);
  EXPECT_EQ(r.real(at(i++)), -0.5);
  EXPECT_EQ(at(i).type, Type::Date);
  // A date has its own type but its value is read through real(), like a floating-point number.
  EXPECT_EQ(r.real(at(i++)), -978307200.0);
  EXPECT_TRUE(at(i++).boolValue);
  EXPECT_FALSE(at(i++).boolValue);
  EXPECT_EQ(r.text(at(i++)), ascii);
  EXPECT_EQ(at(i).type, Type::Utf16);
  EXPECT_EQ(r.text(at(i++)), unicode);
  // An empty text must round-trip as an empty string rather than an absent one.
  EXPECT_EQ(r.text(at(i++)), "");
  auto d = r.data(at(i++));
  EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.end()), blob);
  for (uint64_t u : {uint64_t{0}, uint64_t{255}, uint64_t{256}, uint64_t{70000}, uint64_t{4294967295}})
    EXPECT_EQ(r.uid(at(i++)), u);
  auto array = at(i++);
  ASSERT_EQ(array.count, 400u);
  // The last filler is 1000 + 399 = 1399. Reading it checks two-byte references up to the end of
  // the array.
  EXPECT_EQ(r.integer(r.object(*r.member(array, 399))), 1399u);
  auto dictionary = at(i++);
  ASSERT_EQ(dictionary.type, Type::Dict);
  EXPECT_EQ(r.text(r.object(*r.valueForKey(dictionary, "k"))), "v");
  EXPECT_EQ(r.object(*r.valueForKey(dictionary, "k2")).type, Type::Array);
  // A key the dictionary lacks gives an empty result, not an Invalid object.
  EXPECT_FALSE(r.valueForKey(dictionary, "missing"));

  // libplist reads it too, and its own writing of it reads the same.
  auto rewritten = libplistRewrite(bytes);
  bplist::Reader again;
  ASSERT_TRUE(again.open(rewritten, &reason)) << reason;
  // Index ints.size() + 5 is the ASCII text: eleven integers come first (indexes 0 to 10), then
  // the unsigned integer, real, date, true and false (11 to 15), and the text at 16. Reading it
  // from libplist's rewrite checks that the rewritten list keeps the array order.
  EXPECT_EQ(again.text(again.object(*again.member(again.object(again.topObject()), ints.size() + 5))), ascii);
}

// Texts are tested for ASCII a word at a time: one non-ASCII character at
// any place of a text, in a whole word or in the bytes after the last one,
// makes it UTF-16; the text reads back as written either way.
TEST(BinaryPropertyList, ATextWithOneNonAsciiCharacterAnywhereIsWrittenAsUtf16) {
  // Lengths 7, 8, 9, 16 and 19 put the two-byte é before, on and after eight-byte word boundaries.
  // For example, length 9 with at 8 places it entirely in the tail after one whole word.
  for (size_t length : {1, 7, 8, 9, 16, 19}) {
    for (size_t at = 0; at <= length; ++at) {
      SCOPED_TRACE(testing::Message() << "length " << length << ", at " << at);
      // `length` ASCII bytes, "é" (two bytes) in place of byte `at` when it is
      // inside the text.
      std::string text(length, 'x');
      // When at equals length nothing is replaced, so every length also gets one run whose text is
      // pure ASCII and must stay Ascii.
      if (at < length) text.replace(at, 1, "\xC3\xA9");
      bplist::Writer w;
      auto bytes = w.finish(w.string(text));
      bplist::Reader r;
      std::string reason;
      ASSERT_TRUE(r.open(bytes, &reason)) << reason;
      auto o = r.object(r.topObject());
      EXPECT_EQ(o.type, at < length ? Type::Utf16 : Type::Ascii);
      EXPECT_EQ(r.text(o), text);
    }
  }
}

TEST(BinaryPropertyList, AListFinishedAgainAfterDroppingItsLastObjectsIsWhatAFreshWriterWrites) {
  using R = bplist::Writer::Ref;
  // Item i: a text, a number, a text made before (stored once), or an array
  // of two earlier items.
  auto item = [](bplist::Writer& w, const std::vector<R>& items, size_t i) -> R {
    // Every fourth item is the same text "again", so the writer's sharing of equal leaves is
    // exercised at each count.
    switch (i % 4) {
      case 0: return w.string("text " + std::to_string(i));
      case 1: return w.integer(static_cast<int64_t>(i) * 1000);
      case 2: return w.string("again");
      default: {
        // This case only occurs when i % 4 == 3, so i is at least 3 and both i - 1 and i - 3 are
        // valid indexes.
        R pair[] = {items[i - 1], items[i - 3]};
        return w.array(pair);
      }
    }
  };
  // The top: a dictionary of every item and of leaves made only for it,
  // which are dropped with it and made again.
  auto top = [](bplist::Writer& w, const std::vector<R>& items, int64_t step) {
    R keys[] = {w.string("items"), w.string("step")};
    // -step - 1 is negative and differs on each pass, while every item integer is i * 1000 >= 0.
    // So this leaf is always new and always falls after the mark.
    R values[] = {w.array(items), w.integer(-step - 1)};
    return w.dictionary(keys, values);
  };
  bplist::Writer kept;
  std::vector<R> keptItems;
  int64_t step = 0;
  // Through references of 1, 2 and 4 bytes and offsets of 1, 2 and 4.
  for (size_t count : {0, 1, 2, 50, 51, 300, 301, 20000, 90000, 90001}) {
    SCOPED_TRACE(count);
    while (keptItems.size() < count) keptItems.push_back(item(kept, keptItems, keptItems.size()));
    // Everything the top creates comes after this mark. truncate(mark) removes only those objects
    // and keeps the items, so the next pass reuses the same writer and adds items on top.
    const size_t mark = kept.objectCount();
    auto bytes = kept.finish(top(kept, keptItems, step));
    // After truncation the kept writer must behave as if the top had never been built. The top's
    // leaves are made again on the next pass, and the next finish must match a fresh writer that
    // never saw them.
    kept.truncate(mark);
    ASSERT_EQ(kept.objectCount(), mark);

    bplist::Writer fresh;
    std::vector<R> freshItems;
    while (freshItems.size() < count) freshItems.push_back(item(fresh, freshItems, freshItems.size()));
    // A fresh writer given the same items and step must produce identical bytes. Any leftover
    // object or changed width from the earlier finish would show as a difference.
    EXPECT_TRUE(bytes == fresh.finish(top(fresh, freshItems, step)));
    bplist::Reader r;
    std::string reason;
    ASSERT_TRUE(r.open(bytes, &reason)) << reason;
    auto items = r.valueForKey(r.object(r.topObject()), "items");
    ASSERT_TRUE(items);
    // The "items" array must hold exactly count references, including the empty case where count
    // is 0.
    EXPECT_EQ(r.object(*items).count, count);
    ++step;
  }
}

TEST(BinaryPropertyList, WhatDoesNotHoldTogetherIsRefusedOrInvalid) {
  bplist::Writer w;
  using R = bplist::Writer::Ref;
  R items[] = {w.string("abc"), w.integer(7)};
  auto good = w.finish(w.array(items));
  bplist::Reader r;
  std::string reason;
  ASSERT_TRUE(r.open(good, &reason));

  auto broken = [&](auto change) {
    auto bytes = good;
    change(bytes);
    return bytes;
  };
  // A binary property list ends in a 32-byte trailer. Byte 6 is the offset width, byte 7 the
  // reference width, and bytes 8–15, 16–23 and 24–31 are big-endian counts or positions. Each case
  // below edits the low byte of one of these fields.
  const size_t trailer = good.size() - 32;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const std::vector<Case> refused = {
      {"empty", {}},
      {"no magic", broken([](auto& b) { b[0] = 'x'; })},
      {"truncated", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
      {"offset size 0", broken([&](auto& b) { b[trailer + 6] = 0; })},
      {"reference size 9", broken([&](auto& b) { b[trailer + 7] = 9; })},
      {"no objects", broken([&](auto& b) { b[trailer + 15] = 0; })},
      {"top out of range", broken([&](auto& b) { b[trailer + 23] = 9; })},
      {"table past the trailer", broken([&](auto& b) { b[trailer + 31] = 0xff; })},
  };
  // Each case uses a new Reader, so one refused open cannot affect the next. These faults are
  // caught by open() itself.
  for (const auto& c : refused) EXPECT_FALSE(bplist::Reader().open(c.bytes, &reason)) << c.name;

  // Each object checked when asked for: a text longer than the room left,
  // an offset into the table, a bad marker, a lone surrogate.
  auto textTooLong = broken([](auto& b) { b[8] = 0x5e; });  // "abc" claims 14 bytes
  // open() accepts this buffer because it checks only the header and trailer. The oversized length
  // shows up only when object 0 is read. Object 0 is "abc", and its marker is byte 8, right after
  // the eight-byte header.
  ASSERT_TRUE(r.open(textTooLong, &reason));
  EXPECT_EQ(r.object(0).type, Type::Invalid);
  // Index 99 is far beyond the three objects in the list. It reads as Invalid rather than being
  // looked up.
  EXPECT_EQ(r.object(99).type, Type::Invalid);
  auto badMarker = broken([](auto& b) { b[8] = 0x70; });
  ASSERT_TRUE(r.open(badMarker, &reason));
  EXPECT_EQ(r.object(0).type, Type::Invalid);

  bplist::Writer u;
  // "é" forces UTF-16. Its marker is byte 8, and its single big-endian code unit is bytes 9 and
  // 10.
  auto surrogate = u.finish(u.string("\xC3\xA9"));  // one UTF-16 unit
  surrogate[9] = 0xD8;                               // now a lone high surrogate
  surrogate[10] = 0x00;
  ASSERT_TRUE(r.open(surrogate, &reason));
  // The marker still says Utf16, so the object's type is reported as written. Only decoding the
  // text finds the lone high surrogate, and text() then returns an empty result.
  EXPECT_EQ(r.object(0).type, Type::Utf16);
  EXPECT_FALSE(r.text(r.object(0)));
}

}  // namespace
